#include "picturefile.h"

#include "failure.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QtEndian>

#include <limits>

namespace {

// Qt refuses pictures above 128 MB by default; prepress layers are often several times that.
// The machine's memory is the limit instead: a picture that does not fit fails to allocate and
// is reported like any unreadable file.
void LiftAllocationLimit()
{
    static const bool lifted = [] {
        QImageReader::setAllocationLimit(0);
        return true;
    }();
    Q_UNUSED(lifted);
}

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

// Qt's BMP reader fills the rows that a cut-off file lacks and reports success, so a layer
// copied only in part would be measured as if it were whole. The header says how many bytes of
// pixels must follow; a shorter file is refused.
bool IsTruncatedBmp(QFile &file)
{
    const QByteArray head = file.peek(54);
    if (head.size() < 26 || !head.startsWith("BM"))
        return false; // not a BMP: its own reader judges it
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(head.constData() + at); };
    const auto i32 = [&](int at) { return qFromLittleEndian<qint32>(head.constData() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(head.constData() + at); };
    const qint64 pixelsAt = u32(10);
    const quint32 headerSize = u32(14);
    qint64 width = 0, height = 0, bitCount = 0, compression = 0, imageSize = 0;
    if (headerSize == 12) { // OS/2 core header
        width = u16(18);
        height = u16(20);
        bitCount = u16(24);
    } else if (headerSize >= 40 && head.size() >= 54) {
        width = i32(18);
        height = qAbs(qint64(i32(22)));
        bitCount = u16(28);
        compression = u32(30);
        imageSize = u32(34);
    } else {
        return false;
    }
    qint64 needed = 0;
    switch (compression) {
    case 0: // uncompressed
    case 3: // bit fields
    case 6: // bit fields with alpha
        if (width <= 0 || bitCount <= 0 || bitCount > 32)
            return false; // an impossible header: the reader refuses it anyway
        needed = (width * bitCount + 31) / 32 * 4;
        if (height > std::numeric_limits<qint64>::max() / needed)
            return true; // more pixels than any file holds
        needed *= height;
        break;
    case 1: // RLE8
    case 2: // RLE4
        needed = imageSize;
        break;
    default:
        return false;
    }
    return file.size() < pixelsAt + needed;
}

} // namespace

QImage ReadPictureFile(const QString &fileName)
{
    LiftAllocationLimit();
    QFile file(fileName);
    if (!file.exists())
        throw FileError(fileName, QStringLiteral("файл не найден"));
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(fileName, file.errorString());
    if (IsTruncatedBmp(file))
        throw FileError(fileName, QStringLiteral("файл обрезан: в нём не хватает точек рисунка"));

    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // A layer is printed as stored, whatever orientation tag its file carries.
    reader.setAutoTransform(false);
    QImage picture = reader.read();
    if (picture.isNull())
        throw FileError(fileName, ReasonFor(reader));
    return picture;
}

void WritePictureFile(const QString &fileName, const QImage &picture)
{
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
