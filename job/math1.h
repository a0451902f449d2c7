#pragma once

#include "channels.h"
#include "layer.h"
#include "layercoverage.h"

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <optional>

// The one print job of this run: program-wide state read and written directly by the windows
// and the report. CreateJob() gives every value its start value.

constexpr int RollerCount = 6;

// One inking roller. Slots are numbered 1..6 on screen and held at indices 0..5.
struct TRollerSlot
{
    Layer Picture; // the layer this roller prints: a picture or plates, shared by its copies
    PlateChoice Plate; // what the roller measures of it: its channel's by default
    std::uint8_t HasPicture = 0; // set to 1 when a picture is accepted, never cleared
    QString ChannelName; // one of ChannelNames, set at every report
    double Coverage = 0; // share of the picture covered by the channel, 0..1
    double Consumption = 0; // ink rate, ml/m2
};

extern std::array<TRollerSlot, RollerCount> RollerSlots;

// The layer most recently loaded in the picture dialog and what the roller is to measure of it;
// accepting the dialog copies both into the slot it was opened for.
extern Layer WorkingBitmap;
extern PlateChoice WorkingPlate;
extern int LoadedWidth;
extern int LoadedHeight;

// Picture dialog state.
extern int CurrentRoller; // 1..6
extern int ZoomLevel;

// Job parameters, filled from the job fields at every report.
extern double JobWidth; // m
extern double JobHeight; // m
extern double Density; // kg/m2
extern double Mass; // kg
extern double MaterialArea; // m2
extern double VerticalGap; // m
extern double HorizontalGap; // m
extern double CellArea; // m2

// Report totals per channel.
extern std::array<double, ChannelCount> InkVolume; // ml
extern std::array<double, ChannelCount> PrintedArea; // m2

// The channel table (ChannelCount, TColor, ChannelColors, ChannelNames) is the measuring's own,
// from channels.h.

// The roller types offered by every type box, with their ink rates in ml/m2. The last label
// really ends with a space; type boxes match their text against these exactly.
constexpr int RollerTypeCount = 6;
extern const std::array<QString, RollerTypeCount> RollerTypeLabels;
constexpr std::array<double, RollerTypeCount> RollerTypeRates = {1.84, 1.72, 1.56, 2.212, 6.66, 5.194};

// The channel whose colour equals the given one exactly, if any.
std::optional<int> ChannelIndexOfColor(TColor color);

// 0x00BBGGRR from 8-bit components, and back.
constexpr TColor ColorFromRgb(int r, int g, int b)
{
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

// The printer's separation of one pixel: C, M, Y are the complements, K their minimum, taken out
// of each. No 1 - K scaling.
void RGBToCMYK(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t &C, std::uint8_t &M,
               std::uint8_t &Y, std::uint8_t &K);

// Gives the job its start state: empty pictures, no flags, zero values.
void CreateJob();
// Frees the job's pictures.
void DestroyJob();
