#include "ghostscript.h"

#include "failure.h"
#include "picturefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

constexpr qint64 MB = 1024 * 1024;

QString MissingReason()
{
    return QStringLiteral("для файлов PDF, PostScript и EPS нужна программа Ghostscript "
                          "(пакет ghostscript)");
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
    explicit WorkFolder(const QString &fileName)
        : m_dir(QDir::tempPath() + QStringLiteral("/inkcalc-gs-XXXXXX"))
    {
        // mkdtemp: the folder is the user's alone (0700).
        if (!m_dir.isValid())
            throw FileError(
                fileName,
                QStringLiteral("не удалось создать временную папку (%1)").arg(m_dir.errorString()));
    }
    // Absolute, as Ghostscript runs in it.
    QString path() const { return QFileInfo(m_dir.path()).absoluteFilePath(); }
    QString file(const QString &name) const { return path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir m_dir;
};

// One run of Ghostscript to its end: its output (stdout and stderr together) or a FileError
// naming `fileName`. Ghostscript repairs some damage, tells of it and ends well: a run whose
// output tells of an error is refused, so that a damaged file is never measured in part. Its
// warnings (an ICC profile it cannot use, the alternate colour space taken) are not errors. The
// child has an address-space limit of the picture memory budget and a margin, so that a page
// too large ends Ghostscript, not the machine. A stop request kills it at once.
QByteArray RunGhostscript(const QStringList &arguments, const QString &workFolder,
                          const QString &fileName, const Progress &progress, double expectedSeconds)
{
    const QString program = GhostscriptProgram();
    if (program.isEmpty())
        throw FileError(fileName, MissingReason());
    QProcess gs;
    gs.setProgram(program);
    gs.setArguments(arguments);
    gs.setWorkingDirectory(workFolder);
    gs.setProcessChannelMode(QProcess::MergedChannels);
    // Options from the environment would change what the page gives.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GS_OPTIONS"));
    gs.setProcessEnvironment(environment);
    const rlim_t limit = rlim_t(std::max<qint64>(1024 * MB, PictureMemoryBudget() + 512 * MB));
    gs.setChildProcessModifier([limit] {
        const rlimit memory {limit, limit};
        ::setrlimit(RLIMIT_AS, &memory);
    });
    gs.start(QIODevice::ReadOnly);
    if (!gs.waitForStarted(-1))
        throw FileError(fileName, MissingReason());
    // How long a page takes is not known in advance: the progress rises towards its end at a
    // pace set by a rough guess.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const double seconds = double(clock.elapsed()) / 1000;
        progress.Report(qint64(1000 * seconds / (seconds + expectedSeconds)), 1000);
        if (progress.StopAsked()) {
            gs.kill();
            gs.waitForFinished(-1);
            throw Stopped();
        }
        if (gs.waitForFinished(50) || gs.state() == QProcess::NotRunning)
            break;
    }
    const QByteArray output = gs.readAll();
    if (gs.exitStatus() != QProcess::NormalExit || gs.exitCode() != 0 || output.contains("Error")
        || output.contains("errors were encountered")) {
        if (output.contains("VMerror") || output.contains("out of memory"))
            throw FileError(fileName, NoMemoryReason());
        throw FileError(fileName, GhostscriptReason(output));
    }
    return output;
}

