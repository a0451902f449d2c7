#pragma once

#include "layer.h"

#include <QImage>
#include <QRectF>
#include <QSize>

// A CMYK layer is held as its four plates: one byte each a point, in the memory of a
// QImage::Format_RGBA8888 picture whose bytes are C, M, Y and K in that order (0 = no ink), and
// marked as plates, so that nothing reads them as red, green, blue and alpha. A channel measures
// its own plate.

bool IsCmykPicture(const QImage &picture);

// Marks a Format_RGBA8888 picture as holding plates.
void MarkAsPlates(QImage &picture);

// What the screen shows of the plates in `source` (in the picture's points), drawn `size` points
// large: each point the colour its inks print over white paper (red, green and blue each
// multiplied by what C, M or Y, and K leave of it), the nearest point of the plates taken for
// each point shown, in Format_RGB32. Only what is painted is converted, at the size it is shown.
QImage PlatesPreview(const QImage &picture, const QRectF &source, const QSize &size);

// The colour a plate of the layer is shown in: the process inks' own, white for white ink, and
// for spot inks, in their order in the layer, orange, green, violet, red, blue and brown.
QRgb PlateColor(const Layer &layer, int index);

// The same for a layer of plates: each ink in its colour over white paper, absorbing what its
// colour does not let through; a layer with white ink is shown over a dark checkerboard that the
// white covers in light grey. The CMYK plates alone are shown as above.
QImage PlatesPreview(const Layer &layer, const QRectF &source, const QSize &size);
