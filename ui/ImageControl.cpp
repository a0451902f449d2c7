#include "ImageControl.h"

#include "plates.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <vector>

QImage ShownPart(const QImage &picture, const QSize &shownSize, const QRect &part)
{
    const bool alpha = picture.hasAlphaChannel();
    QImage shown(part.size(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (shown.isNull() || picture.isNull() || shownSize.isEmpty())
        return shown;
    const double sx = double(picture.width()) / shownSize.width();
    const double sy = double(picture.height()) / shownSize.height();
    // The point of the picture under the centre of shown point `at`, from the shown picture's
    // own origin, so that parts drawn apart join up as the whole.
    const auto nearest = [](int at, double scale, int extent) {
        return std::clamp(int((at + 0.5) * scale), 0, extent - 1);
    };
    std::vector<int> columns(size_t(part.width()));
    for (int x = 0; x < part.width(); ++x)
        columns[size_t(x)] = nearest(part.x() + x, sx, picture.width());

    // The colours of a 1- or 8-bit picture's indices, every index defined.
    std::array<QRgb, 256> colours {};
    const int depth = picture.depth();
    if (depth == 1 || picture.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = picture.colorTable();
        for (int i = 0; i < 256; ++i) {
            const QRgb colour = i < table.size() ? table[i]
                : depth == 1 && i == 0           ? qRgb(0, 0, 0)
                                                 : qRgb(255, 255, 255);
            colours[size_t(i)] = alpha ? colour : colour | 0xff000000u;
        }
    }
    const QImage::Format format = picture.format();
    for (int y = 0; y < part.height(); ++y) {
        const int row = nearest(part.y() + y, sy, picture.height());
        const uchar *from = picture.constScanLine(row);
        auto *to = reinterpret_cast<QRgb *>(shown.scanLine(y));
        switch (format) {
        case QImage::Format_Mono:
            for (int x = 0; x < part.width(); ++x) {
                const int c = columns[size_t(x)];
                to[x] = colours[(from[c >> 3] >> (7 - (c & 7))) & 1];
            }
            break;
        case QImage::Format_MonoLSB:
            for (int x = 0; x < part.width(); ++x) {
                const int c = columns[size_t(x)];
                to[x] = colours[(from[c >> 3] >> (c & 7)) & 1];
            }
            break;
        case QImage::Format_Indexed8:
            for (int x = 0; x < part.width(); ++x)
                to[x] = colours[from[columns[size_t(x)]]];
            break;
        case QImage::Format_Grayscale8:
            for (int x = 0; x < part.width(); ++x) {
                const uchar v = from[columns[size_t(x)]];
                to[x] = qRgb(v, v, v);
            }
            break;
        case QImage::Format_RGB32:
            for (int x = 0; x < part.width(); ++x)
                to[x] = reinterpret_cast<const QRgb *>(from)[columns[size_t(x)]] | 0xff000000u;
            break;
        case QImage::Format_RGB888:
            for (int x = 0; x < part.width(); ++x) {
                const uchar *point = from + 3 * columns[size_t(x)];
                to[x] = qRgb(point[0], point[1], point[2]);
            }
            break;
        case QImage::Format_BGR888:
            for (int x = 0; x < part.width(); ++x) {
                const uchar *point = from + 3 * columns[size_t(x)];
                to[x] = qRgb(point[2], point[1], point[0]);
            }
            break;
        default: // the rarer formats point by point
            for (int x = 0; x < part.width(); ++x)
                to[x] = picture.pixel(columns[size_t(x)], row);
        }
    }
    return shown;
}

ImageControl::ImageControl(QWidget *parent)
    : QWidget(parent)
{
    resize(0, 0); // empty until it is given a picture or a size
}

void ImageControl::setPicture(const QImage &picture)
{
    setLayer(Layer(picture));
    // A picture without pixels is held all the same.
    m_picture = picture;
}

void ImageControl::setLayer(const Layer &layer)
{
    m_layer = layer;
    m_picture = !layer.hasPlates()             ? layer.picture()
        : !layer.cmykPicture().isNull()        ? layer.cmykPicture()
                                               : layer.plates().first().plane;
    m_view = QImage();
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.size());
    update();
}

void ImageControl::setView(const QImage &view)
{
    m_view = view;
    update();
}

void ImageControl::setAutoSize(bool on)
{
    m_autoSize = on;
    if (on)
        resize(m_picture.size());
}

void ImageControl::paintEvent(QPaintEvent *event)
{
    const QImage &shown = m_view.isNull() ? m_picture : m_view;
    if (shown.isNull() || width() <= 0 || height() <= 0)
        return;
    // A layer may hold a gigapixel: only the exposed rectangle is made, at its shown size, from
    // the picture's points under it; nothing of the whole picture is converted or scaled.
    const QRect target = event->rect() & rect();
    if (target.isEmpty())
        return;
    QPainter painter(this);
    if (m_view.isNull() && m_layer.hasPlates()) {
        // Plates are no screen colours: the part is mixed from them.
        const qreal sx = qreal(shown.width()) / width();
        const qreal sy = qreal(shown.height()) / height();
        const QRectF source(target.x() * sx, target.y() * sy, target.width() * sx,
                            target.height() * sy);
        painter.drawImage(target.topLeft(), PlatesPreview(m_layer, source, target.size()));
        return;
    }
    painter.drawImage(target.topLeft(), ShownPart(shown, size(), target));
}
