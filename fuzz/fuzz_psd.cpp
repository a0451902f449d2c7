// The reader of the PSD files Ghostscript writes for a page's plates, over arbitrary bytes: plates
// or a FileError naming the file, never a crash, a hang or more memory than the budget; the same
// bytes give the same plates, whatever the heap held before.

#include "failure.h"
#include "ghostscript.h"
#include "picturefile.h"
#include "picturesource.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Keeps the litter below from being optimised away.
char *volatile LitterSink = nullptr;

QList<Plate> Read(const QByteArray &bytes, const QString &name)
{
    return picture::ReadGhostscriptPsd(picture::MemorySource(bytes), name, Progress());
}

} // namespace

extern "C" const char *__asan_default_options()
{
    return "max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    // Plates of up to four megabytes in all, as the picture target's.
    SetPictureMemoryBudget(qint64(4) * 1024 * 1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString name = QStringLiteral("page.psd");
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<Plate> plates;
    try {
        plates = Read(bytes, name);
    } catch (const FileError &error) {
        if (!error.message().contains(name))
            std::abort();
        return 0;
    }
    if (plates.size() < 4)
        std::abort();
    for (const Plate &plate : plates) {
        if (plate.plane.isNull() || plate.plane.size() != plates.first().plane.size()
            || plate.plane.format() != QImage::Format_Grayscale8 || plate.name.isEmpty())
            std::abort();
        const std::unique_ptr<char[]> litter(new char[size_t(plate.plane.sizeInBytes()) + 64]);
        std::memset(litter.get(), 0x5A, size_t(plate.plane.sizeInBytes()) + 64);
        LitterSink = litter.get();
    }
    const QList<Plate> again = Read(bytes, name);
    if (again.size() != plates.size())
        std::abort();
    for (qsizetype i = 0; i < plates.size(); ++i) {
        if (again[i].name != plates[i].name || again[i].plane != plates[i].plane)
            std::abort();
    }
    return 0;
}
