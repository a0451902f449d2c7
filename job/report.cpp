/*
 * Produces the ink report in three stages: measure the share each roller prints, turn the shares
 * into ink and area per channel, and write the text lines. BuildReport runs them over the shared
 * RollerSlots, InkVolume and PrintedArea, so measuring must finish before summing, and summing
 * before ReportLines reads the totals. AnalyseLayer looks in the current report's LayerShares
 * first and has the view measure only on a miss.
 */
#include "report.h"

#include "coverage.h"
#include "numbers.h"

QString ProgressCaption(int roller)
{
    return QStringLiteral("ОБРАБОТКА - СЛОЙ") + QString::number(roller);
}

double AnalyseLayer(const QString &channelName, const Layer &layer, const PlateChoice &choice,
                    const QString &caption, ReportView &view, LayerShares &measured)
{
    view.SetProgressCaption(caption);
    view.ProcessPendingEvents();
    const MeasureTarget target = TargetOf(ChannelOfName(channelName), layer, choice);
    // One read yields all five channels, so a picture separated on four rollers is scanned once
    // and the other three just index the stored array.
    if (target.kind == MeasureTarget::Kind::Separation) {
        const QImage &picture = layer.picture();
        auto found = measured.channels.constFind(picture.cacheKey());
        if (found == measured.channels.constEnd())
            found = measured.channels.insert(picture.cacheKey(), view.MeasureLayer(picture));
        return (*found)[target.index];
    }
    // Kind and index are packed into one number: kind 2 with index 3 gives 131076. Indexes from -1
    // to 65534 cannot run into the next kind.
    const std::pair<qint64, qint64> key(layer.cacheKey(),
                                        qint64(target.kind) * 65536 + target.index + 1);
    auto found = measured.targets.constFind(key);
    if (found == measured.targets.constEnd())
        found = measured.targets.insert(key, view.MeasureTarget(layer, target));
    return *found;
}

namespace {

// A scan's progress shown on the view, column by column.
Progress ShownOn(ReportView &view)
{
    return Progress([&view](qint64 done, qint64 total) {
        view.SetProgressPosition(ProgressPosition(done, total));
    });
}

} // namespace

std::array<double, ChannelCount> ReportView::MeasureLayer(const QImage &picture)
{
    return MeasureChannels(picture, ShownOn(*this));
}

double ReportView::MeasureTarget(const Layer &layer, const ::MeasureTarget &target)
{
    // The global qualifier is needed: inside the class the members MeasureLayer and MeasureTarget
    // hide the free function and the type.
    return ::MeasureLayer(layer, target, ShownOn(*this));
}

QStringList ReportLines(double imageCount, QChar decimalSeparator)
{
    const auto number
        = [decimalSeparator](double x) { return FormatReportNumber(x, decimalSeparator); };
    QStringList lines = {
        QStringLiteral("--------------------ОТЧЕТ------------------"),
        QString(),
        QStringLiteral("общая площадь материала - ") + number(MaterialArea) + QStringLiteral(" м2"),
        QStringLiteral("всего разместиться       - ") + number(imageCount)
            + QStringLiteral(" изображений"),
        QString(),
        QStringLiteral("РАСХОД КРАСОК РАЗНЫХ ЦВЕТОВ"),
    };
    for (int c = 0; c < ChannelCount; ++c) {
        // A channel without ink gets no line, even when its rollers have printed area but a
        // consumption of 0.
        if (InkVolume[c] > 0) {
            lines.append(QStringLiteral("      ") + ChannelNames[c] + QStringLiteral(" - ")
                         + number(InkVolume[c]) + QStringLiteral(" мл,") + QStringLiteral("  (")
                         + number(PrintedArea[c]) + QStringLiteral(")") + QStringLiteral(" м2"));
        }
    }
    return lines;
}

namespace {

// A roller takes part in the report when it has a picture and its use box is ticked. A roller
// that is not in use is passed over, so rollers in use after it still count.
bool Measured(const MainWindowView &window, int slot)
{
    return RollerSlots[slot].HasPicture == 1 && window.UseBoxChecked(slot + 1);
}

void MeasureRollers(const MainWindowView &window, ReportView &view)
{
    // Every slot is cleared first, so a roller now out of use, or not reached after a failure,
    // keeps no share from an earlier report.
    for (TRollerSlot &slot : RollerSlots)
        slot.Coverage = 0;
    LayerShares measured;
    for (int i = 0; i < RollerCount; ++i) {
        if (!Measured(window, i))
            continue;
        TRollerSlot &slot = RollerSlots[i];
        slot.Coverage
            = AnalyseLayer(slot.ChannelName, slot.Picture, slot.Plate, ProgressCaption(i + 1), view,
                           measured);
    }
}

} // namespace

void BuildReport(const MainWindowView &window, ReportView &view, QChar decimalSeparator)
{
    view.ClearLines();
    view.ShowProgress();
    view.ProcessPendingEvents();
    // The error box that follows a failed measurement must not sit over the progress window.
    try {
        MeasureRollers(window, view);
    } catch (...) {
        view.HideProgress();
        throw;
    }
    view.HideProgress();

    // Divided before the totals are cleared: a CellArea of 0 throws here and InkVolume and
    // PrintedArea keep their earlier values. The count is not rounded to whole images.
    const double imageCount = Store(Divide(MaterialArea, CellArea));

    InkVolume.fill(0);
    PrintedArea.fill(0);
    for (int c = 0; c < ChannelCount; ++c) {
        for (int i = 0; i < RollerCount; ++i) {
            // The colour the panel shows now decides the channel, not the name read at the press.
            if (!Measured(window, i) || window.PanelColor(i + 1) != ChannelColors[c])
                continue;
            const TRollerSlot &slot = RollerSlots[i];
            // With MaterialArea 100, CellArea 0.5 and Coverage 0.25 there are 200 images and 0.25
            // * 0.5 * 200 = 25 m2 printed; Consumption 2 makes that 50 ml. Rollers showing the
            // same colour add up.
            const Extended area = Multiply(Multiply(slot.Coverage, CellArea), imageCount);
            InkVolume[c] = Store(Add(InkVolume[c], Multiply(area, slot.Consumption)));
            PrintedArea[c] = Store(Add(PrintedArea[c], area));
        }
    }

    for (const QString &line : ReportLines(imageCount, decimalSeparator))
        view.AppendLine(line);
}
