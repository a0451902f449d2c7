#include "picturefile.h"

#include "failure.h"
#include "ghostscript.h"
#include "picturesource.h"
#include "plates.h"
#include "savefile.h"
#include "systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace picture {

namespace {

constexpr qint64 WindowBytes = 256 * 1024;

// The dots per metre of a new picture until its reader gives its file's own: no reader gives a
// negative one.
constexpr int NoFileResolution = -1;
const QString FileResolutionKey = QStringLiteral("inkcalc-file-resolution");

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

bool WindowedReader::Read(char *to, qint64 length)
{
    while (length > 0) {
        if (m_pos < m_windowAt || m_pos >= m_windowAt + m_windowLength) {
            const qint64 left = m_source.size() - m_pos;
            if (left <= 0)
                return false;
            m_windowAt = m_pos;
            m_windowLength = std::min<qint64>(qint64(m_window.size()), left);
            if (!m_source.ReadAt(m_pos, m_window.data(), m_windowLength)) {
                m_windowLength = 0;
                return false;
            }
        }
        const qint64 part = std::min(length, m_windowAt + m_windowLength - m_pos);
        std::memcpy(to, m_window.data() + (m_pos - m_windowAt), size_t(part));
        to += part;
        m_pos += part;
        length -= part;
    }
    return true;
}

QString CutOffReason()
{
    return QStringLiteral("файл обрезан: в нём не хватает точек рисунка");
}

QString NoMemoryReason()
{
    return QStringLiteral("для рисунка ") + NoMemoryText();
}

QString DamagedReason()
{
    return QStringLiteral("данные рисунка повреждены");
}

QString UnsupportedReason()
{
    return QStringLiteral("это не рисунок или его формат не поддерживается (программа читает "
                          "рисунки BMP, TIFF, PNG, JPEG, GIF и WebP)");
}

QString ReadErrorReason()
{
    return QStringLiteral("ошибка чтения файла");
}

QString LibraryReason(const char *library, const QString &message)
{
    const QString words = message.trimmed();
    return words.isEmpty()
        ? DamagedReason()
        : QStringLiteral("%1 (%2: %3)").arg(DamagedReason(), QLatin1StringView(library), words);
}

void PreferLargePages(QImage &picture)
{
    constexpr quintptr Large = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<quintptr>(picture.bits());
    const quintptr begin = (start + Large - 1) & ~(Large - 1);
    const quintptr end = (start + quintptr(picture.sizeInBytes())) & ~(Large - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

// Set by SetPictureMemoryBudget; 0 follows the machine.
std::atomic<qint64> g_budget {0};

constexpr qint64 MB = 1024 * 1024;

// A "Name:   value kB" line of /proc/meminfo, in bytes; -1 where it is missing.
qint64 MemInfoBytes(const char *name)
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// What the process's address-space limit still allows, where one is set.
qint64 AddressSpaceLeft()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    QFile statm(QStringLiteral("/proc/self/statm"));
    const qint64 used = statm.open(QIODevice::ReadOnly)
        ? statm.readAll().split(' ').first().toLongLong() * ::sysconf(_SC_PAGE_SIZE)
        : 0;
    return std::max<qint64>(0, qint64(limit.rlim_cur) - used);
}

} // namespace

qint64 PictureMemoryBudget()
{
    const qint64 set = g_budget.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    const qint64 machine = qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGE_SIZE));
    qint64 available = MemInfoBytes("MemAvailable");
    if (available < 0)
        available = qint64(::sysconf(_SC_AVPHYS_PAGES)) * qint64(::sysconf(_SC_PAGE_SIZE));
    // What the machine can give now without swapping, less a share left for the rest of the
    // system and this program's windows: a picture that fits only by pushing everything else
    // out would end in the out-of-memory killer, and the typed job with it.
    const qint64 margin = std::max<qint64>(256 * MB, machine / 16);
    return std::max<qint64>(0, std::min(available - margin, AddressSpaceLeft()));
}

QString NoMemoryReason(qint64 needed, qint64 budget)
{
    // Rounded up, without passing the largest qint64 (what a file's claim may come to).
    const auto megabytes
        = [](qint64 bytes) { return QString::number(bytes / MB + (bytes % MB != 0 ? 1 : 0)); };
    return NoMemoryReason()
        + QStringLiteral(": ему нужно %1 МБ, а свободно %2 МБ")
              .arg(megabytes(needed), megabytes(budget));
}

