#include "picturefile.h"

#include "failure.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// No format read here packs more than 8 x 1032 pixels into a byte of file (a 1-bit PNG at
// deflate's best ratio; run-length BMP, GIF and JPEG pack fewer). A header that claims more is
// false, and believing it would allocate gigabytes for a few bytes of file.
constexpr qint64 MaxPixelsPerFileByte = 8 * 1032;
// Larger than any disk, small enough that products with it stay in range.
constexpr qint64 MaxFileSize = qint64(1) << 40;

bool ClaimsMoreThanFileHolds(const QSize &size, qint64 fileSize)
{
    return size.isValid()
        && qint64(size.width()) * size.height()
        > std::min(fileSize, MaxFileSize) * MaxPixelsPerFileByte;
}

// Qt refuses pictures above 128 MB by default; prepress layers are often several times that.
// While one file is read, its own size bounds the picture instead (at 8 bytes a pixel, as 16-bit
// PNG decodes), so each of Qt's readers refuses a false header before it allocates, whether or
// not it tells the size beforehand. Other pictures the program reads keep Qt's limit.
class AllocationLimitFor
{
public:
    explicit AllocationLimitFor(qint64 fileSize)
        : m_previous(QImageReader::allocationLimit())
    {
        const qint64 bytes = std::min(fileSize, MaxFileSize) * MaxPixelsPerFileByte * 8;
        const qint64 megabytes = bytes / (1024 * 1024) + 1;
        QImageReader::setAllocationLimit(
            int(std::min<qint64>(megabytes, std::numeric_limits<int>::max())));
    }
    ~AllocationLimitFor() { QImageReader::setAllocationLimit(m_previous); }
    AllocationLimitFor(const AllocationLimitFor &) = delete;
    AllocationLimitFor &operator=(const AllocationLimitFor &) = delete;

private:
    int m_previous;
};

QString ReasonFor(const QImageReader &reader)
{
    QString reason;
    switch (reader.error()) {
    case QImageReader::FileNotFoundError:
        reason = QStringLiteral("файл не найден");
        break;
    case QImageReader::DeviceError:
        reason = QStringLiteral("ошибка чтения файла");
        break;
    case QImageReader::UnsupportedFormatError:
        reason = QStringLiteral("это не рисунок или его формат не поддерживается");
        break;
    case QImageReader::InvalidDataError:
        reason = QStringLiteral(
            "данные рисунка повреждены, его размер неверен или для него не хватает памяти");
        break;
    default:
        reason = QStringLiteral("не удалось прочитать рисунок");
        break;
    }
    const QString detail = reader.errorString();
    if (reader.error() != QImageReader::UnknownError && !detail.isEmpty())
        reason += QStringLiteral(" (%1)").arg(detail);
    return reason;
}

// What the header of a BMP file says about its pixels.
struct BmpLayout
{
    qint64 pixelsAt = 0; // offset of the pixel rows in the file
    quint32 headerSize = 0;
    qint64 width = 0;
    qint64 height = 0; // negative: rows stored top-down
    qint64 bitCount = 0;
    quint32 compression = 0;
    qint64 imageSize = 0;
    qint64 planes = 1;
    qint64 colorsUsed = 0;
    qint64 dotsPerMeterX = 0;
    qint64 dotsPerMeterY = 0;

    bool uncompressed() const { return compression == 0 || compression == 3 || compression == 6; }
    qint64 rowBytes() const { return (width * bitCount + 31) / 32 * 4; }
};

std::optional<BmpLayout> ReadBmpLayout(QIODevice &file)
{
    const QByteArray peeked = file.peek(54);
    if (peeked.size() < 26 || !peeked.startsWith("BM"))
        return std::nullopt; // not a BMP: its own reader judges it
    // A fixed, zero-filled copy: every field below is read within it, whatever the file held.
    std::array<char, 54> head {};
    std::memcpy(head.data(), peeked.constData(), size_t(peeked.size()));
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(head.data() + at); };
    const auto i32 = [&](int at) { return qFromLittleEndian<qint32>(head.data() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(head.data() + at); };
    BmpLayout bmp;
    bmp.pixelsAt = u32(10);
    bmp.headerSize = u32(14);
    if (bmp.headerSize == 12) { // OS/2 core header
        bmp.width = u16(18);
        bmp.height = u16(20);
        bmp.bitCount = u16(24);
    } else if (bmp.headerSize >= 40 && peeked.size() >= 54) {
        bmp.width = i32(18);
        bmp.height = i32(22);
        bmp.bitCount = u16(28);
        bmp.compression = u32(30);
        bmp.imageSize = u32(34);
        bmp.planes = u16(26);
        bmp.dotsPerMeterX = i32(38);
        bmp.dotsPerMeterY = i32(42);
        bmp.colorsUsed = u32(46);
    } else {
        return std::nullopt;
    }
    return bmp;
}

