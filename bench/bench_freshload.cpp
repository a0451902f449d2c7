// One load in a fresh process, as a person opening a layer meets it: cold memory, every page of
// the picture new to the process. `bench_freshload make DIR` writes the layers (12000 x 9000,
// JPEG of quality 90 and PNG, through Qt's writers); `bench_freshload load FILE` loads one and
// prints its wall, user and system seconds: the system time is mostly the kernel finding and
// zeroing the picture's new pages. bench/freshload.sh runs each several times.

#include "picturefile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace {

double Seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

QImage Layer()
{
    // Soft shapes and flat ground, as a prepress layer: neither noise nor one colour.
    QImage picture(12000, 9000, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        uchar *row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            const bool ground = ((x / 397) + (y / 389)) % 3 == 0;
            row[3 * x] = ground ? 255 : uchar((x / 7 + y / 11) % 256);
            row[3 * x + 1] = ground ? 255 : uchar((x / 13 + y / 5) % 256);
            row[3 * x + 2] = ground ? 255 : uchar((x * y / 4099) % 256);
        }
    }
    return picture;
}

int Make(const QString &dir)
{
    const QImage picture = Layer();
    for (const char *format : {"jpg", "png"}) {
        QImageWriter writer(dir + QStringLiteral("/layer.") + QLatin1String(format));
        writer.setQuality(90);
        if (!writer.write(picture)) {
            std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}

int Load(const QString &file)
{
    QElapsedTimer wall;
    wall.start();
    const QImage picture = ReadPictureFile(file);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s wall %.3f user %.3f sys %.3f\n", qPrintable(file), seconds,
                Seconds(usage.ru_utime), Seconds(usage.ru_stime));
    return picture.isNull() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("make"))
        return Make(args[2]);
    if (args.size() >= 3 && args[1] == QLatin1String("load"))
        return Load(args[2]);
    std::fprintf(stderr, "usage: bench_freshload make DIR | load FILE\n");
    return 2;
}