QImage NewPicture(qint64 width, qint64 height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        throw Refusal(DamagedReason());
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max())
        throw Refusal(NoMemoryReason());
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 rowBytes = (width * depth + 31) / 32 * 4;
    const qint64 budget = PictureMemoryBudget();
    if (rowBytes > budget / height) {
        const qint64 needed = rowBytes > std::numeric_limits<qint64>::max() / height
            ? std::numeric_limits<qint64>::max()
            : rowBytes * height;
        throw Refusal(NoMemoryReason(needed, budget));
    }
    QImage picture(int(width), int(height), format);
    if (picture.isNull())
        throw Refusal(NoMemoryReason());
    PreferLargePages(picture);
    // The bytes past each row's points are no reader's: zero, whatever the memory held.
    const qsizetype used = qsizetype((width * depth + 7) / 8);
    const qsizetype padding = picture.bytesPerLine() - used;
    if (padding > 0) {
        uchar *const bits = picture.bits();
        for (qsizetype y = 0; y < picture.height(); ++y)
            std::memset(bits + y * picture.bytesPerLine() + used, 0, size_t(padding));
    }
    // Until a reader gives the file's own resolution; see TakeFileResolution.
    picture.setDotsPerMeterX(NoFileResolution);
    picture.setDotsPerMeterY(NoFileResolution);
    return picture;
}

