// Rendering a page into plates: an A4 page at 600 dpi, anti-aliased as the program renders it,
// with the four process inks only and with a spot ink besides, in PDF (whose names tell which
// device renders it) and in PostScript (where both devices race). Each is read into plates by the
// program (ReadLayerFileOnce), beside Ghostscript's own ink count of the same page with the same
// options (gs -sDEVICE=inkcov, the reference) and the program's reading through the separations
// device alone (as every page was read before), in the same run, one after another in turn,
// ROUNDS times: the wall time's minimum and median of each, their ratios to the reference's, and
// the processor time (user and system, of this process and its children; then of this process
// alone) of each's median run.
// The pages go to a folder of their own in the temporary folder (INKCALC_BENCH_DIR to choose
// another). Usage: bench_ghostscript [ROUNDS], 7 by default.

#include "benchutil.h"
#include "ghostscript.h"
#include "pdfbytes.h"
#include "picturefile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

struct Run
{
    double seconds = 0;
    double cpuSeconds = 0;
    double ownCpuSeconds = 0;
};

double Seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Processor time of this process, or of its children that have been waited for.
double CpuSeconds(int who)
{
    rusage usage = {};
    ::getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

Run Timed(const std::function<void()> &work)
{
    const double own = CpuSeconds(RUSAGE_SELF);
    const double children = CpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    work();
    const double ownAfter = CpuSeconds(RUSAGE_SELF);
    return {double(clock.nsecsElapsed()) / 1e9,
            ownAfter - own + CpuSeconds(RUSAGE_CHILDREN) - children, ownAfter - own};
}

// Ghostscript's ink count with the options the program renders with.
void Inkcov(const QString &path)
{
    QProcess gs;
    gs.setStandardOutputFile(QProcess::nullDevice());
    gs.setStandardErrorFile(QProcess::nullDevice());
    gs.start(QStandardPaths::findExecutable(QStringLiteral("gs")),
             {QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
              QStringLiteral("-r600"), QStringLiteral("-dTextAlphaBits=4"),
              QStringLiteral("-dGraphicsAlphaBits=4"), QStringLiteral("-dFirstPage=1"),
              QStringLiteral("-dLastPage=1"), QStringLiteral("-dUseTrimBox"),
              QStringLiteral("-dUseCropBox"), QStringLiteral("-dOverrideICC"),
              QStringLiteral("-dPDFSTOPONERROR"), QStringLiteral("-sDEVICE=inkcov"),
              QStringLiteral("-sOutputFile=/dev/null"), QStringLiteral("-f"), path});
    if (!gs.waitForFinished(-1) || gs.exitCode() != 0)
        qFatal("gs -sDEVICE=inkcov failed on %s", qPrintable(path));
}

qsizetype Read(const QString &path, bool separationsOnly, picture::PageDevice expected)
{
    picture::SetSeparationsOnly(separationsOnly);
    PictureReadOptions options;
    options.page.dpi = 600;
    const Layer layer = ReadLayerFileOnce(path, {}, options);
    picture::SetSeparationsOnly(false);
    if (layer.width() != 4958 || layer.height() != 7017 || picture::LastPageDevice() != expected)
        qFatal("unexpected layer of %s", qPrintable(path));
    return layer.plates().size();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double LoadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void Measure(const QString &name, const QString &path, bool spot, int rounds)
{
    struct Contender
    {
        const char *name;
        std::function<void()> work;
        std::vector<Run> runs;
    };
    const picture::PageDevice device
        = spot ? picture::PageDevice::Separations : picture::PageDevice::Cmyk;
    std::vector<Contender> contenders = {
        {"gs inkcov (reference)", [&] { Inkcov(path); }, {}},
        {"program", [&] { Read(path, false, device); }, {}},
        {"separations alone", [&] { Read(path, true, picture::PageDevice::Separations); }, {}},
    };
    std::printf("%s: %lld plates; load average %.2f\n", qPrintable(name),
                qlonglong(Read(path, false, device)), LoadAverage());
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with another contender, so that none always follows the same one.
        for (size_t i = 0; i < contenders.size(); ++i) {
            Contender &contender = contenders[(i + size_t(round)) % contenders.size()];
            contender.runs.push_back(Timed(contender.work));
        }
    }
    std::vector<double> reference;
    for (const Run &run : contenders.front().runs)
        reference.push_back(run.seconds);
    const double referenceMin = *std::min_element(reference.begin(), reference.end());
    const double referenceMedian = Median(reference);
    for (const Contender &contender : contenders) {
        std::vector<double> seconds;
        for (const Run &run : contender.runs)
            seconds.push_back(run.seconds);
        const double median = Median(seconds);
        // The processor time of the run nearest the median.
        const Run &typical = *std::min_element(
            contender.runs.begin(), contender.runs.end(), [median](const Run &a, const Run &b) {
                return std::abs(a.seconds - median) < std::abs(b.seconds - median);
            });
        const double least = *std::min_element(seconds.begin(), seconds.end());
        std::printf(
            "  %-22s min %.3f s (%.2f x)  median %.3f s (%.2f x)  cpu %.3f s (own %.3f s)\n",
            contender.name, least, least / referenceMin, median, median / referenceMedian,
            typical.cpuSeconds, typical.ownCpuSeconds);
    }
    std::printf("  load average after: %.2f\n", LoadAverage());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) {
        std::fprintf(stderr, "Ghostscript (gs) is not installed\n");
        return 1;
    }
    QTemporaryDir dir(bench::Dir() + QStringLiteral("/bench-gs-XXXXXX"));
    if (!dir.isValid())
        qFatal("cannot make a folder in %s", qPrintable(bench::Dir()));
    struct Page
    {
        const char *name;
        const char *file;
        QByteArray bytes;
        bool spot;
    };
    const Page pages[] = {
        {"PDF, process inks only", "a4-cmyk.pdf", pdf::A4Page(false), false},
        {"PDF with the spot ink Gold", "a4-spot.pdf", pdf::A4Page(true), true},
        {"PostScript, process inks only", "a4-cmyk.ps", pdf::A4PostScript(false), false},
        {"PostScript with the spot ink Gold", "a4-spot.ps", pdf::A4PostScript(true), true},
    };
    std::printf("A4 at 600 dpi, anti-aliased, %d rounds, wall time in seconds\n", rounds);
    for (const Page &page : pages) {
        const QString path = dir.filePath(QLatin1String(page.file));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(page.bytes) != page.bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        Measure(QLatin1String(page.name), path, page.spot, rounds);
    }
    return 0;
}
