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
// report's lines into the view. A failure (division by zero, 0 / 0, overflow) ends it before
// any line is written; the progress window is hidden first.
void BuildReport(const MainWindowView &window, ReportView &view, QChar decimalSeparator);