namespace {

// Indices beyond a file's palette read black: an indexed picture's palette gets every entry its
// depth can index, so that nothing reads past it.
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

// A regular file, read with pread() so that the BMP readers' threads read at once; closed with
// the source.
class FileSource : public DescriptorSource
{
public:
    using DescriptorSource::DescriptorSource;
    ~FileSource() override { ::close(m_descriptor); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    // Whether the file still has the size it had when it was opened: a file cut, or written to,
    // while it loaded does not give the picture it held.
    bool Unchanged() const
    {
        struct stat status = {};
        return ::fstat(m_descriptor, &status) == 0 && qint64(status.st_size) == m_size;
    }
};

enum class Format { Bmp, Tiff, Png, Jpeg, Gif, Webp, Other };

Format FormatOf(const Source &source)
{
    char head[12] = {};
    if (!source.ReadAt(0, head, std::min<qint64>(sizeof head, source.size())))
        return Format::Other;
    const auto starts = [&head](const char *magic, int at = 0) {
        return std::memcmp(head + at, magic, std::strlen(magic)) == 0;
    };
    if (starts("BM"))
        return Format::Bmp;
    if (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0
        || std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)
        return Format::Tiff;
    if (starts("\x89PNG\r\n\x1a\n"))
        return Format::Png;
    if (starts("\xFF\xD8\xFF"))
        return Format::Jpeg;
    if (starts("GIF87a") || starts("GIF89a"))
        return Format::Gif;
    if (starts("RIFF") && starts("WEBP", 8))
        return Format::Webp;
    return Format::Other;
}

// The layer of a file in the format its first bytes name, as its reader gives it. `path` is
// the file on disk (empty for bytes in memory), for Ghostscript, which reads files.
Decoded Decode(const Source &source, const QString &path, const PageRender &page,
               const Progress &progress)
{
    {
        char head[256] = {};
        const qint64 headSize = std::min<qint64>(sizeof head, source.size());
        PageFormat format;
        if (source.ReadAt(0, head, headSize) && PageFormatOf(QByteArray(head, headSize), format))
            return RenderPage(source, path, format, page, progress);
    }
    switch (FormatOf(source)) {
    case Format::Bmp:
        return {ReadBmp(source, progress), {}};
    case Format::Tiff:
        return ReadTiff(source, progress);
    case Format::Png:
        return {ReadPng(source, progress), {}};
    case Format::Jpeg:
        return {ReadJpeg(source, progress), {}};
    case Format::Gif:
        return {ReadGif(source, progress), {}};
    case Format::Webp:
        return {ReadWebp(source, progress), {}};
    case Format::Other:
        break;
    }
    return {};
}

// The same, or FileError naming the file.
Decoded ReadFormat(const Source &source, const QString &path, const QString &fileName,
                   const PageRender &page, const Progress &progress)
{
    Decoded decoded;
    try {
        decoded = Decode(source, path, page, progress);
    } catch (const Refusal &refusal) {
        throw FileError(fileName, refusal.message());
    }
    if (!decoded.picture.isNull() || !decoded.spots.isEmpty())
        return decoded;
    char head[16] = {};
    const qint64 headSize = std::min<qint64>(sizeof head, source.size());
    if (source.ReadAt(0, head, headSize) && IsInterruptedSave(QByteArray(head, headSize))) {
        QString reason = QStringLiteral("сохранение этого файла было прервано, он записан не "
                                        "полностью");
        const QString copy = OldContentCopy(fileName);
        if (!copy.isEmpty())
            reason += QStringLiteral("; прежнее содержимое файла сохранено в «%1»")
                          .arg(QDir::toNativeSeparators(copy));
        throw FileError(fileName, reason);
    }
    throw FileError(fileName,
                    source.size() == 0 ? QStringLiteral("файл пуст") : UnsupportedReason());
}

// A picture whose reader gave a resolution is marked as having its file's own; one without gets
// Qt's default, unmarked. Each plane is its own yet, so nothing is copied.
void TakeFileResolution(QImage &picture)
{
    if (picture.dotsPerMeterX() > 0 && picture.dotsPerMeterY() > 0) {
        picture.setText(FileResolutionKey, QStringLiteral("file"));
    } else {
        const int standard = QImage(1, 1, QImage::Format_Mono).dotsPerMeterX();
        picture.setDotsPerMeterX(standard);
        picture.setDotsPerMeterY(standard);
    }
}

Layer ReadLayer(const Source &source, const QString &path, const QString &fileName,
                const PageRender &page, const Progress &progress)
{
    progress.ThrowIfStopAsked();
    Decoded decoded = ReadFormat(source, path, fileName, page, progress);
    if (!decoded.picture.isNull()) {
        CompletePalette(decoded.picture);
        TakeFileResolution(decoded.picture);
    }
    if (decoded.spots.isEmpty())
        return Layer(decoded.picture);
    QList<Plate> plates;
    if (!decoded.picture.isNull())
        plates = Layer(decoded.picture).plates();
    for (Plate &spot : decoded.spots) {
        CompletePalette(spot.plane);
        TakeFileResolution(spot.plane);
        plates.append(std::move(spot));
    }
    return Layer::FromPlates(plates);
}

// Runs a read, turning a shortage of memory anywhere in it into the program's own message.
template<typename Read> Layer Guarded(const QString &fileName, const Progress &progress, Read read)
{
    Layer picture;
    try {
        picture = read();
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

bool DescriptorSource::ReadAt(qint64 offset, char *to, qint64 length) const
{
    while (length > 0) {
        const ssize_t got
            = ::pread(m_descriptor, to, size_t(std::min<qint64>(length, 1 << 30)), off_t(offset));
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

bool MemorySource::ReadAt(qint64 offset, char *to, qint64 length) const
{
    if (offset < 0 || length < 0 || offset > m_size || length > m_size - offset)
        return false;
    std::memcpy(to, m_bytes.constData() + offset, size_t(length));
    return true;
}

std::unique_ptr<Source> OpenFileSource(const QString &path)
{
    const int fd = OpenRegularFile(path);
    struct stat status = {};
    ::fstat(fd, &status);
    return std::make_unique<FileSource>(fd, qint64(status.st_size));
}

} // namespace picture

using namespace picture;

Layer ReadLayerFileOnce(const QString &fileName, const Progress &progress,
                        const PictureReadOptions &options)
{
    return Guarded(fileName, progress, [&] {
        const int fd = OpenRegularFile(fileName);
        struct stat status = {};
        ::fstat(fd, &status);
        FileSource source(fd, qint64(status.st_size));
        Layer layer = ReadLayer(source, fileName, fileName, options.page, progress);
        if (!source.Unchanged())
            throw FileError(fileName, QStringLiteral("файл изменился, пока рисунок читался"));
        return layer;
    });
}

Layer ReadLayerData(const QByteArray &bytes, const QString &name, const Progress &progress,
                    const PictureReadOptions &options)
{
    return Guarded(name, progress, [&] {
        MemorySource source(bytes);
        return ReadLayer(source, QString(), name, options.page, progress);
    });
}

namespace {

// The picture of a layer: its picture, or the CMYK picture of its process plates.
QImage PictureOf(const Layer &layer, const QString &fileName)
{
    if (!layer.hasPlates())
        return layer.picture();
    const QImage cmyk = layer.cmykPicture();
    if (cmyk.isNull())
        throw FileError(fileName, QStringLiteral("в файле формы отдельных красок, а не рисунок"));
    return cmyk;
}

} // namespace

QImage ReadPictureFile(const QString &fileName, const Progress &progress,
                       const PictureReadOptions &options)
{
    return PictureOf(ReadLayerFileOnce(fileName, progress, options), fileName);
}

QImage ReadPictureData(const QByteArray &bytes, const QString &name, const Progress &progress,
                       const PictureReadOptions &options)
{
    return PictureOf(ReadLayerData(bytes, name, progress, options), name);
}

void SetPictureMemoryBudget(qint64 bytes)
{
    picture::g_budget.store(std::max<qint64>(0, bytes), std::memory_order_relaxed);
}

QStringList ReadablePictureSuffixes()
{
    return {QStringLiteral("bmp"),  QStringLiteral("dib"), QStringLiteral("tif"),
            QStringLiteral("tiff"), QStringLiteral("png"), QStringLiteral("jpg"),
            QStringLiteral("jpeg"), QStringLiteral("jpe"), QStringLiteral("gif"),
            QStringLiteral("webp"), QStringLiteral("pdf"), QStringLiteral("ps"),
            QStringLiteral("eps")};
}

bool HasFileResolution(const Layer &layer)
{
    return HasFileResolution(layer.hasPlates() ? layer.plates().first().plane : layer.picture());
}

bool HasFileResolution(const QImage &picture)
{
    return !picture.text(FileResolutionKey).isEmpty();
}