// Qt's BMP reader fills the rows that a cut-off file lacks and reports success, so a layer
// copied only in part would be measured as if it were whole. The header says how many bytes of
// pixels must follow; a shorter file is refused.
bool IsTruncated(const BmpLayout &bmp, qint64 fileSize)
{
    if (bmp.pixelsAt > fileSize)
        return true;
    const qint64 room = fileSize - bmp.pixelsAt;
    if (bmp.uncompressed()) {
        if (bmp.width <= 0 || bmp.bitCount <= 0 || bmp.bitCount > 32)
            return false; // an impossible header: the reader refuses it anyway
        // Divided, not multiplied: a false header's byte count can pass the range of qint64.
        return qAbs(bmp.height) > room / bmp.rowBytes();
    }
    if (bmp.compression == 1 || bmp.compression == 2) // run-length encoded
        return bmp.imageSize > room;
    return false;
}

// Qt's BMP reader refuses pictures of more than 16384 x 16384 pixels, whatever the allocation
// limit; prepress layers are larger. Such a file is read in bands of rows, each handed to Qt's
// reader as a BMP of its own (the same header with the band's height), so every depth and
// colour layout decodes exactly as a small file does.
constexpr qint64 QtBmpPixelLimit = qint64(16384) * 16384;
constexpr qint64 BandBytes = 64 * 1024 * 1024;

bool NeedsBands(const BmpLayout &bmp)
{
    return bmp.uncompressed() && bmp.headerSize >= 40 && bmp.width > 0
        && bmp.width <= QtBmpPixelLimit && bmp.bitCount > 0 && bmp.bitCount <= 32
        && bmp.width * qAbs(bmp.height) > QtBmpPixelLimit
        && qAbs(bmp.height) <= std::numeric_limits<int>::max()
        && bmp.width <= std::numeric_limits<int>::max();
}

QImage ReadBmpInBands(QIODevice &file, const BmpLayout &bmp, const QString &fileName)
{
    const QString readError = QStringLiteral("ошибка чтения файла");
    if (!file.seek(0))
        throw FileError(fileName, readError);
    const QByteArray head = file.read(bmp.pixelsAt);
    if (head.size() != bmp.pixelsAt)
        throw FileError(fileName, readError);
    const qint64 height = qAbs(bmp.height);
    const bool topDown = bmp.height < 0;
    const qint64 rowBytes = bmp.rowBytes();
    const qint64 bandRows
        = std::max<qint64>(1, std::min(QtBmpPixelLimit / bmp.width, BandBytes / rowBytes));

    QImage picture;
    QByteArray band;
    for (qint64 top = 0; top < height; top += bandRows) {
        const qint64 rows = std::min(bandRows, height - top);
        // Bottom-up files hold the band's rows bottom-up too, contiguous either way.
        const qint64 firstStoredRow = topDown ? top : height - top - rows;
        band = head;
        band.resize(head.size() + rows * rowBytes);
        qToLittleEndian<quint32>(quint32(band.size()), band.data() + 2);
        qToLittleEndian<qint32>(qint32(topDown ? -rows : rows), band.data() + 22);
        qToLittleEndian<quint32>(quint32(rows * rowBytes), band.data() + 34);
        if (!file.seek(bmp.pixelsAt + firstStoredRow * rowBytes)
            || file.read(band.data() + head.size(), rows * rowBytes) != rows * rowBytes)
            throw FileError(fileName, readError);

        QBuffer buffer(&band);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "bmp");
        const QImage part = reader.read();
        if (part.isNull())
            throw FileError(fileName, ReasonFor(reader));
        if (picture.isNull()) {
            picture = QImage(int(bmp.width), int(height), part.format());
            if (picture.isNull())
                throw FileError(fileName, QStringLiteral("для рисунка не хватает памяти"));
            picture.setColorTable(part.colorTable());
            picture.setDotsPerMeterX(part.dotsPerMeterX());
            picture.setDotsPerMeterY(part.dotsPerMeterY());
        }
        const qsizetype lineBytes = std::min(part.bytesPerLine(), picture.bytesPerLine());
        for (int y = 0; y < rows; ++y)
            std::memcpy(picture.scanLine(int(top) + y), part.constScanLine(y), size_t(lineBytes));
    }
    return picture;
}

