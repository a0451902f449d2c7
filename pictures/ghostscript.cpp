#include "ghostscript.h"

#include "failure.h"
#include "parallel.h"
#include "picturefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtNumeric>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace picture {

namespace {

constexpr qint64 MB = 1024 * 1024;

// The largest PDF file read whole for the names of its colours.
constexpr qint64 MostPdfRead = 64 * MB;

std::atomic<bool> g_separationsOnly {false};
std::atomic<bool> g_separationsOnDisk {false};
std::atomic<PageDevice> g_lastDevice {PageDevice::Separations};

QString MissingReason()
{
    return QStringLiteral("для файлов PDF, PostScript и EPS нужна программа Ghostscript "
                          "(пакет ghostscript)");
}

QString NoPageReason(const PageRender &page)
{
    return QStringLiteral("в файле нет страницы %1").arg(page.page);
}

QString GhostscriptProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("gs"));
}

// Ghostscript's own words, for whoever looks into the file: its first lines about an error,
// trimmed.
QString GhostscriptReason(const QByteArray &output)
{
    QStringList lines;
    for (const QByteArray &line : output.split('\n')) {
        const QString text = QString::fromUtf8(line).simplified();
        if (text.isEmpty() || (lines.isEmpty() && !text.contains(QStringLiteral("rror"))))
            continue;
        lines << text;
        if (lines.size() == 3)
            break;
    }
    QString message = lines.join(QLatin1Char(' '));
    if (message.size() > 300)
        message = message.left(300) + QStringLiteral("…");
    if (message.isEmpty())
        message = QString::fromUtf8(output).simplified().left(300);
    if (message.isEmpty())
        message = QStringLiteral("без сообщения");
    return QStringLiteral("Ghostscript не смог прочитать файл (%1)").arg(message);
}

// A private folder for Ghostscript's files, removed with everything in it on every way out.
class WorkFolder
{
public:
    WorkFolder()
        : m_dir(QDir::tempPath() + QStringLiteral("/inkcalc-gs-XXXXXX"))
    {
        // mkdtemp: the folder is the user's alone (0700).
        if (!m_dir.isValid())
            throw Refusal(
                QStringLiteral("не удалось создать временную папку (%1)").arg(m_dir.errorString()));
    }
    // Absolute, as Ghostscript runs in it.
    QString path() const { return QFileInfo(m_dir.path()).absoluteFilePath(); }
    QString file(const QString &name) const { return path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir m_dir;
};

// Ghostscript repairs some damage, tells of it and ends well: a run whose output tells of an
// error is refused, so that a damaged file is never measured in part. Its warnings (an ICC
// profile it cannot use, the alternate colour space taken) are not errors.
// Ghostscript's failure told in its output, in the program's words: want of memory, or its own.
Refusal RefusalOf(const QByteArray &output)
{
    if (output.contains("VMerror") || output.contains("out of memory"))
        return Refusal(NoMemoryReason());
    return Refusal(GhostscriptReason(output));
}

void ThrowIfErrorTold(const QByteArray &output)
{
    if (output.contains("Error") || output.contains("errors were encountered"))
        throw RefusalOf(output);
}

// One Ghostscript process, running in the work folder. Its messages (stdout and stderr
// together) go to a file of the work folder, so that it never waits for them to be read; its
// scratch files go there too, so that they go with the folder even when it is killed. The child
// has an address-space limit of the picture memory budget and a margin, so that a page too large
// ends Ghostscript, not the machine. It is killed and waited for on every way out.
class Ghostscript
{
public:
    // `inherited`, where not -1, is a descriptor the child keeps open.
    Ghostscript(const QStringList &arguments, const WorkFolder &folder, const QString &logName,
                int inherited = -1)
        : m_log(folder.file(logName))
    {
        const QString program = GhostscriptProgram();
        if (program.isEmpty())
            throw Refusal(MissingReason());
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setWorkingDirectory(folder.path());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_log);
        m_process.setStandardInputFile(QProcess::nullDevice());
        // Options from the environment would change what the page gives.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GS_OPTIONS"));
        environment.insert(QStringLiteral("TMPDIR"), folder.path());
        m_process.setProcessEnvironment(environment);
        const rlim_t limit = rlim_t(std::max<qint64>(1024 * MB, PictureMemoryBudget() + 512 * MB));
        m_process.setChildProcessModifier([limit, inherited] {
            const rlimit memory {limit, limit};
            ::setrlimit(RLIMIT_AS, &memory);
            if (inherited >= 0)
                ::fcntl(inherited, F_SETFD, 0);
        });
        m_process.start();
        if (!m_process.waitForStarted(-1))
            throw Refusal(MissingReason());
    }
    ~Ghostscript() { Kill(); }
    Ghostscript(const Ghostscript &) = delete;
    Ghostscript &operator=(const Ghostscript &) = delete;

