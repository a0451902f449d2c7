/*
 * Turns ink amounts into screen colours. A picture counts as CMYK plates by its format together
 * with a text mark kept in the image itself. The layer overload of PlatesPreview hands the four
 * shared process plates to the picture overload, which has a direct formula; other plate sets are
 * composed ink by ink, with colours from PlateColor and white inks laid first. Both overloads work
 * out the source columns once, before the rows, and take the source point under the centre of each
 * point shown.
 */
#include "plates.h"

#include <algorithm>
#include <vector>

namespace {

const QString PlatesKey = QStringLiteral("inkcalc.plates");
const QString Cmyk = QStringLiteral("CMYK");

} // namespace

bool IsCmykPicture(const QImage &picture)
{
    // The format alone would not do: an ordinary RGBA picture has it too, and its bytes are
    // colours.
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
        // Adding 127 before the division rounds to nearest: ink 55 with K 55 gives (200 x 200 +
        // 127) / 255 = 157, where plain division would give 156.
        return int(((255 - ink) * (255 - black) + 127) / 255);
    };
    const qreal sx = source.width() / size.width();
    const qreal sy = source.height() / size.height();
    const auto nearest = [](qreal at, int extent) { return std::clamp(int(at), 0, extent - 1); };
    std::vector<int> columns(size_t(size.width()));
    // Byte offsets, hence the 4. With 100 source points shown in 50, sx is 2, so x = 0 reads
    // column 1 and x = 49 reads column 99.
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

QRgb PlateColor(const Layer &layer, int index)
{
    const Plate &plate = layer.plates().at(index);
    for (int i = 0; i < 4; ++i) {
        if (plate.name.compare(ProcessPlateNames[size_t(i)], Qt::CaseInsensitive) == 0)
            return std::array<QRgb, 4> {qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(255, 255, 0),
                                        qRgb(0, 0, 0)}[size_t(i)];
    }
    if (IsWhitePlateName(plate.name))
        return qRgb(255, 255, 255);
    // Spot inks, in the order of the layer: orange, green, violet, red, blue, brown, again.
    static const QRgb spots[] = {qRgb(255, 128, 0), qRgb(0, 160, 80),  qRgb(128, 0, 160),
                                 qRgb(220, 0, 40),  qRgb(0, 80, 200), qRgb(140, 90, 40)};
    int spot = 0;
    for (int i = 0; i < index; ++i) {
        const QString &name = layer.plates()[i].name;
        // Counts the distinct spot inks before this plate; a repeated name counts at its first
        // place only. In Cyan, White, A, B the plate B has one spot ink before it, so it gets
        // spots[1], green.
        if (!IsWhitePlateName(name) && layer.plateIndex(name) == i) {
            bool process = false;
            for (const QString &processName : ProcessPlateNames)
                process = process || name.compare(processName, Qt::CaseInsensitive) == 0;
            spot += process ? 0 : 1;
        }
    }
    return spots[spot % 6];
}

QImage PlatesPreview(const Layer &layer, const QRectF &source, const QSize &size)
{
    const QImage cmyk = layer.cmykPicture();
    if (!cmyk.isNull())
        return PlatesPreview(cmyk, source, size);
    QImage preview(size, QImage::Format_RGB32);
    if (preview.isNull() || !layer.hasPlates())
        return preview;
    const QList<Plate> &plates = layer.plates();
    const qreal sx = source.width() / size.width();
    const qreal sy = source.height() / size.height();
    const auto nearest = [](qreal at, int extent) { return std::clamp(int(at), 0, extent - 1); };
    std::vector<int> columns(size_t(size.width()));
    for (int x = 0; x < size.width(); ++x)
        columns[size_t(x)] = nearest(source.x() + (x + 0.5) * sx, layer.width());
    std::vector<QRgb> colors;
    bool white = false;
    for (qsizetype i = 0; i < plates.size(); ++i) {
        colors.push_back(PlateColor(layer, int(i)));
        white = white || IsWhitePlateName(plates[i].name);
    }
    // White ink is laid first, under the others, as the underlay is printed.
    std::vector<size_t> order;
    // Two passes keep the layer's own order within the white plates and within the rest.
    for (const bool whites : {true, false}) {
        for (qsizetype i = 0; i < plates.size(); ++i) {
            if (IsWhitePlateName(plates[i].name) == whites)
                order.push_back(size_t(i));
        }
    }
    const auto inkAt = [](const Plate &plate, const uchar *row, int x) -> unsigned {
        switch (plate.pointBytes()) {
        case 4:
            return row[4 * x + plate.component];
        case 1:
            return row[x];
        default: {
            // The two bit formats number bits from opposite ends: point 10 is in byte 1, at shift
            // 5 in Format_Mono and shift 2 in Format_MonoLSB.
            const int shift = plate.plane.format() == QImage::Format_Mono ? 7 - (x & 7) : x & 7;
            return ((row[x >> 3] >> shift) & 1) ? 255u : 0u;
        }
        }
    };
    std::vector<const uchar *> rows(size_t(plates.size()));
    for (int y = 0; y < size.height(); ++y) {
        // The row is clamped to the first plate's height and then used for every plate, so the
        // plates must be of one size.
        const int sourceY = nearest(source.y() + (y + 0.5) * sy, layer.height());
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = plates[qsizetype(i)].plane.constScanLine(sourceY);
        auto *to = reinterpret_cast<QRgb *>(preview.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int sourceX = columns[size_t(x)];
            // Paper; under a layer with white ink, a dark checkerboard that the white covers.
            unsigned rgb[3] = {255, 255, 255};
            if (white) {
                // The squares are 8 source points wide, so they stay fixed to the picture and grow
                // with it when it is enlarged.
                const unsigned board = ((sourceX / 8 + sourceY / 8) % 2) ? 96 : 64;
                rgb[0] = rgb[1] = rgb[2] = board;
            }
            for (const size_t i : order) {
                const unsigned ink = inkAt(plates[qsizetype(i)], rows[i], sourceX);
                if (ink == 0)
                    continue;
                const QRgb color = colors[i];
                const unsigned c[3] = {unsigned(qRed(color)), unsigned(qGreen(color)),
                                       unsigned(qBlue(color))};
                for (int k = 0; k < 3; ++k) {
                    // Full white ink gives 216 whatever lies below; ink 128 over a dark square of
                    // 64 gives (64 x 127 + 216 x 128 + 127) / 255 = 140.
                    if (IsWhitePlateName(plates[qsizetype(i)].name)) {
                        // White ink lays light grey over what is under it, by its strength.
                        rgb[k] = (rgb[k] * (255 - ink) + 216 * ink + 127) / 255;
                    } else {
                        // An ink lets through what its colour does not absorb.
                        const unsigned through = 255 - (ink * (255 - c[k]) + 127) / 255;
                        // For full orange ink (255, 128, 0), through is 255, 128 and 0 in the
                        // three channels, so white paper takes the ink's own colour; a further ink
                        // can only darken that.
                        rgb[k] = (rgb[k] * through + 127) / 255;
                    }
                }
            }
            to[x] = qRgb(int(rgb[0]), int(rgb[1]), int(rgb[2]));
        }
    }
    return preview;
}
