// Picture loading and the coverage scan over arbitrary bytes: the loader gives a picture or a
// FileError naming the file, never a crash, a hang or gigabytes of memory; the same bytes give
// the same picture whatever the heap held before (AddressSanitizer does not see reads of
// uninitialised memory, this comparison does); and every channel of a loaded picture covers
// between 0 and 1 of it, the progress display going 0..100 in order, one read of all channels
// giving what a scan of one gives.
#include "coverage.h"
#include "failure.h"
#include "math1.h"
#include "picturefile.h"

#include <QByteArray>
#include <QCoreApplication>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// Keeps the litter below from being optimised away.
char *volatile LitterSink = nullptr;

// AddressSanitizer fills new memory with one fixed byte, which would hide pixels left unset: the
// same byte in both loads. Without it, new memory holds what earlier inputs left there.
extern "C" const char *__asan_default_options()
{
    return "max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    // Pictures of up to four megapixels at one byte a point, one at four: every input decodes
    // and measures in well under a second, and a larger claim takes the refusal path before
    // anything is allocated, as a claim beyond the machine's memory does.
    SetPictureMemoryBudget(qint64(4) * 1024 * 1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString name = QStringLiteral("fuzz.bmp");
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const PictureReadOptions options;
    QImage picture;
    try {
        picture = ReadPictureData(bytes, name, nullptr, options);
    } catch (const FileError &error) {
        if (!error.message().contains(name))
            std::abort();
        return 0;
    }
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        std::abort();

    // Memory freed with a pattern in it, which a second load would take up if it left pixels
    // unset.
    for (const std::size_t length : {std::size_t(1) << 12, std::size_t(picture.sizeInBytes())}) {
        const std::unique_ptr<char[]> litter(new char[length + 64]);
        std::memset(litter.get(), 0x5A + int(length % 7), length + 64);
        LitterSink = litter.get();
    }
    if (ReadPictureData(bytes, name, nullptr, options) != picture)
        std::abort();

    // Every channel in one read, and one of them, chosen by the input, scanned alone: the same
    // number.
    int last = 0;
    const std::array<double, ChannelCount> shares = MeasureChannels(picture, [&last](int position) {
        if (position < last || position > 100)
            std::abort();
        last = position;
    });
    for (const double share : shares) {
        if (!(share >= 0 && share <= 1))
            std::abort();
    }
    const int channel = int(size % ChannelCount);
    if (MeasureCoverage(ChannelNames[channel], picture) != shares[channel])
        std::abort();
    return 0;
}
