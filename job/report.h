#pragma once

#include "jobview.h"

#include <QHash>
#include <QStringList>

#include <array>
#include <utility>

// "ОБРАБОТКА - СЛОЙ" followed directly by the roller number.
QString ProgressCaption(int roller);

// What one report has measured so far: every channel of each picture (by the picture's cache
// key), and each other thing measured of a layer; the same layer on several rollers is read once.
struct LayerShares
{
    QHash<qint64, std::array<double, ChannelCount>> channels;
    QHash<std::pair<qint64, qint64>, double> targets; // by cache key and MeasureTarget
};

// Measures what one roller measures of its layer (its channel's, or its plate choice), showing
// the caption and the per-column progress on the view; what is in `measured` already is not read
// again. Throws Failure for a name that is not a channel's.
double AnalyseLayer(const QString &channelName, const Layer &layer, const PlateChoice &choice,
                    const QString &caption, ReportView &view, LayerShares &measured);

// The report's lines from the job's MaterialArea, the given image count and the totals.
QStringList ReportLines(double imageCount, QChar decimalSeparator);

// Measures the rollers in use that have pictures, sums ink and area per channel and writes the
// report's lines into the view. A roller that is not in use is passed over like one without a
// picture. The channel of a roller is the colour its panel shows now. A failure (division by
// zero, 0 / 0, overflow) is thrown before any line is written, with the progress window hidden.
void BuildReport(const MainWindowView &window, ReportView &view, QChar decimalSeparator);