    // Whether it has ended, waiting for it up to `milliseconds`.
    bool Ended(int milliseconds = 0)
    {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(milliseconds)
            || m_process.state() == QProcess::NotRunning;
    }
    // Sends the signal that ends it, without waiting.
    void Signal()
    {
        if (m_process.state() != QProcess::NotRunning)
            m_process.kill();
    }
    // Ends it and waits until it has.
    void Kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(-1);
    }
    // What it has told so far.
    QByteArray Output() const
    {
        QFile log(m_log);
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    // Once it has ended: its output, or a Refusal when it failed or told of an error.
    QByteArray Result() const
    {
        const QByteArray output = Output();
        ThrowIfErrorTold(output);
        if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
            throw RefusalOf(output);
        return output;
    }

private:
    QProcess m_process;
    QString m_log;
};

// How long a page takes is not known in advance: the progress rises towards 900 at a pace set by
// a rough guess of `expectedSeconds`.
qint64 GuessedProgress(const QElapsedTimer &clock, double expectedSeconds)
{
    const double seconds = double(clock.elapsed()) / 1000;
    return qint64(900 * seconds / (seconds + expectedSeconds));
}

// One run of Ghostscript to its end: its output, or a Refusal (see
// Ghostscript::Result). A stop request kills it at once.
QByteArray RunGhostscript(const QStringList &arguments, const WorkFolder &folder,
                          const Progress &progress, double expectedSeconds)
{
    Ghostscript gs(arguments, folder, QStringLiteral("gs.txt"));
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        progress.Report(GuessedProgress(clock, expectedSeconds), 1000);
        if (progress.StopAsked()) {
            gs.Kill();
            throw Stopped();
        }
        if (gs.Ended(50))
            break;
    }
    return gs.Result();
}

