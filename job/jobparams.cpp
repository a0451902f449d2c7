#include "jobparams.h"

#include "failure.h"
#include "numbers.h"

namespace {

// Fields are in centimetres and grams per square metre; the job is in metres and kilograms.
constexpr Extended CentimetresToMetres = 0.01L;
constexpr Extended GramsPerKilogram = 1000;

// A length field in metres; throws when the text does not read or the value does not fit.
double ReadLength(const MainWindowView &window, int editNumber, QChar decimalSeparator)
{
    return Store(
        Multiply(ParseNumber(window.EditText(editNumber), decimalSeparator), CentimetresToMetres));
}

// A gap that does not read is no gap.
double ReadGap(const MainWindowView &window, int editNumber, QChar decimalSeparator)
{
    try {
        return ReadLength(window, editNumber, decimalSeparator);
    } catch (const Failure &) {
        return 0;
    }
}

} // namespace

void ReadJobParameters(MainWindowView &window, QChar decimalSeparator)
{
    // Every roller is named, in use or not; a colour outside the table leaves the old name.
    for (int i = 0; i < RollerCount; ++i) {
        if (const std::optional<int> channel = ChannelIndexOfColor(window.PanelColor(i + 1)))
            RollerSlots[i].ChannelName = ChannelNames[*channel];
    }

    try {
        JobWidth = ReadLength(window, 11, decimalSeparator);
    } catch (const Failure &) {
        window.ShowMessageBox(QStringLiteral("ВВЕДИТЕ ШИРИНУ!"));
        return;
    }
    try {
        JobHeight = ReadLength(window, 10, decimalSeparator);
    } catch (const Failure &) {
        window.ShowMessageBox(QStringLiteral("ВВЕДИТЕ ВЫСОТУ!"));
        return;
    }

    // Material area from density and mass; anything unusable there means one square metre.
    try {
        Density
            = Store(Divide(ParseNumber(window.EditText(1), decimalSeparator), GramsPerKilogram));
        Mass = ParseNumber(window.EditText(2), decimalSeparator);
        MaterialArea = Store(Divide(Mass, Density));
    } catch (const Failure &) {
        MaterialArea = 1.0;
    }
    // A typed area wins over density and mass.
    try {
        MaterialArea = ParseNumber(window.EditText(3), decimalSeparator);
    } catch (const Failure &) { }

    VerticalGap = ReadGap(window, 13, decimalSeparator);
    HorizontalGap = ReadGap(window, 12, decimalSeparator);
    // No message belongs to the cell: a cell too large for a double (widths near 1E308 cm) is
    // left to the caller's handler of last resort, like the report's own overflows.
    CellArea = Store(Multiply(Add(JobWidth, VerticalGap), Add(JobHeight, HorizontalGap)));

    // Only the rollers the report measures need a rate: those in use that have a picture. A
    // roller not in use keeps its old rate, like one without a picture; its field is disabled and
    // may well be empty.
    for (int i = 0; i < RollerCount; ++i) {
        if (RollerSlots[i].HasPicture != 1 || !window.UseBoxChecked(i + 1))
            continue;
        try {
            RollerSlots[i].Consumption = ParseNumber(window.EditText(4 + i), decimalSeparator);
        } catch (const Failure &) {
            window.ShowMessageBox(QStringLiteral("ВВЕДИТЕ РАСХОД КРАСКИ!"));
            return;
        }
    }

    window.ShowReportDialog();
}
