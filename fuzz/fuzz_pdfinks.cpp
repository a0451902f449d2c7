// What a PDF file's bytes tell of its spot inks, over arbitrary bytes: an answer, never a crash,
// a hang or memory beyond its buffers (inflating is bounded); the same bytes give the same answer.

#include "ghostscript.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray pdf(reinterpret_cast<const char *>(data), qsizetype(size));
    const picture::PdfInks inks = picture::PdfSpotInks(pdf);
    if (picture::PdfSpotInks(pdf) != inks)
        std::abort();
    // A name of a spot ink's colour space added at the end is found, whatever came before.
    if (picture::PdfSpotInks(pdf + "\n/DeviceN") != picture::PdfInks::SpotNamed)
        std::abort();
    return 0;
}
