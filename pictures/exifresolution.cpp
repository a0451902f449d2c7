/*
 * Walks the TIFF structure inside an EXIF block, from the byte order mark through the first
 * directory's 12-byte entries, and scales the two resolutions found there. Offsets count from the
 * TIFF header, not from the block's start. Multi-byte reads go through bounds-checked lambdas that
 * return nothing past the end, so a cut-off block cannot cause a read outside it.
 */
#include "exifresolution.h"

#include <cstdint>

namespace picture {

std::optional<std::pair<double, double>> ExifDotsPerMetre(const QByteArray &block)
{
    if (!block.startsWith(QByteArrayView("Exif\0\0", 6)))
        return std::nullopt;
    const QByteArray tiff = block.mid(6);
    const qint64 size = tiff.size();
    if (size < 8)
        return std::nullopt;
    const bool little = tiff.startsWith("II");
    if (!little && !tiff.startsWith("MM"))
        return std::nullopt;
    const auto byte = [&](qint64 at) { return std::uint32_t(std::uint8_t(tiff[at])); };
    const auto u16 = [&](qint64 at) -> std::optional<std::uint32_t> {
        if (at < 0 || at + 2 > size)
            return std::nullopt;
        return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
    };
    const auto u32 = [&](qint64 at) -> std::optional<std::uint32_t> {
        // The byte order decides which half comes first: little-endian 48 00 00 00 gives high 0
        // and low 0x48, so 72.
        const auto high = u16(little ? at + 2 : at), low = u16(little ? at : at + 2);
        if (!high || !low)
            return std::nullopt;
        return *high << 16 | *low;
    };
    const auto directory = u32(4);
    const auto entries = directory ? u16(*directory) : std::nullopt;
    if (!entries)
        return std::nullopt;
    std::optional<double> x, y;
    std::uint32_t unit = 2; // inch
    for (std::uint32_t i = 0; i < *entries; ++i) {
        // Widened to 64 bits before adding, so a huge directory offset fails the bounds check
        // instead of wrapping round.
        const qint64 entry = qint64(*directory) + 2 + 12 * qint64(i);
        const auto tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4);
        if (!tag || !type || !count)
            break;
        if ((*tag == 0x011A || *tag == 0x011B) && *type == 5 && *count == 1) { // RATIONAL
            // A rational takes eight bytes, too many for the entry's four-byte value field, which
            // therefore holds its offset.
            const auto at = u32(entry + 8);
            const auto numerator = at ? u32(*at) : std::nullopt;
            const auto denominator = at ? u32(*at + 4) : std::nullopt;
            if (numerator && denominator && *denominator != 0)
                (*tag == 0x011A ? x : y) = double(*numerator) / *denominator;
        } else if (*tag == 0x0128 && *type == 3 && *count == 1) { // SHORT
            if (const auto value = u16(entry + 8))
                unit = *value;
        }
    }
    // 72 dots per inch become about 2834.6 per metre; a unit other than 2 or 3 gives 0 and so no
    // result.
    const double perMetre = unit == 2 ? 1 / 0.0254 : unit == 3 ? 100 : 0;
    if (!x || !y || perMetre == 0)
        return std::nullopt;
    const double xPerMetre = *x * perMetre, yPerMetre = *y * perMetre;
    if (xPerMetre < 1 || yPerMetre < 1 || xPerMetre >= 1e9 || yPerMetre >= 1e9)
        return std::nullopt;
    return std::make_pair(xPerMetre, yPerMetre);
}

} // namespace picture
