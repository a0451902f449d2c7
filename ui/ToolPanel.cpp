#include "ToolPanel.h"

#include "picturefile.h"

#include <QFontMetrics>
#include <QIcon>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QLabel>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

// A resolution in dots per inch as files give it: whole when the dots per metre are a whole
// dpi's rounding (300 dpi is held as 11811 per metre), else to a tenth.
double DotsPerInch(int perMetre)
{
    const double whole = std::round(perMetre * 0.0254);
    if (whole > 0 && std::lround(whole / 0.0254) == perMetre)
        return whole;
    return std::round(perMetre * 0.254) / 10;
}

// A side in centimetres, to a tenth of a millimetre: from the whole dpi where the file gave
// one, so that 300 dpi sizes come out as their makers typed them.
double Centimetres(int side, int perMetre)
{
    const double dpi = DotsPerInch(perMetre);
    const double exact = dpi == std::round(dpi) ? side * 2.54 / dpi : side * 100.0 / perMetre;
    return std::round(exact * 100) / 100;
}

// The layer's size in centimetres, where its file gives a resolution.
std::optional<QSizeF> LayerCentimetres(const Layer &layer)
{
    if (layer.isNull() || !HasFileResolution(layer))
        return std::nullopt;
    return QSizeF(Centimetres(layer.width(), layer.dotsPerMeterX()),
                  Centimetres(layer.height(), layer.dotsPerMeterY()));
}

// Whether a side is the typed one to within 2 %.
bool SideMatches(double side, double typed)
{
    return std::abs(side - typed) <= 0.02 * std::abs(typed);
}

// A channel's name is one word, which word wrap cannot break: in a narrow tool panel its font
// is made smaller until it fits.
void FitOneLine(QLabel *label)
{
    QFont font = label->parentWidget()->font();
    const QString text = label->text();
    while (QFontMetrics(font).horizontalAdvance(text) > label->width() && font.pointSizeF() > 5)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

// Word wrap breaks lines between words only: in a narrow tool panel a line's font is made
// smaller until its longest word fits.
void FitWords(QLabel *label)
{
    QFont font = label->parentWidget()->font();
    const QStringList words = label->text().split(QRegularExpression(QStringLiteral("\\s+")));
    const auto widest = [&words](const QFont &font) {
        int widest = 0;
        for (const QString &word : words)
            widest = std::max(widest, QFontMetrics(font).horizontalAdvance(word));
        return widest;
    };
    while (widest(font) > label->width() && font.pointSizeF() > 5)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

void FitListLines(QListWidget *list, int width, int room)
{
    const int frame = 2 * list->frameWidth();
    const int textWidth = std::max(width - frame - 4, 8);
    // Word wrap breaks lines between words only: the font is made smaller until the longest
    // word of any entry fits.
    QFont font = list->parentWidget()->font();
    const auto widest = [list](const QFont &font) {
        int widest = 0;
        for (int row = 0; row < list->count(); ++row) {
            for (const QString &word : list->item(row)->text().split(u' ', Qt::SkipEmptyParts))
                widest = std::max(widest, QFontMetrics(font).horizontalAdvance(word));
        }
        return widest;
    };
    while (widest(font) > textWidth && font.pointSizeF() > 5)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    list->setFont(font);
    int lines = 0;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        const int tall = list->fontMetrics()
                             .boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap,
                                           item->text())
                             .height()
            + 4;
        item->setSizeHint(QSize(textWidth, tall));
        lines += tall;
    }
    list->resize(width, std::clamp(lines + frame, 16, std::max(room, 16)));
}

// The tool icons are in the ui library's resources, which a static library registers itself.
static void RegisterIcons()
{
    Q_INIT_RESOURCE(AppIcons);
}

// A 16 x 16 tool icon from the program's resources. Only the normal state is drawn: QIcon greys
// it for the disabled state.
QIcon ToolIcon(const QString &name)
{
    static const bool registered = (RegisterIcons(), true);
    Q_UNUSED(registered);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(QStringLiteral(":/inkcalc/icons/%1.svg").arg(name)).render(&painter);
    painter.end();
    return QIcon(pixmap);
}

// The file name patterns of every picture format the program's readers take.
QString ReadablePicturePatterns()
{
    QStringList patterns;
    for (const QString &suffix : ReadablePictureSuffixes())
        patterns << QStringLiteral("*.") + suffix;
    patterns.sort();
    return patterns.join(u' ');
}
