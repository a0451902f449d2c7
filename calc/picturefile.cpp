#include "picturefile.h"

#include "failure.h"
#include "picturesource.h"
#include "savefile.h"
#include "systemerror.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QSaveFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace picture {

void Progress::ThrowIfStopAsked() const
{
    if (StopAsked())
        throw Stopped();
}

void Progress::Report(qint64 done, qint64 total) const
{
    if ((!m_shared && !m_progressed) || total <= 0)
        return;
    const int permille = int(std::clamp<qint64>(done / std::max<qint64>(1, total / 1000), 0, 999));
    if (m_shared)
        m_shared->permille.store(permille, std::memory_order_relaxed);
    if (m_progressed)
        m_progressed(permille);
}

void Progress::Finish() const
{
    if (m_shared)
        m_shared->permille.store(1000, std::memory_order_relaxed);
}

namespace {

constexpr qint64 WindowBytes = 256 * 1024;

} // namespace

bool ByteReader::Fill(qint64 count)
{
    if (m_pos >= m_windowAt && m_pos + count <= m_windowAt + m_window.size())
        return true;
    if (count > WindowBytes || m_pos < 0 || m_pos + count > m_source.size())
        return false;
    m_progress.ThrowIfStopAsked();
    if (m_reportsProgress)
        m_progress.Report(m_pos, m_source.size());
    const qint64 length = std::min(std::max(count, WindowBytes), m_source.size() - m_pos);
    m_window.resize(length);
    m_windowAt = m_pos;
    if (!m_source.ReadAt(m_pos, m_window.data(), length)) {
        m_window.clear();
        return false;
    }
    return true;
}

bool ByteReader::Skip(qint64 count)
{
    if (count < 0 || count > m_source.size() - m_pos)
        return false;
    m_pos += count;
    return true;
}

int ByteReader::Next()
{
    if (!Fill(1))
        return -1;
    return uchar(m_window.at(m_pos++ - m_windowAt));
}

QByteArray ByteReader::Take(qint64 count)
{
    if (!Fill(count))
        return {};
    const QByteArray bytes = m_window.mid(m_pos - m_windowAt, count);
    m_pos += count;
    return bytes;
}

bool ByteReader::FindByte(char value)
{
    while (Fill(1)) {
        const qint64 offset = m_pos - m_windowAt;
        const void *found = std::memchr(m_window.constData() + offset, uchar(value),
                                        size_t(m_window.size() - offset));
        if (found) {
            m_pos = m_windowAt + (static_cast<const char *>(found) - m_window.constData());
            return true;
        }
        m_pos = m_windowAt + m_window.size();
    }
    return false;
}

QString CutOffReason()
{
    return QStringLiteral("файл обрезан: в нём не хватает точек рисунка");
}

QString NoMemoryReason()
{
    return QStringLiteral("для рисунка не хватает памяти");
}

QString DamagedReason()
{
    return QStringLiteral("данные рисунка повреждены");
}

QString UnsupportedReason()
{
    return QStringLiteral("это не рисунок или его формат не поддерживается");
}

QString ReadErrorReason()
{
    return QStringLiteral("ошибка чтения файла");
}

namespace {

// No format read here packs more than 8 x 1032 pixels into a byte of file (a 1-bit PNG at
// deflate's best ratio; run-length BMP, GIF and JPEG pack fewer). A header that claims more is
// false, and believing it would allocate gigabytes for a few bytes of file.
constexpr qint64 MaxPixelsPerFileByte = 8 * 1032;
// Larger than any disk, small enough that products with it stay in range.
constexpr qint64 MaxFileSize = qint64(1) << 40;

// Qt refuses pictures above 128 MB by default; prepress layers are often several times that.
// While one file is read, its own size bounds the picture instead (at 8 bytes a pixel, as 16-bit
// PNG decodes), so each of Qt's readers refuses a false header before it allocates, whether or
// not it tells the size beforehand. The limit is Qt's one setting for the whole program, so
// loads in several threads at once must not each restore it; it stays at the largest asked for.
void RaiseAllocationLimitFor(qint64 fileSize)
{
    static QBasicMutex mutex;
    const std::lock_guard lock(mutex);
    const qint64 bytes = std::min(fileSize, MaxFileSize) * MaxPixelsPerFileByte * 8;
    const qint64 megabytes
        = std::min<qint64>(bytes / (1024 * 1024) + 1, std::numeric_limits<int>::max());
    if (megabytes > QImageReader::allocationLimit())
        QImageReader::setAllocationLimit(int(megabytes));
}

// Stands between Qt's readers and the file: counts the bytes they read as the load's progress,
// and fails their reads once the person asks to stop, so every reader ends soon after.
class CountingDevice : public QIODevice
{
public:
    CountingDevice(QIODevice &inner, const Progress &progress)
        : m_inner(inner)
        , m_progress(progress)
    { }
    bool stopped() const { return m_stopped; }
    bool failed() const { return m_failed; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_inner.size(); }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && m_inner.seek(pos); }

protected:
    // Large reads go in pieces, so that a reader asking for a whole strip still stops soon.
    qint64 readData(char *data, qint64 maxSize) override
    {
        constexpr qint64 Piece = 256 * 1024;
        qint64 total = 0;
        while (total < maxSize) {
            if (m_progress.StopAsked()) {
                m_stopped = true;
                return -1;
            }
            const qint64 got = m_inner.read(data + total, std::min(Piece, maxSize - total));
            if (got < 0) {
                m_failed = true;
                return -1;
            }
            m_progress.Report(m_inner.pos(), m_inner.size());
            total += got;
            if (got == 0)
                break;
        }
        return total;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_inner;
    const Progress &m_progress;
    bool m_stopped = false;
    bool m_failed = false;
};

bool ClaimsMoreThanFileHolds(const QSize &size, qint64 fileSize)
{
    return size.isValid()
        && qint64(size.width()) * size.height()
        > std::min(fileSize, MaxFileSize) * MaxPixelsPerFileByte;
}

// Qt's readers give one error for damaged data and for a picture too large for the memory; a
// picture whose size the header told is tried in memory, untouched, to tell the two apart.
bool FitsInMemory(const QSize &size, int format)
{
    if (!size.isValid())
        return true;
    const bool known = format > QImage::Format_Invalid && format < QImage::NImageFormats;
    return !QImage(size, known ? QImage::Format(format) : QImage::Format_RGB32).isNull();
}

} // namespace

