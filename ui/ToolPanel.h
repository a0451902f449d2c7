#pragma once

// What the picture dialog's narrow tool panel says of a layer's size, and how its lines are made
// to fit the panel's width.

#include "layer.h"

#include <QSizeF>

#include <optional>

class QLabel;

// A resolution in dots per inch as files give it: whole when the dots per metre are a whole
// dpi's rounding (300 dpi is held as 11811 per metre), else to a tenth.
double DotsPerInch(int perMetre);
// A side in centimetres, to a tenth of a millimetre: from the whole dpi where the file gave
// one, so that 300 dpi sizes come out as their makers typed them.
double Centimetres(int side, int perMetre);
// The layer's size in centimetres, where its file gives a resolution.
std::optional<QSizeF> LayerCentimetres(const Layer &layer);
// Whether a side is the typed one to within 2 %.
bool SideMatches(double side, double typed);
// A channel's name is one word, which word wrap cannot break: in a narrow tool panel its font
// is made smaller until it fits.
void FitOneLine(QLabel *label);
// Word wrap breaks lines between words only: in a narrow tool panel a line's font is made
// smaller until its longest word fits.
void FitWords(QLabel *label);
