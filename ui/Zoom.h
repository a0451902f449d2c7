#pragma once

// The picture dialog's zoom arithmetic: the factor of each level, the sides shown at it, the level
// that shows a picture whole, and the zoom in words.

#include <QSize>
#include <QString>

// The factor of a zoom level, the 64-bit float nearest to 1 + 0.7 L (L >= 0) or to
// 1 / (1 + 0.7 |L|) (L < 0).
double ZoomFactor(int level);
// A picture side of `side` pixels at that factor: the exact product, rounded to the nearest
// integer, ties to even (15 x 1.7 gives 25, 6 / 2.4 gives 3).
int ZoomedSide(int side, double factor);
// A side shown at a level's factor: never thinner than one point while it has pixels.
int ShownSide(int side, int level);
// The highest zoom level at which a picture of `picture` pixels is shown whole within `view`,
// each side at least one point.
int FitLevel(const QSize &picture, const QSize &view);
// A zoom factor in per cent, to three figures (whole from 100 % up), with the person's decimal
// separator.
QString ZoomText(double factor);
