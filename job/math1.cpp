/*
 * Holds the print job as plain globals that the windows and the report read and write directly,
 * with no locking here. CreateJob sets the start state, and DestroyJob releases the layers at the
 * end.
 */
#include "math1.h"

std::array<TRollerSlot, RollerCount> RollerSlots;

Layer WorkingBitmap;
PlateChoice WorkingPlate;
int LoadedWidth = 0;
int LoadedHeight = 0;

int CurrentRoller = 0;
int ZoomLevel = 0;

double JobWidth = 0;
double JobHeight = 0;
double Density = 0;
double Mass = 0;
double MaterialArea = 0;
double VerticalGap = 0;
double HorizontalGap = 0;
double CellArea = 0;

std::array<double, ChannelCount> InkVolume {};
std::array<double, ChannelCount> PrintedArea {};

const std::array<QString, RollerTypeCount> RollerTypeLabels = {
    QStringLiteral("Velmar 1"), QStringLiteral("Velmar 2"), QStringLiteral("Velmar 3"),
    QStringLiteral("Velmar 4"), QStringLiteral("Velmar 5"), QStringLiteral("Velmar 6 "),
};

std::optional<int> ChannelIndexOfColor(TColor color)
{
    // Should two entries share a colour, the lower index wins.
    for (int i = 0; i < ChannelCount; ++i) {
        if (ChannelColors[i] == color)
            return i;
    }
    return std::nullopt;
}

void RGBToCMYK(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t &C, std::uint8_t &M,
               std::uint8_t &Y, std::uint8_t &K)
{
    C = 255 - R;
    M = 255 - G;
    Y = 255 - B;
    // K is the smallest complement, so the subtractions below cannot wrap: 40, 90, 200 gives 215,
    // 165, 55, hence K 55 and inks 160, 110, 0.
    K = C < M ? C : M;
    if (Y < K)
        K = Y;
    if (K > 0) {
        C -= K;
        M -= K;
        Y -= K;
    }
}

void CreateJob()
{
    WorkingBitmap = Layer();
    WorkingPlate = PlateChoice();
    LoadedWidth = LoadedHeight = 0;
    CurrentRoller = ZoomLevel = 0;
    for (TRollerSlot &slot : RollerSlots)
        slot = TRollerSlot();
    JobWidth = JobHeight = Density = Mass = MaterialArea = 0;
    VerticalGap = HorizontalGap = CellArea = 0;
    InkVolume.fill(0);
    PrintedArea.fill(0);
}

void DestroyJob()
{
    // Only layers are dropped: HasPicture may stay 1 over an empty Picture until CreateJob resets
    // the slots.
    WorkingBitmap = Layer();
    for (TRollerSlot &slot : RollerSlots)
        slot.Picture = Layer();
}