// The file name as Ghostscript takes it: absolute, so that it can never read as an option.
QString PathArgument(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// The file on disk that Ghostscript reads: `path`, or the source's bytes copied into the work
// folder.
QString FileOnDisk(const Source &source, const QString &path, const WorkFolder &folder)
{
    if (!path.isEmpty())
        return PathArgument(path);
    const QString copy = folder.file(QStringLiteral("in"));
    QFile file(copy);
    if (!file.open(QIODevice::WriteOnly))
        throw Refusal(file.errorString());
    QByteArray block;
    for (qint64 at = 0; at < source.size(); at += block.size()) {
        block.resize(std::min<qint64>(4 * MB, source.size() - at));
        if (!source.ReadAt(at, block.data(), block.size()))
            throw Refusal(CutOffReason());
        if (file.write(block) != block.size())
            throw Refusal(file.errorString());
    }
    if (!file.flush())
        throw Refusal(file.errorString());
    return copy;
}

// The output file argument: Ghostscript reads % in an output name as the page number's place.
QString OutputArgument(const QString &file)
{
    QString name = file;
    name.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QStringLiteral("-sOutputFile=") + name;
}

// Ends every one of them at once, then waits for each.
void EndAll(std::initializer_list<Ghostscript *> runs)
{
    for (Ghostscript *gs : runs) {
        if (gs)
            gs->Signal();
    }
    for (Ghostscript *gs : runs) {
        if (gs)
            gs->Kill();
    }
}

// The separations' file in memory (an anonymous memory file) rather than in the work folder:
// Ghostscript writes it without a disk, and its plates are then read where they lie, with no copy
// (ReadGhostscriptPsdInPlace). Ghostscript opens it by the name its descriptor, inherited, has in
// /proc/self/fd; so does this process.
class MemoryFile
{
public:
    // The file, or null where the system has none such: the work folder's file is written then.
    static std::unique_ptr<MemoryFile> Make()
    {
        const int fd = ::memfd_create("inkcalc-plates", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        std::unique_ptr<MemoryFile> file(new MemoryFile(fd));
        if (!QFileInfo::exists(file->path()))
            return nullptr;
        return file;
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    int descriptor() const { return m_fd; }
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }
    qint64 size() const
    {
        struct stat status = {};
        return ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : 0;
    }

private:
    explicit MemoryFile(int fd)
        : m_fd(fd)
    { }

    int m_fd;
};

// The separations' header as far as its size: signature, version, reserved bytes, channels,
// height, width, depth and colour mode. Shorter while it is not written.
QByteArray PsdHead(const QString &psdFile)
{
    QFile file(psdFile);
    return file.open(QIODevice::ReadOnly) ? file.read(26) : QByteArray();
}

// The device whose plates are the page's, once the separations' header is written: the CMYK
// device's for the four process plates alone, the separations' for anything else (spot inks, or
// a header other than that device's, for its reader to refuse). False while it is not written.
bool DeviceOfPage(const QString &psdFile, PageDevice &device)
{
    const QByteArray head = PsdHead(psdFile);
    if (head.size() < 26)
        return false;
    const int channels = uchar(head[12]) << 8 | uchar(head[13]);
    device = head.startsWith("8BPS") && channels == 4 ? PageDevice::Cmyk : PageDevice::Separations;
    return true;
}

// The bytes of the planes a separations' header tells of (0 while it is not written; the largest
// qint64 beyond it).
qint64 PlanesBytes(const QByteArray &head)
{
    if (head.size() < 26)
        return 0;
    const auto number = [&head](int at, int bytes) {
        qint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | uchar(head[at + i]);
        return value;
    };
    qint64 points = 0;
    qint64 bytes = 0;
    if (qMulOverflow(number(14, 4), number(18, 4), &points)
        || qMulOverflow(points, number(12, 2), &bytes))
        return std::numeric_limits<qint64>::max();
    return bytes;
}

// A named pipe in the work folder for the CMYK device's stream. It is open for reading and
// writing, so that neither end waits for the other to open it; Ghostscript's end, not the pipe's,
// tells that the stream is complete. Large, so that Ghostscript seldom waits for it to be read.
class StreamPipe
{
public:
    // The pipe, or null where one cannot be made: the separations then give the page.
    static std::unique_ptr<StreamPipe> Make(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) != 0)
            return nullptr;
        const int fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        ::fcntl(fd, F_SETPIPE_SZ, int(MB));
        return std::unique_ptr<StreamPipe>(new StreamPipe(fd));
    }
    ~StreamPipe() { ::close(m_fd); }
    StreamPipe(const StreamPipe &) = delete;
    StreamPipe &operator=(const StreamPipe &) = delete;

    // Gives `stream` what the pipe holds now, a few megabytes at most; returns the bytes given.
    qint64 Read(PamStream &stream)
    {
        qint64 total = 0;
        while (total < 8 * MB) {
            const ssize_t count = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            stream.Take(m_buffer.data(), count);
            total += count;
        }
        return total;
    }
    // Waits up to `milliseconds` for bytes to read.
    void Wait(int milliseconds)
    {
        pollfd readable {m_fd, POLLIN, 0};
        ::poll(&readable, 1, milliseconds);
    }

private:
    explicit StreamPipe(int fd)
        : m_fd(fd)
        , m_buffer(size_t(MB))
    { }

    int m_fd;
    std::vector<char> m_buffer;
};

