#pragma once

// The picture dialog's narrow tool panel: what it says of a layer's size, how its lines are made
// to fit its width, its tool icons and the open dialog's patterns.

#include "layer.h"

#include <QSizeF>

#include <optional>

class QIcon;
class QLabel;
class QListWidget;
class QString;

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
// A list's lines at the panel's width: each entry on as many lines as it needs, the list as high
// as its lines, scrolling only when `room` cannot hold them.
void FitListLines(QListWidget *list, int width, int room);
// A 16 x 16 tool icon from the program's resources. Only the normal state is drawn: QIcon greys
// it for the disabled state.
QIcon ToolIcon(const QString &name);
// The file name patterns of every picture format the program's readers take.
QString ReadablePicturePatterns();
