// The reader of the PSD files Ghostscript writes for a page's plates, over arbitrary bytes: plates
// or a FileError naming the file, never a crash, a hang or more memory than the budget; the same
// bytes give the same plates, whatever the heap held before.

#include "failure.h"
#include "fuzzpictures.h"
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

QList<Plate> Read(const QByteArray &bytes)
{
    return picture::ReadGhostscriptPsd(picture::MemorySource(bytes), Progress());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<Plate> plates;
    try {
        plates = Read(bytes);
    } catch (const picture::Refusal &error) {
        if (error.message().isEmpty())
            std::abort();
        return 0;
    }
    if (plates.size() < 4)
        std::abort();
    fuzzing::CheckPlates(plates);
    fuzzing::CheckSamePlates(plates, Read(bytes));
    return 0;
}
