// Layers are saved as BMP files at their own pixel size, CMYK layers as separated TIFF files.

#include "picturefile.h"

#include "failure.h"
#include "picturesource.h"
#include "plates.h"
#include "savefile.h"

#include <QIODevice>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <new>

using namespace picture;

namespace {

// A 3-byte picture's rows are 24-bit BMP rows already. Qt's writer would first convert the whole
// picture to RGB32 (a third more memory than the layer itself); this writes the same bytes as Qt
// does from the rows as they are, the padding zeroed.
QString WriteBgr888Bmp(QIODevice &device, const QImage &picture)
{
    const qint64 rowBytes = picture.bytesPerLine();
    const qint64 pixelBytes = 3 * qint64(picture.width());
    const qint64 imageBytes = rowBytes * picture.height();
    const auto dotsPerMeter = [](int told) { return quint32(told > 0 ? told : 2834); };
    QByteArray head;
    const auto put16 = [&head](quint16 value) {
        char raw[2];
        qToLittleEndian(value, raw);
        head.append(raw, 2);
    };
    const auto put32 = [&head](quint32 value) {
        char raw[4];
        qToLittleEndian(value, raw);
        head.append(raw, 4);
    };
    head.append("BM", 2);
    put32(quint32(54 + imageBytes));
    put32(0);
    put32(54);
    put32(40);
    put32(quint32(picture.width()));
    put32(quint32(picture.height())); // rows bottom-up
    put16(1);
    put16(24);
    put32(0);
    put32(quint32(imageBytes));
    put32(dotsPerMeter(picture.dotsPerMeterX()));
    put32(dotsPerMeter(picture.dotsPerMeterY()));
    put32(0);
    put32(0);
    if (device.write(head) != head.size())
        return device.errorString();
    QByteArray row(rowBytes, '\0');
    for (int y = picture.height() - 1; y >= 0; --y) {
        std::memcpy(row.data(), picture.constScanLine(y), size_t(pixelBytes));
        if (device.write(row) != row.size())
            return device.errorString();
    }
    return QString();
}

} // namespace

void picture::WriteTiffFile(const QString &fileName,
                            const std::function<QByteArray(const Progress &encoding)> &encode,
                            const Progress &progress)
{
    // Made in memory first (the first half of the progress), then saved.
    QByteArray tiff;
    try {
        tiff = encode(progress.Part(0, 500));
    } catch (const std::bad_alloc &) {
        throw FileError(fileName, QStringLiteral("сохранить не удалось: ") + NoMemoryText());
    } catch (const Failure &failure) {
        throw FileError(fileName,
                        QStringLiteral("сохранить не удалось: %1").arg(failure.message()));
    }
    SaveContent content;
    content.expectedSize = tiff.size();
    content.write = [&tiff](QIODevice &device) {
        return device.write(tiff) == tiff.size() ? QString() : device.errorString();
    };
    SaveFile(fileName, content, progress.Part(500, 1000));
    progress.Finish();
}

void WritePictureFile(const QString &fileName, const QImage &picture, const Progress &progress)
{
    if (picture.isNull())
        throw FileError(fileName, QStringLiteral("сохранить не удалось: нет изображения"));
    // Plates go to a TIFF file.
    if (IsCmykPicture(picture)) {
        WriteTiffFile(
            fileName,
            [&picture](const Progress &encoding) { return EncodeCmykTiff(picture, encoding); },
            progress);
        return;
    }
    SaveContent content;
    // Qt writes 1- and 8-bit pictures with their palette, everything else as 24-bit pixels.
    const int bits = picture.depth() <= 8 ? picture.depth() : 24;
    const qint64 rowBytes = (qint64(picture.width()) * bits + 31) / 32 * 4;
    content.expectedSize = 54 + 4 * qint64(picture.colorCount()) + rowBytes * picture.height();
    content.write = [&picture](QIODevice &device) {
        if (picture.format() == QImage::Format_BGR888)
            return WriteBgr888Bmp(device, picture);
        QImageWriter writer(&device, "bmp");
        return writer.write(picture) ? QString() : writer.errorString();
    };
    SaveFile(fileName, content, progress);
    progress.Finish();
}
