// Picture loading and the coverage scan over arbitrary bytes: the loader gives a picture or a
// FileError naming the file, never a crash, a hang or gigabytes of memory; the same bytes give
// the same picture whatever the heap held before (AddressSanitizer does not see reads of
// uninitialised memory, this comparison does); and every channel of a loaded picture covers
// between 0 and 1 of it, the progress display going 0..100 in order, one read of all channels
// giving what a scan of one gives.
#include "coverage.h"
#include "layercoverage.h"
#include "failure.h"
#include "fuzzpictures.h"
#include "math1.h"
#include "picturefile.h"

#include <QByteArray>
#include <QCoreApplication>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool SamePlates(const Layer &a, const Layer &b)
{
    if (a.plates().size() != b.plates().size())
        return false;
    for (qsizetype i = 0; i < a.plates().size(); ++i) {
        const Plate &x = a.plates()[i];
        const Plate &y = b.plates()[i];
        if (x.name != y.name || x.component != y.component || x.plane != y.plane)
            return false;
    }
    return true;
}

// A layer of plates: each plate, and the points that any plate inks, cover between 0 and 1 of
// it; the same bytes give the same plates.
int CheckPlates(const QByteArray &bytes, const QString &name, const Layer &layer)
{
    for (const Plate &plate : layer.plates()) {
        if (plate.plane.size() != layer.size() || plate.name.isEmpty())
            std::abort();
    }
    for (const Plate &plate : layer.plates()) {
        const std::unique_ptr<char[]> litter(new char[size_t(plate.plane.sizeInBytes()) + 64]);
        std::memset(litter.get(), 0x5A, size_t(plate.plane.sizeInBytes()) + 64);
        fuzzing::LitterSink = litter.get();
    }
    if (!SamePlates(ReadLayerData(bytes, name), layer))
        std::abort();
    for (qsizetype i = 0; i < layer.plates().size(); ++i) {
        const double share = MeasureLayer(layer, {MeasureTarget::Kind::Plate, int(i)});
        if (!(share >= 0 && share <= 1))
            std::abort();
    }
    const double any = MeasureLayer(layer, {MeasureTarget::Kind::AnyPlate, 0});
    if (!(any >= 0 && any <= 1))
        std::abort();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString name = QStringLiteral("fuzz.bmp");
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // Pages of PDF, PostScript and EPS are rendered by another program, not decoded here.
    if (size > 0 && (data[0] == '%' || data[0] == 0xC5))
        return 0;
    const PictureReadOptions options;
    Layer layer;
    try {
        layer = ReadLayerData(bytes, name, {}, options);
    } catch (const FileError &error) {
        if (!error.message().contains(name))
            std::abort();
        return 0;
    }
    if (layer.isNull() || layer.width() <= 0 || layer.height() <= 0)
        std::abort();
    if (layer.hasPlates() && layer.cmykPicture().isNull())
        return CheckPlates(bytes, name, layer);
    const QImage picture = layer.hasPlates() ? layer.cmykPicture() : layer.picture();

    // Memory freed with a pattern in it, which a second load would take up if it left pixels
    // unset.
    for (const std::size_t length : {std::size_t(1) << 12, std::size_t(picture.sizeInBytes())}) {
        const std::unique_ptr<char[]> litter(new char[length + 64]);
        std::memset(litter.get(), 0x5A + int(length % 7), length + 64);
        fuzzing::LitterSink = litter.get();
    }
    if (ReadPictureData(bytes, name, {}, options) != picture)
        std::abort();

    // Every channel in one read, and one of them, chosen by the input, scanned alone: the same
    // number.
    int last = 0;
    const std::array<double, ChannelCount> shares
        = MeasureChannels(picture, Progress([&last](qint64 done, qint64 total) {
                              const int position = ProgressPosition(done, total);
                              if (position < last || position > 100)
                                  std::abort();
                              last = position;
                          }));
    for (const double share : shares) {
        if (!(share >= 0 && share <= 1))
            std::abort();
    }
    const int channel = int(size % ChannelCount);
    if (MeasureCoverage(Channel(channel), picture) != shares[channel])
        std::abort();
    return 0;
}