void CompletePalette(QImage &picture)
{
    const qsizetype entries = picture.format() == QImage::Format_Indexed8 ? 256
        : picture.depth() == 1                                            ? 2
                                                                          : 0;
    if (picture.colorCount() >= entries)
        return;
    QList<QRgb> palette = picture.colorTable();
    palette.resize(entries, qRgb(0, 0, 0));
    picture.setColorTable(palette);
}

QString ReasonFor(const QImageReader &reader, const QSize &size, int format)
{
    switch (reader.error()) {
    case QImageReader::FileNotFoundError:
        return QStringLiteral("файл не найден");
    case QImageReader::DeviceError:
        return ReadErrorReason();
    case QImageReader::UnsupportedFormatError:
        return UnsupportedReason();
    default:
        return FitsInMemory(size, format) ? DamagedReason() : NoMemoryReason();
    }
}

// libjpeg reports damaged data inside a file that ends well (a lost or changed stretch of the
// scan) only as a warning, and still hands back a picture, grey where the data was lost. The
// warnings of the thread that reads are watched while it reads.
thread_local bool t_watchingWarnings = false;
thread_local bool t_warned = false;
QtMessageHandler g_previousHandler = nullptr;

void WatchWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (t_watchingWarnings && type == QtWarningMsg)
        t_warned = true;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

class WarningWatch
{
public:
    WarningWatch()
    {
        static const bool installed = [] {
            g_previousHandler = qInstallMessageHandler(WatchWarnings);
            return true;
        }();
        Q_UNUSED(installed);
        t_warned = false;
        t_watchingWarnings = true;
    }
    ~WarningWatch() { t_watchingWarnings = false; }
    WarningWatch(const WarningWatch &) = delete;
    WarningWatch &operator=(const WarningWatch &) = delete;
    bool warned() const { return t_warned; }
};

QImage ReadWithQt(Source &source, const QString &fileName, const Progress &progress,
                  const char *format)
{
    QIODevice &device = source.Device();
    if (!device.seek(0))
        throw FileError(fileName, ReadErrorReason());
    CountingDevice counting(device, progress);
    counting.open(QIODevice::ReadOnly);
    QImageReader reader(&counting, format);
    reader.setDecideFormatFromContent(format == nullptr);
    // A layer is printed as stored, whatever orientation tag its file carries.
    reader.setAutoTransform(false);
    // Asked before reading: some readers forget them when they fail.
    const QSize size = reader.size();
    // Some readers tell a format outside the enumeration before they read: kept as a number.
    const int toldFormat = reader.imageFormat();
    const QByteArray toldName = reader.format(); // forgotten once read
    if (ClaimsMoreThanFileHolds(size, source.size())) {
        throw FileError(fileName,
                        QStringLiteral("размер рисунка в его заголовке больше, чем вмещает файл"));
    }
    QImage picture;
    const WarningWatch warnings;
    const bool read = reader.read(&picture);
    // A reader may keep what it decoded before its reads failed; that is never a picture.
    if (counting.stopped())
        throw Stopped();
    if (counting.failed())
        throw FileError(fileName, ReadErrorReason());
    if (!read || picture.isNull())
        throw FileError(fileName, ReasonFor(reader, size, toldFormat));
    // Other readers warn of harmless things (an unknown TIFF tag, an odd colour profile).
    if (warnings.warned() && toldName == "jpeg")
        throw FileError(fileName, DamagedReason());
    CompletePalette(picture);
    return picture;
}

