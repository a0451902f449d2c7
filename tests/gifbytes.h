#pragma once

// GIF files written through giflib's own writer, so the tests of picture loading do not lean on
// Qt or on the reader under test.

#include <QByteArray>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QtEndian>

#include <gif_lib.h>

#include <memory>
#include <utility>
#include <vector>

struct GifLayout
{
    QSize screen {29, 23}; // the picture read
    // When valid, the logical screen the file declares instead: smaller than the first
    // picture's right and bottom edges, as some writers place it.
    QSize declared;
    QRect frame {0, 0, 29, 23};
    int globalEntries = 16; // 0: no global palette
    int localEntries = 0; // 0: no local palette
    int background = 3; // index into the global palette
    bool interlaced = false;
    int transparent = -1; // the transparent index of a graphic control extension
    bool secondFrame = false;
    bool noise = false; // indices that do not compress
};

inline QRgb GlobalColour(int index)
{
    return qRgb(index, 255 - index, (index * 7) % 256);
}

// Local colours all have a blue of 200, so none equals a global one.
inline QRgb LocalColour(int index)
{
    return qRgb((index * 53) % 256, index, 200);
}

inline int Entries(const GifLayout &layout)
{
    return layout.localEntries > 0 ? layout.localEntries : layout.globalEntries;
}

// The index of point (x, y) of the first picture (frame coordinates): every entry occurs.
inline int IndexAt(const GifLayout &layout, int x, int y)
{
    if (layout.noise) {
        quint32 h = quint32(x) * 0x9E3779B1u ^ quint32(y) * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 13;
        return int(h % quint32(Entries(layout)));
    }
    return (x + layout.frame.width() * y) % Entries(layout);
}

inline int AppendGifBytes(GifFileType *gif, const GifByteType *data, int length)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

inline std::unique_ptr<ColorMapObject, void (*)(ColorMapObject *)> MakePalette(int entries,
                                                                               QRgb (*colour)(int))
{
    std::vector<GifColorType> colours;
    for (int i = 0; i < entries; ++i)
        colours.push_back({GifByteType(qRed(colour(i))), GifByteType(qGreen(colour(i))),
                           GifByteType(qBlue(colour(i)))});
    return {entries > 0 ? GifMakeMapObject(entries, colours.data()) : nullptr, GifFreeMapObject};
}

inline QByteArray WriteGif(const GifLayout &layout)
{
    QByteArray bytes;
    int error = 0;
    GifFileType *gif = EGifOpen(&bytes, AppendGifBytes, &error);
    if (!gif)
        qFatal("giflib cannot write");
    EGifSetGifVersion(gif, true);
    const auto global = MakePalette(layout.globalEntries, GlobalColour);
    const auto local = MakePalette(layout.localEntries, LocalColour);
    bool written = EGifPutScreenDesc(gif, layout.screen.width(), layout.screen.height(), 8,
                                     layout.background, global.get())
        == GIF_OK;
    if (layout.transparent >= 0) {
        const GifByteType control[4] = {1, 0, 0, GifByteType(layout.transparent)};
        written = written && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
    }
    const QRect frame = layout.frame;
    written = written
        && EGifPutImageDesc(gif, frame.left(), frame.top(), frame.width(), frame.height(),
                            layout.interlaced, local.get())
            == GIF_OK;
    // An interlaced picture's lines go in the order of its passes.
    std::vector<int> order;
    if (layout.interlaced) {
        for (const auto &[start, step] : {std::pair {0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = start; y < frame.height(); y += step)
                order.push_back(y);
        }
    } else {
        for (int y = 0; y < frame.height(); ++y)
            order.push_back(y);
    }
    std::vector<GifPixelType> line(size_t(frame.width()));
    for (const int y : order) {
        for (int x = 0; x < frame.width(); ++x)
            line[size_t(x)] = GifPixelType(IndexAt(layout, x, y));
        written = written && EGifPutLine(gif, line.data(), frame.width()) == GIF_OK;
    }
    if (layout.secondFrame) { // all of index 0, over the whole screen
        written = written
            && EGifPutImageDesc(gif, 0, 0, layout.screen.width(), layout.screen.height(), false,
                                local.get())
                == GIF_OK;
        line.assign(size_t(layout.screen.width()), 0);
        for (int y = 0; y < layout.screen.height(); ++y)
            written = written && EGifPutLine(gif, line.data(), layout.screen.width()) == GIF_OK;
    }
    written = EGifCloseFile(gif, &error) == GIF_OK && written;
    if (!written)
        qFatal("giflib could not write the test file");
    if (layout.declared.isValid()) {
        qToLittleEndian(quint16(layout.declared.width()), bytes.data() + 6);
        qToLittleEndian(quint16(layout.declared.height()), bytes.data() + 8);
    }
    return bytes;
}
