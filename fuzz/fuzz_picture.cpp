// Picture loading and the coverage scan over arbitrary bytes: the loader gives a picture or a
// FileError naming the file, never a crash, a hang or gigabytes of memory, and every channel of a
// loaded picture covers between 0 and 1 of it, the progress display going 0..100 in order.
#include "coverage.h"
#include "failure.h"
#include "math1.h"
#include "picturefile.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Qt's image plugins (GIF, JPEG, ICO) are found through the application object.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString name = QStringLiteral("fuzz.bmp");
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QImage picture;
    try {
        picture = ReadPictureData(bytes, name);
    } catch (const FileError &error) {
        if (!error.message().contains(name))
            std::abort();
        return 0;
    }
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        std::abort();

    for (const QString &channel : ChannelNames) {
        int last = 0;
        const double coverage = MeasureCoverage(channel, picture, [&last](int position) {
            if (position < last || position > 100)
                std::abort();
            last = position;
        });
        if (!(coverage >= 0 && coverage <= 1))
            std::abort();
    }
    return 0;
}
