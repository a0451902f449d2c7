#pragma once

#include <QImage>
#include <QString>

#include "channels.h"
#include "progress.h"

#include <array>

// A scan reports its progress once per picture column x, in column order: x of the width W, on
// the thread that runs it (a bar shows ProgressPosition(x, W)). A stop asked ends it with
// Stopped.

// The share of the picture that the channel covers: the mean of C, M, Y or K / 255 over
// every pixel ("CYAN", "MAGENTA", "YELLOW", "BLACK"), or the share of pixels that are not pure
// white ("BACKGROUND"). Pure white pixels count, as zero. Colours are read as the pixels'
// straight R, G, B (alpha ignored; premultiplied pixels are unpremultiplied first), from the
// image's memory in its own format. Pictures of more than 8 bits a component (16-bit, 10-bit,
// float) read as QImage::pixelColor() gives them in 8 bits, unpremultiplied at their own
// precision, float components clamped to 0..1 (not-a-number as 0). A CMYK layer held as its
// plates (plates.h) is measured by its own plates: C, M, Y or K / 255, and for "BACKGROUND" the
// share of points where any plate holds ink. Throws InvalidOperation for a picture without pixels
// (0 / 0).
double MeasureCoverage(Channel channel, const QImage &picture, const Progress &progress = {});

// The same scan, in bands of the given number of rows (at least 1) instead of the default
// height. The result and the progress calls do not depend on it; tests and tuning choose it.
double MeasureCoverageInBands(Channel channel, const QImage &picture, int bandRows,
                              const Progress &progress = {});

// The share of the picture that each channel covers, in the order of the channel table, from
// one read of the picture's memory: the numbers MeasureCoverage gives channel by channel. Points
// of one byte or one bit are counted once for all five. Progress and failures as MeasureCoverage.
std::array<double, ChannelCount> MeasureChannels(const QImage &picture,
                                                 const Progress &progress = {});

// The picture of the channel's ink as the scan counts it, for the person to look at: each pixel
// the channel's colour at the strength k / 255 that the scan counts for it, over white; for
// "BACKGROUND" (white ink) a light grey tint over a dark checkerboard, so that it can be seen.
// Same size as the picture, in Format_Indexed8 (a palette of tints: a quarter of RGB32's
// memory); the picture itself is not changed. Progress and stop as MeasureCoverage. Throws like
// MeasureCoverage, and Failure when there is no memory for the view.
QImage InkViewPicture(Channel channel, const QImage &picture, const Progress &progress = {});
