#pragma once

// What the fuzz targets of the picture and plate readers share: their set-up, and the checks of
// the plates a reader gives. Included once by each target.

#include "layer.h"
#include "picturefile.h"

#include <QCoreApplication>
#include <QList>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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

namespace fuzzing {

// Keeps the litter below from being optimised away.
inline char *volatile LitterSink = nullptr;

// Plates as a reader of Ghostscript's output gives them: named, 8-bit, all of one size. The
// heap is then littered where they lay, so that a second read finds other bytes there.
inline void CheckPlates(const QList<Plate> &plates)
{
    for (const Plate &plate : plates) {
        if (plate.plane.isNull() || plate.plane.size() != plates.first().plane.size()
            || plate.plane.format() != QImage::Format_Grayscale8 || plate.name.isEmpty())
            std::abort();
        const std::unique_ptr<char[]> litter(new char[size_t(plate.plane.sizeInBytes()) + 64]);
        std::memset(litter.get(), 0x5A, size_t(plate.plane.sizeInBytes()) + 64);
        LitterSink = litter.get();
    }
}

// The same bytes read again give the same plates.
inline void CheckSamePlates(const QList<Plate> &plates, const QList<Plate> &again)
{
    if (again.size() != plates.size())
        std::abort();
    for (qsizetype i = 0; i < plates.size(); ++i) {
        if (again[i].name != plates[i].name || again[i].plane != plates[i].plane)
            std::abort();
    }
}

} // namespace fuzzing