// The file name as Ghostscript takes it: absolute, so that it can never read as an option.
QString PathArgument(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// The file on disk that Ghostscript reads: `path`, or the source's bytes copied into the work
// folder.
QString FileOnDisk(const Source &source, const QString &path, const WorkFolder &folder,
                   const QString &fileName)
{
    if (!path.isEmpty())
        return PathArgument(path);
    const QString copy = folder.file(QStringLiteral("in"));
    QFile file(copy);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(fileName, file.errorString());
    QByteArray block;
    for (qint64 at = 0; at < source.size(); at += block.size()) {
        block.resize(std::min<qint64>(4 * MB, source.size() - at));
        if (!source.ReadAt(at, block.data(), block.size()))
            throw FileError(fileName, CutOffReason());
        if (file.write(block) != block.size())
            throw FileError(fileName, file.errorString());
    }
    if (!file.flush())
        throw FileError(fileName, file.errorString());
    return copy;
}

// The plates psdcmyk wrote for the page, or FileError naming `fileName`. Spot inks come in
// Ghostscript's own order; they are put in the order of their names, as the plates of a page
// have always been.
QList<Plate> ReadPlates(const QString &psdFile, const QString &fileName, const PageRender &page,
                        const Progress &progress)
{
    // Ghostscript writes no file for a page the file does not have.
    if (!QFileInfo::exists(psdFile))
        throw FileError(fileName, QStringLiteral("в файле нет страницы %1").arg(page.page));
    std::unique_ptr<Source> source;
    try {
        source = OpenFileSource(psdFile);
    } catch (const FileError &) {
        throw FileError(fileName, ReadErrorReason());
    }
    QList<Plate> plates = ReadGhostscriptPsd(*source, fileName, progress);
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

Decoded RenderPage(const Source &source, const QString &path, const QString &fileName,
                   PageFormat format, const PageRender &page, const Progress &progress)
{
    if (GhostscriptProgram().isEmpty())
        throw FileError(fileName, MissingReason());
    const WorkFolder folder(fileName);
    const QString input = FileOnDisk(source, path, folder, fileName);
    // Ghostscript reads % in an output name as the page number's place.
    const QString psdFile = folder.file(QStringLiteral("p.psd"));
    QString output = psdFile;
    output.replace(QLatin1Char('%'), QStringLiteral("%%"));
    QStringList arguments = {
        QStringLiteral("-dSAFER"),
        QStringLiteral("-dBATCH"),
        QStringLiteral("-dNOPAUSE"),
        // Not quiet: only then does Ghostscript tell of the damage it repaired.
        // Every ink in one file, spot inks by name: the same plates, point for point, as one
        // TIFF file an ink (tiffsep), without the CMYK picture tiffsep writes besides, which
        // took most of the time. It seeks as it writes, so it cannot write into a pipe.
        QStringLiteral("-sDEVICE=psdcmyk"),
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
        QStringLiteral("-sOutputFile=") + output,
    };
    if (format == PageFormat::Eps)
        arguments << QStringLiteral("-dEPSCrop");
    arguments << QStringLiteral("-f") << input;
    const double scale = double(page.dpi) / 300;
    // Ghostscript's run is most of the progress; reading its plates is the rest.
    RunGhostscript(arguments, folder.path(), fileName, progress.Part(0, 900), 1 + scale * scale);
    Decoded decoded;
    decoded.spots = ReadPlates(psdFile, fileName, page, progress.Part(900, 1000));
    const int dotsPerMeter = qRound(page.dpi / 0.0254);
    for (Plate &plate : decoded.spots) {
        plate.plane.setDotsPerMeterX(dotsPerMeter);
        plate.plane.setDotsPerMeterY(dotsPerMeter);
    }
    return decoded;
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

int PageCount(const QString &fileName, const Progress &progress)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        throw FileError(fileName, QStringLiteral("файл не найден"));
    PageFormat format;
    if (!PageFormatOf(file.read(256), format))
        throw FileError(fileName, UnsupportedReason());
    if (format == PageFormat::Eps)
        return 1;
    if (format == PageFormat::PostScript)
        return 0;
    const WorkFolder folder(fileName);
    // A PostScript program may open only what it is allowed to: the file, linked into the work
    // folder under a plain name, is let through by its folder.
    const QString link = folder.file(QStringLiteral("in"));
    if (!QFile::link(PathArgument(fileName), link))
        throw FileError(fileName, ReadErrorReason());
    const QByteArray output
        = RunGhostscript({QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                          QStringLiteral("-dNOPAUSE"), QStringLiteral("-dQUIET"),
                          QStringLiteral("-dNODISPLAY"), QStringLiteral("-dPDFSTOPONERROR"),
                          QStringLiteral("--permit-file-read=") + folder.path() + QLatin1Char('/'),
                          QStringLiteral("-sFile=") + link, QStringLiteral("-c"),
                          QStringLiteral("File (r) file runpdfbegin pdfpagecount = quit")},
                         folder.path(), fileName, progress, 1);
    progress.Finish();
    bool number = false;
    const int count = output.trimmed().split('\n').first().trimmed().toInt(&number);
    if (!number || count < 1)
        throw FileError(fileName, GhostscriptReason(output));
    return count;
}