// Well-formed uncompressed 8-, 24- and 32-bit files, the usual prepress layers, are read row by
// row straight into the picture: Qt's reader copies each row several times and converts 24-bit
// pixels one by one, which takes many seconds on a layer of hundreds of megapixels. The result is
// what Qt's reader gives: indexed 8-bit or RGB32.
std::optional<QImage> ReadPlainBmp(QIODevice &file, const BmpLayout &bmp, const QString &fileName)
{
    const bool plain = bmp.compression == 0 && bmp.planes == 1
        && (bmp.headerSize == 40 || bmp.headerSize == 108 || bmp.headerSize == 124)
        && (bmp.bitCount == 8 || bmp.bitCount == 24 || bmp.bitCount == 32) && bmp.width > 0
        && bmp.height != 0 && bmp.width <= std::numeric_limits<int>::max()
        && qAbs(bmp.height) <= std::numeric_limits<int>::max();
    if (!plain)
        return std::nullopt;
    QList<QRgb> palette;
    if (bmp.bitCount == 8) {
        const qint64 count = bmp.colorsUsed == 0 ? 256 : bmp.colorsUsed;
        const qint64 paletteAt = 14 + qint64(bmp.headerSize);
        if (count > 256 || paletteAt + count * 4 > bmp.pixelsAt || !file.seek(paletteAt))
            return std::nullopt;
        const QByteArray raw = file.read(count * 4);
        if (raw.size() != count * 4)
            return std::nullopt;
        const auto *quad = reinterpret_cast<const uchar *>(raw.constData());
        for (qint64 i = 0; i < count; ++i, quad += 4)
            palette << qRgb(quad[2], quad[1], quad[0]);
        palette.resize(256, qRgb(0, 0, 0)); // an index beyond the file's palette reads black
    }

    const int width = int(bmp.width);
    const int height = int(qAbs(bmp.height));
    QImage picture(width, height,
                   bmp.bitCount == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (picture.isNull())
        throw FileError(fileName, QStringLiteral("для рисунка не хватает памяти"));
    picture.setColorTable(palette);
    if (bmp.dotsPerMeterX > 0 && bmp.dotsPerMeterY > 0) {
        picture.setDotsPerMeterX(int(bmp.dotsPerMeterX));
        picture.setDotsPerMeterY(int(bmp.dotsPerMeterY));
    }

    const qint64 rowBytes = bmp.rowBytes();
    QByteArray row(bmp.bitCount == 8 ? 0 : rowBytes, Qt::Uninitialized);
    if (!file.seek(bmp.pixelsAt))
        throw FileError(fileName, QStringLiteral("ошибка чтения файла"));
    for (int stored = 0; stored < height; ++stored) {
        const int y = bmp.height < 0 ? stored : height - 1 - stored;
        uchar *line = picture.scanLine(y);
        // An 8-bit row is stored exactly as the picture holds it, padding included.
        char *target = bmp.bitCount == 8 ? reinterpret_cast<char *>(line) : row.data();
        if (file.read(target, rowBytes) != rowBytes)
            throw FileError(fileName, QStringLiteral("ошибка чтения файла"));
        if (bmp.bitCount == 8)
            continue;
        const auto *source = reinterpret_cast<const uchar *>(row.constData());
        auto *pixel = reinterpret_cast<QRgb *>(line);
        const int step = int(bmp.bitCount / 8);
        for (int x = 0; x < width; ++x, source += step)
            pixel[x] = qRgb(source[2], source[1], source[0]);
    }
    return picture;
}

// Reads the picture from the start of an open device; `fileName` names it in errors.
QImage ReadPicture(QIODevice &file, const QString &fileName)
{
    const qint64 fileSize = file.size();
    const AllocationLimitFor limit(fileSize);
    const std::optional<BmpLayout> bmp = ReadBmpLayout(file);
    if (bmp && IsTruncated(*bmp, fileSize))
        throw FileError(fileName, QStringLiteral("файл обрезан: в нём не хватает точек рисунка"));
    if (bmp) {
        if (std::optional<QImage> picture = ReadPlainBmp(file, *bmp, fileName))
            return *std::move(picture);
        if (NeedsBands(*bmp))
            return ReadBmpInBands(file, *bmp, fileName);
        file.seek(0);
    }

    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // A layer is printed as stored, whatever orientation tag its file carries.
    reader.setAutoTransform(false);
    if (ClaimsMoreThanFileHolds(reader.size(), fileSize)) {
        throw FileError(fileName,
                        QStringLiteral("размер рисунка в его заголовке больше, чем вмещает файл"));
    }
    QImage picture = reader.read();
    if (picture.isNull())
        throw FileError(fileName, ReasonFor(reader));
    return picture;
}

} // namespace

QImage ReadPictureFile(const QString &fileName, PictureProgress *progress)
{
    Q_UNUSED(progress);
    QFile file(fileName);
    if (!file.exists())
        throw FileError(fileName, QStringLiteral("файл не найден"));
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(fileName, file.errorString());
    return ReadPicture(file, fileName);
}

QImage ReadPictureData(const QByteArray &bytes, const QString &name, PictureProgress *progress)
{
    Q_UNUSED(progress);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadPicture(buffer, name);
}

QStringList ReadablePictureSuffixes()
{
    QStringList suffixes;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        suffixes << QString::fromLatin1(format).toLower();
    suffixes.removeDuplicates();
    return suffixes;
}

void WritePictureFile(const QString &fileName, const QImage &picture, PictureProgress *progress)
{
    Q_UNUSED(progress);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(fileName, file.errorString());
    QImageWriter writer(&file, "bmp");
    if (!writer.write(picture)) {
        file.cancelWriting();
        throw FileError(fileName, writer.errorString());
    }
    if (!file.commit())
        throw FileError(fileName, file.errorString());
}