// The plates psdcmyk wrote for the page, or a Refusal. Spot inks come in
// Ghostscript's own order; they are put in the order of their names, as the plates of a page
// have always been.
// `memory`: the file is that memory file, read in place.
QList<Plate> ReadPlates(const QString &psdFile, const MemoryFile *memory, const PageRender &page,
                        const Progress &progress)
{
    QList<Plate> plates;
    if (memory) {
        // Ghostscript writes nothing for a page the file does not have.
        const qint64 size = memory->size();
        if (size == 0)
            throw Refusal(NoPageReason(page));
        plates = ReadGhostscriptPsdInPlace(memory->descriptor(), progress);
    } else {
        // Nor a file.
        if (!QFileInfo::exists(psdFile))
            throw Refusal(NoPageReason(page));
        std::unique_ptr<Source> source;
        try {
            source = OpenFileSource(psdFile);
        } catch (const FileError &) {
            throw Refusal(ReadErrorReason());
        }
        plates = ReadGhostscriptPsd(*source, progress);
    }
    std::stable_sort(plates.begin() + ProcessPlateNames.size(), plates.end(),
                     [](const Plate &a, const Plate &b) { return a.name < b.name; });
    return plates;
}

} // namespace

bool PageFormatOf(const QByteArray &head, PageFormat &format)
{
    if (head.startsWith("%PDF-")) {
        format = PageFormat::Pdf;
        return true;
    }
    if (head.startsWith("\xC5\xD0\xD3\xC6")) {
        format = PageFormat::Eps;
        return true;
    }
    if (head.startsWith("%!PS")) {
        const qsizetype end = head.indexOf('\n');
        format = head.left(end).contains("EPSF") ? PageFormat::Eps : PageFormat::PostScript;
        return true;
    }
    return false;
}

