// The reader of the PSD files Ghostscript writes for a page's plates, over arbitrary bytes: plates
// or a FileError naming the file, never a crash, a hang or more memory than the budget; the same
// bytes give the same plates, whatever the heap held before, and read in place from a file in
// memory, the same plates or a refusal as well.

#include "failure.h"
#include "fuzzpictures.h"
#include "ghostscript.h"
#include "picturefile.h"
#include "picturesource.h"

#include <QByteArray>
#include <QCoreApplication>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

QList<Plate> Read(const QByteArray &bytes)
{
    return picture::ReadGhostscriptPsd(picture::MemorySource(bytes), Progress());
}

// Read in place from a file in memory holding `bytes`, closed once read: the plates keep it.
QList<Plate> ReadInPlace(const QByteArray &bytes)
{
    const int file = ::memfd_create("fuzz-psd", MFD_CLOEXEC);
    if (file < 0 || ::write(file, bytes.constData(), size_t(bytes.size())) != bytes.size())
        std::abort();
    struct Closer
    {
        int file;
        ~Closer() { ::close(file); }
    } closer {file};
    return picture::ReadGhostscriptPsdInPlace(file, Progress());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<Plate> inPlace;
    bool inPlaceRefused = false;
    try {
        inPlace = ReadInPlace(bytes);
    } catch (const picture::Refusal &error) {
        if (error.message().isEmpty())
            std::abort();
        inPlaceRefused = true;
    }
    QList<Plate> plates;
    try {
        plates = Read(bytes);
    } catch (const picture::Refusal &error) {
        if (error.message().isEmpty() || !inPlaceRefused)
            std::abort();
        return 0;
    }
    if (inPlaceRefused)
        std::abort();
    fuzzing::CheckSamePlates(plates, inPlace);
    if (plates.size() < 4)
        std::abort();
    fuzzing::CheckPlates(plates);
    fuzzing::CheckSamePlates(plates, Read(bytes));
    return 0;
}
