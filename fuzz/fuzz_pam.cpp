// The reader of the PAM stream Ghostscript writes for a page's process plates, over arbitrary
// bytes given in pieces of a size the first byte chooses: plates or a FileError naming the file,
// never a crash, a hang or more memory than the budget; the same bytes give the same plates in
// pieces of any size, whatever the heap held before.

#include "failure.h"
#include "fuzzpictures.h"
#include "ghostscript.h"
#include "picturefile.h"
#include "picturesource.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

QList<Plate> Read(const QByteArray &stream, qsizetype piece)
{
    picture::PamStream reader;
    for (qsizetype at = 0; at < stream.size(); at += piece)
        reader.Take(stream.constData() + at, std::min(piece, stream.size() - at));
    return reader.Finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QList<Plate> plates;
    try {
        plates = Read(stream, piece);
    } catch (const picture::Refusal &error) {
        if (error.message().isEmpty())
            std::abort();
        // Whole at once, the stream is refused too.
        try {
            Read(stream, stream.size() + 1);
        } catch (const picture::Refusal &) {
            return 0;
        }
        std::abort();
    }
    if (plates.size() != 4)
        std::abort();
    fuzzing::CheckPlates(plates);
    fuzzing::CheckSamePlates(plates, Read(stream, stream.size() + 1));
    return 0;
}
