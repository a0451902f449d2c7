#pragma once

#include "jobview.h"

#include <QStringList>

// "ОБРАБОТКА - СЛОЙ" followed directly by the roller number.
QString ProgressCaption(int roller);

// Measures one roller's picture for its channel, showing the caption and the per-column
// progress on the view.
double AnalyseLayer(const QString &channelName, const QImage &picture, const QString &caption,
                    ReportView &view);

// The report's lines from the job's MaterialArea, the given image count and the totals.
QStringList ReportLines(double imageCount, QChar decimalSeparator);

// Measures the rollers in use that have pictures, sums ink and area per channel and writes the
// report's lines into the view. A roller that is not in use is passed over like one without a
// picture. The channel of a roller is the colour its panel shows now. A failure (division by
// zero, 0 / 0, overflow) is thrown before any line is written, with the progress window hidden.
void BuildReport(const MainWindowView &window, ReportView &view, QChar decimalSeparator);