namespace {

// A regular file, read with pread() so that the BMP readers' threads read at once.
class FileSource : public Source
{
public:
    FileSource(int fd, qint64 size)
        : m_fd(fd)
    {
        m_size = size;
        m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    }
    bool ReadAt(qint64 offset, char *to, qint64 length) const override
    {
        while (length > 0) {
            const ssize_t got
                = ::pread(m_fd, to, size_t(std::min<qint64>(length, 1 << 30)), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            to += got;
            offset += got;
            length -= got;
        }
        return true;
    }
    QIODevice &Device() override { return m_file; }

private:
    int m_fd;
    QFile m_file;
};

class MemorySource : public Source
{
public:
    explicit MemorySource(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        m_size = bytes.size();
        m_buffer.setData(m_bytes);
        m_buffer.open(QIODevice::ReadOnly);
    }
    bool ReadAt(qint64 offset, char *to, qint64 length) const override
    {
        if (offset < 0 || length < 0 || offset > m_size || length > m_size - offset)
            return false;
        std::memcpy(to, m_bytes.constData() + offset, size_t(length));
        return true;
    }
    QIODevice &Device() override { return m_buffer; }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
};

QImage ReadPicture(Source &source, const QString &fileName, const Progress &progress,
                   const PictureReadOptions &options)
{
    progress.ThrowIfStopAsked();
    RaiseAllocationLimitFor(source.size());
    BmpOutcome bmp = ReadBmp(source, fileName, progress, options);
    if (bmp.handled)
        return bmp.picture;
    const Ending ending = FileEnding(source, progress);
    if (ending == Ending::CutOff)
        throw FileError(fileName, CutOffReason());
    if (ending == Ending::Damaged)
        throw FileError(fileName, DamagedReason());
    return ReadWithQt(source, fileName, progress);
}

// Runs a read, turning a shortage of memory anywhere in it into the program's own message.
template<typename Read>
QImage Guarded(const QString &fileName, PictureProgress *shared, const PictureReadOptions &options,
               Read read)
{
    const Progress progress(shared, options);
    QImage picture;
    try {
        picture = read(progress);
    } catch (const std::bad_alloc &) {
        throw FileError(fileName, NoMemoryReason());
    }
    progress.Finish();
    return picture;
}

// Opens a regular file only: opening a named pipe waits for a writer, and a device or socket
// never ends. The type is checked before opening and again on the opened file, in case the name
// was replaced in between.
int OpenRegularFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        throw FileError(fileName, QStringLiteral("файл не найден"));
    if (info.isDir())
        throw FileError(fileName, QStringLiteral("это папка, а не файл"));
    const QString notRegular
        = QStringLiteral("это не обычный файл (канал, устройство или сокет), из него нельзя "
                         "прочитать рисунок");
    if (!info.isFile())
        throw FileError(fileName, notRegular);
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw FileError(fileName,
                        error == EACCES ? QStringLiteral("нет прав на чтение файла")
                                        : SystemErrorText(error));
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw FileError(fileName, notRegular);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

} // namespace picture

using namespace picture;

QImage ReadPictureFile(const QString &fileName, PictureProgress *progress,
                       const PictureReadOptions &options)
{
    return Guarded(fileName, progress, options, [&](const Progress &following) {
        const int fd = OpenRegularFile(fileName);
        struct stat status = {};
        ::fstat(fd, &status);
        FileSource source(fd, qint64(status.st_size));
        return ReadPicture(source, fileName, following, options);
    });
}

QImage ReadPictureData(const QByteArray &bytes, const QString &name, PictureProgress *progress,
                       const PictureReadOptions &options)
{
    return Guarded(name, progress, options, [&](const Progress &following) {
        MemorySource source(bytes);
        return ReadPicture(source, name, following, options);
    });
}

QStringList ReadablePictureSuffixes()
{
    QStringList suffixes;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        suffixes << QString::fromLatin1(format).toLower();
    suffixes.removeDuplicates();
    return suffixes;
}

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

void WritePictureFile(const QString &fileName, const QImage &picture, PictureProgress *progress)
{
    if (picture.isNull())
        throw FileError(fileName, QStringLiteral("сохранить не удалось: нет изображения"));
    // Qt writes 1- and 8-bit pictures with their palette, everything else as 24-bit pixels.
    const int bits = picture.depth() <= 8 ? picture.depth() : 24;
    const qint64 rowBytes = (qint64(picture.width()) * bits + 31) / 32 * 4;
    const qint64 expected = 54 + 4 * qint64(picture.colorCount()) + rowBytes * picture.height();
    SaveContent content;
    content.expectedSize = expected;
    content.write = [&picture](QIODevice &device) {
        if (picture.format() == QImage::Format_BGR888)
            return WriteBgr888Bmp(device, picture);
        QImageWriter writer(&device, "bmp");
        return writer.write(picture) ? QString() : writer.errorString();
    };
    if (progress) {
        content.written = [progress, expected](qint64 written) {
            progress->permille = int(std::min<qint64>(999, written * 1000 / expected));
            return !progress->stopRequested;
        };
    }
    SaveFile(fileName, content);
    if (progress)
        progress->permille = 1000;
}
