#include "plates.h"

#include <algorithm>
#include <vector>

namespace {

const QString PlatesKey = QStringLiteral("inkcalc.plates");
const QString Cmyk = QStringLiteral("CMYK");

} // namespace

bool IsCmykPicture(const QImage &picture)
{
    return picture.format() == QImage::Format_RGBA8888 && picture.text(PlatesKey) == Cmyk;
}

void MarkAsPlates(QImage &picture)
{
    picture.setText(PlatesKey, Cmyk);
}

QImage PlatesPreview(const QImage &picture, const QRectF &source, const QSize &size)
{
    QImage preview(size, QImage::Format_RGB32);
    if (preview.isNull() || picture.isNull())
        return preview;
    // (255 - ink) x (255 - K) / 255, rounded.
    const auto left = [](unsigned ink, unsigned black) {
        return int(((255 - ink) * (255 - black) + 127) / 255);
    };
    const qreal sx = source.width() / size.width();
    const qreal sy = source.height() / size.height();
    const auto nearest = [](qreal at, int extent) { return std::clamp(int(at), 0, extent - 1); };
    std::vector<int> columns(size_t(size.width()));
    for (int x = 0; x < size.width(); ++x)
        columns[size_t(x)] = 4 * nearest(source.x() + (x + 0.5) * sx, picture.width());
    for (int y = 0; y < size.height(); ++y) {
        const uchar *row
            = picture.constScanLine(nearest(source.y() + (y + 0.5) * sy, picture.height()));
        auto *to = reinterpret_cast<QRgb *>(preview.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const uchar *point = row + columns[size_t(x)];
            to[x] = qRgb(left(point[0], point[3]), left(point[1], point[3]),
                         left(point[2], point[3]));
        }
    }
    return preview;
}