Decoded RenderPage(const Source &source, const QString &path, PageFormat format,
                   const PageRender &page, const Progress &progress)
{
    if (GhostscriptProgram().isEmpty())
        throw Refusal(MissingReason());
    const WorkFolder folder;
    const QString input = FileOnDisk(source, path, folder);
    QStringList options = {
        QStringLiteral("-dSAFER"),
        QStringLiteral("-dBATCH"),
        QStringLiteral("-dNOPAUSE"),
        // Not quiet: only then does Ghostscript tell of the damage it repaired.
        QStringLiteral("-r%1").arg(page.dpi),
        // Edges anti-aliased: 6-point text and hairlines at 600 dpi then hold within 1 % of the
        // ink a 2400 dpi rendering gives (without, black text was 1.1 % over and 0.1-point
        // hairlines 11 % under); rectangles on the grid of points keep their exact ink.
        QStringLiteral("-dTextAlphaBits=4"),
        QStringLiteral("-dGraphicsAlphaBits=4"),
        QStringLiteral("-dFirstPage=%1").arg(page.page),
        QStringLiteral("-dLastPage=%1").arg(page.page),
        // The trim box where the page has one, else its crop box, else its media box.
        QStringLiteral("-dUseTrimBox"),
        QStringLiteral("-dUseCropBox"),
        // CMYK values as the file gives them: an ICC-based CMYK colour is not converted.
        QStringLiteral("-dOverrideICC"),
        // A damaged PDF is refused, never measured in part.
        QStringLiteral("-dPDFSTOPONERROR"),
    };
    if (format == PageFormat::Eps)
        options << QStringLiteral("-dEPSCrop");

    // A PDF file tells by its names whether its pages may have spot inks: if they cannot, the
    // CMYK device alone renders the page; if a spot ink is named, the separations alone. Else,
    // and for PostScript and EPS, both race.
    PdfInks inks = PdfInks::Unknown;
    if (format == PageFormat::Pdf && source.size() <= MostPdfRead) {
        QByteArray bytes(qsizetype(source.size()), Qt::Uninitialized);
        if (source.ReadAt(0, bytes.data(), bytes.size()))
            inks = PdfSpotInks(bytes);
    }
    if (g_separationsOnly.load(std::memory_order_relaxed))
        inks = PdfInks::SpotNamed;
    // The four process inks alone, in the order of the points, into a pipe read as it fills.
    const QString pamFile = folder.file(QStringLiteral("p.pam"));
    std::unique_ptr<StreamPipe> pipe;
    if (inks != PdfInks::SpotNamed)
        pipe = StreamPipe::Make(pamFile);
    const bool cmykAlone = pipe && inks == PdfInks::None;
    // Every ink in one file, spot inks by name: the same plates, point for point, as one TIFF
    // file an ink (tiffsep), without the CMYK picture tiffsep writes besides, which took most of
    // the time. It seeks as it writes, so it cannot write into a pipe; it writes into memory
    // where it can (Ghostscript's run for an A4 page with a spot ink at 600 dpi, in alternate
    // runs: 0.68-0.71 s against 0.95-1.09 s into a file on disk), and the plates stay where it
    // wrote them.
    const std::unique_ptr<MemoryFile> memory
        = cmykAlone || g_separationsOnDisk.load(std::memory_order_relaxed) ? nullptr
                                                                           : MemoryFile::Make();
    const QString psdFile = memory ? memory->path() : folder.file(QStringLiteral("p.psd"));
    // Plates held in memory as Ghostscript writes them are told against the memory once their
    // size is written, before the planes.
    const qint64 budget = PictureMemoryBudget();
    bool sized = !memory;
    std::unique_ptr<Ghostscript> separations;
    if (!cmykAlone) {
        QStringList separationOptions = options;
        // It renders its bands on every core: the same points, measured on an A4 page with a
        // spot ink at 600 dpi in 1.07-1.16 s instead of 1.23-1.29 s (two cores). Racing, it
        // reads the page on one core as the CMYK device does on another; the bands are rendered
        // only after its header is written, when the race is decided and the loser ended.
        if (ThreadCount() > 1)
            separationOptions << QStringLiteral("-dNumRenderingThreads=%1").arg(ThreadCount());
        separations = std::make_unique<Ghostscript>(
            separationOptions
                + QStringList {QStringLiteral("-sDEVICE=psdcmyk"), OutputArgument(psdFile),
                               QStringLiteral("-f"), input},
            folder, QStringLiteral("psd.txt"), memory ? memory->descriptor() : -1);
    }
    std::unique_ptr<Ghostscript> cmyk;
    if (pipe)
        cmyk = std::make_unique<Ghostscript>(
            options
                + QStringList {QStringLiteral("-sDEVICE=pamcmyk32"), OutputArgument(pamFile),
                               QStringLiteral("-f"), input},
            folder, QStringLiteral("pam.txt"));

    PamStream stream;
    qint64 streamed = 0;
    PageDevice device = cmykAlone ? PageDevice::Cmyk : PageDevice::Separations;
    bool known = cmykAlone || !cmyk;
    const double scale = double(page.dpi) / 300;
    const double expectedSeconds = 1 + scale * scale;
    QElapsedTimer clock;
    clock.start();
    qint64 shown = 0;
    for (;;) {
        if (progress.StopAsked()) {
            EndAll({separations.get(), cmyk.get()});
            throw Stopped();
        }
        // Not read before the page is known to be the CMYK device's: until then the pipe, once
        // full, holds Ghostscript back from work that may be thrown away.
        if (known && cmyk)
            streamed += pipe->Read(stream);
        if (!known) {
            const bool ended = separations->Ended();
            known = DeviceOfPage(psdFile, device);
            // Ended without a page's plates: its own words tell why.
            if (!known && ended) {
                device = PageDevice::Separations;
                known = true;
            }
            if (known && device == PageDevice::Cmyk)
                separations->Kill();
            if (known && device == PageDevice::Separations) {
                cmyk.reset();
                pipe.reset();
            }
        }
        if (!sized && known && device == PageDevice::Separations) {
            const qint64 needed = PlanesBytes(PsdHead(psdFile));
            sized = needed > 0;
            if (needed > budget) {
                EndAll({separations.get(), cmyk.get()});
                throw Refusal(NoMemoryReason(needed, budget));
            }
        }
        qint64 done = GuessedProgress(clock, expectedSeconds);
        if (stream.height() > 0)
            done = std::max(done, 999 * stream.rows() / stream.height());
        shown = std::max(shown, done);
        progress.Report(shown, 1000);
        if (known && device == PageDevice::Separations && separations->Ended())
            break;
        if (known && device == PageDevice::Cmyk && cmyk->Ended()) {
            // What it wrote before it ended is all in the pipe.
            for (qint64 count = 1; count > 0; streamed += count)
                count = pipe->Read(stream);
            break;
        }
        if (known && cmyk)
            pipe->Wait(10);
        else
            separations->Ended(10);
    }

    Decoded decoded;
    if (device == PageDevice::Cmyk) {
        // The separations, ended early, told of any damage as the file was read.
        if (separations)
            ThrowIfErrorTold(separations->Output());
        cmyk->Result();
        // Ghostscript writes nothing for a page the file does not have.
        if (streamed == 0 && stream.height() == 0)
            throw Refusal(NoPageReason(page));
        decoded.spots = stream.Finish();
    } else {
        separations->Result();
        decoded.spots = ReadPlates(psdFile, memory.get(), page, progress.Part(int(shown), 1000));
    }
    g_lastDevice.store(device, std::memory_order_relaxed);
    const int dotsPerMeter = qRound(page.dpi / 0.0254);
    for (Plate &plate : decoded.spots) {
        plate.plane.setDotsPerMeterX(dotsPerMeter);
        plate.plane.setDotsPerMeterY(dotsPerMeter);
    }
    return decoded;
}

