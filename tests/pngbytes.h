#pragma once

// PNG files written through libpng's own writer, so the tests of picture loading do not lean on
// Qt or on the reader under test.

#include <QByteArray>
#include <QRgb>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

struct PngLayout
{
    int width = 37; // odd, and not a multiple of the interlace's 8
    int height = 19;
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk: palette alphas, or a key of the sample `key`
    quint32 key = 0;
    bool text = false; // a tEXt chunk before the pixels
    bool white = false; // every point white
    bool noise = false; // samples that do not compress
};

inline int Channels(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

inline int PaletteEntries(const PngLayout &layout)
{
    return std::min(1 << layout.depth, 200); // 8-bit files use fewer entries than they could
}

inline QRgb PaletteColour(int index)
{
    return qRgb((index * 53) % 256, 255 - index, (index * 7) % 256);
}

// The sample written for channel `c` of point (x, y): every value of small depths occurs, and
// 16-bit values use their low bytes too. Alpha runs through 0.
inline quint32 Sample(const PngLayout &layout, int x, int y, int c)
{
    const quint32 max = (1u << layout.depth) - 1;
    if (layout.white)
        return max;
    if (layout.noise) {
        quint32 h = quint32(x) * 0x9E3779B1u ^ quint32(y) * 0x85EBCA77u ^ quint32(c) * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 13;
        return h & max;
    }
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
        return quint32(x + 3 * y) % quint32(PaletteEntries(layout));
    return (quint32(x) * 4099 + quint32(y) * 7919 + quint32(c) * 1237 + quint32(x * y)) & max;
}

inline void AppendPngBytes(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

inline void Flush(png_structp) { }

// libpng's writer; false when it failed. Nothing here has a destructor for a jump to skip.
inline bool WriteRows(png_structp png, png_infop info, const PngLayout &layout, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(layout.width), png_uint_32(layout.height), layout.depth,
                 layout.colourType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    png_byte alphas[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = {png_byte(qRed(PaletteColour(i))), png_byte(qGreen(PaletteColour(i))),
                      png_byte(qBlue(PaletteColour(i)))};
        alphas[i] = png_byte(i % 3 == 0 ? 0 : 128);
    }
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, PaletteEntries(layout));
    if (layout.transparency) {
        png_color_16 key {};
        key.gray = key.red = key.green = key.blue = png_uint_16(layout.key);
        png_set_tRNS(png, info, alphas, PaletteEntries(layout), &key);
    }
    png_text text {};
    char keyword[] = "Comment", words[] = "a layer";
    if (layout.text) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = keyword;
        text.text = words;
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

inline QByteArray WritePng(const PngLayout &layout)
{
    const int channels = Channels(layout.colourType);
    const size_t rowBytes = (size_t(layout.width) * channels * layout.depth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(size_t(layout.height),
                                            std::vector<png_byte>(rowBytes, 0));
    std::vector<png_bytep> rowPointers;
    for (int y = 0; y < layout.height; ++y) {
        png_bytep row = rows[size_t(y)].data();
        rowPointers.push_back(row);
        for (int x = 0; x < layout.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const quint32 v = Sample(layout, x, y, c);
                const size_t i = size_t(x) * channels + c;
                if (layout.depth == 16) {
                    row[2 * i] = png_byte(v >> 8);
                    row[2 * i + 1] = png_byte(v);
                } else if (layout.depth == 8) {
                    row[i] = png_byte(v);
                } else { // packed, the first point in the high bits
                    const size_t bit = i * size_t(layout.depth);
                    row[bit / 8] |= png_byte(v << (8 - layout.depth - bit % 8));
                }
            }
        }
    }
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, AppendPngBytes, Flush);
    const bool written = WriteRows(png, info, layout, rowPointers.data());
    png_destroy_write_struct(&png, &info);
    if (!written)
        qFatal("libpng could not write the test file");
    return bytes;
}