PageDevice LastPageDevice()
{
    return g_lastDevice.load(std::memory_order_relaxed);
}

void SetSeparationsOnly(bool only)
{
    g_separationsOnly.store(only, std::memory_order_relaxed);
}

void SetSeparationsOnDisk(bool onDisk)
{
    g_separationsOnDisk.store(onDisk, std::memory_order_relaxed);
}

} // namespace picture

using namespace picture;

bool IsPageFile(const QString &fileName)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    PageFormat format;
    return PageFormatOf(file.read(256), format);
}

namespace {

int CountPages(const QString &fileName, const Progress &progress)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        throw Refusal(QStringLiteral("файл не найден"));
    PageFormat format;
    if (!PageFormatOf(file.read(256), format))
        throw Refusal(UnsupportedReason());
    if (format == PageFormat::Eps)
        return 1;
    if (format == PageFormat::PostScript)
        return 0;
    const WorkFolder folder;
    // A PostScript program may open only what it is allowed to: the file, linked into the work
    // folder under a plain name, is let through by its folder.
    const QString link = folder.file(QStringLiteral("in"));
    if (!QFile::link(PathArgument(fileName), link))
        throw Refusal(ReadErrorReason());
    const QByteArray output
        = RunGhostscript({QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                          QStringLiteral("-dNOPAUSE"), QStringLiteral("-dQUIET"),
                          QStringLiteral("-dNODISPLAY"), QStringLiteral("-dPDFSTOPONERROR"),
                          QStringLiteral("--permit-file-read=") + folder.path() + QLatin1Char('/'),
                          QStringLiteral("-sFile=") + link, QStringLiteral("-c"),
                          QStringLiteral("File (r) file runpdfbegin pdfpagecount = quit")},
                         folder, progress, 1);
    progress.Finish();
    bool number = false;
    const int count = output.trimmed().split('\n').first().trimmed().toInt(&number);
    if (!number || count < 1)
        throw Refusal(GhostscriptReason(output));
    return count;
}

} // namespace

int PageCount(const QString &fileName, const Progress &progress)
{
    try {
        return CountPages(fileName, progress);
    } catch (const Refusal &refusal) {
        throw FileError(fileName, refusal.message());
    }
}
