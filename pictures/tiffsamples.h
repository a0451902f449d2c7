#pragma once

// Decoded TIFF rows into the picture's pixels (readtiff.cpp and its parts only), by the rules of
// picturesource.h: n-bit, 16-bit and floating-point samples to 8-bit values, min-is-white grey
// inverted, associated alpha undone, extra samples left out.

#include "tiffpage.h"

#include <QImage>
#include <QList>

#include <vector>

namespace picture::tiff {

// Writes decoded rows into the picture and the page's plates of other inks. Rows, or pieces of
// rows that start at whole bytes, of different threads never share a byte. How a row's samples
// become pixels is chosen once, for the page.
class Converter
{
public:
    // `spotPlanes` are the Format_Grayscale8 planes of page.spots, in their order; the picture is
    // null for a page of other inks alone.
    Converter(const Page &page, QImage &picture, QList<QImage> &spotPlanes);

    // Whether a decoded row (of the only plane read) is the picture's row as it is: 8-bit grey,
    // indices or RGB, or 1-bit, without samples to leave out. libtiff then decodes into the
    // picture itself, and FinishRow() clears what lies beyond the last pixel.
    bool RowsAsDecoded() const;
    uchar *Line(qint64 y) const { return m_bits + y * m_bytesPerLine; }
    qint64 BytesPerLine() const { return m_bytesPerLine; }
    void FinishRow(qint64 y) const { ClearRowEnd(Line(y)); }

    // Pixels x0 to x0 + count of row y, from that row's decoded samples: `planes[s]` holds
    // sample s's row when samples are stored apart, planes[0] all samples otherwise. A piece of
    // a 1-bit row starts at a whole byte unless the page's tiles are narrower.
    void Row(const uchar *const *planes, qint64 y, qint64 x0, qint64 count) const
    {
        if (m_row) {
            uchar *const line = Line(y);
            (this->*m_row)(planes, line, x0, count);
            if (x0 + count == m_page.width)
                ClearRowEnd(line);
        }
        if (m_spotRow)
            (this->*m_spotRow)(planes, y, x0, count);
    }

    // The same from libtiff's RGBA interface: packed A, B, G, R.
    void RgbaRow(const quint32 *from, qint64 y, qint64 x0, qint64 count) const;

private:
    using RowFunction = void (Converter::*)(const uchar *const *planes, uchar *line, qint64 x0,
                                            qint64 count) const;
    using SpotFunction
        = void (Converter::*)(const uchar *const *planes, qint64 y, qint64 x0, qint64 count) const;
    static RowFunction RowFor(const Page &page);
    static SpotFunction SpotRowFor(const Page &page);

    void ClearRowEnd(uchar *line) const;
    template<bool Flip>
    void MonoBits(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const;
    void Bytes(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const;
    template<typename Fetch>
    void Integers(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const;
    template<typename Fetch>
    void Floats(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const;
    template<typename Fetch>
    void Spots(const uchar *const *planes, qint64 y, qint64 x0, qint64 count) const;

    // Where one plate of another ink goes.
    struct SpotPlane
    {
        uchar *bits;
        qint64 bytesPerLine;
        int sample;
    };

    const Page &m_page;
    uchar *m_bits;
    qint64 m_bytesPerLine;
    int m_depth;
    quint32 m_max;
    std::vector<uchar> m_levels;
    QList<QRgb> m_palette;
    // A separation's 1-bit page of min-is-black: its bits turned over, 1 for ink.
    bool m_flipBits;
    std::vector<SpotPlane> m_spots;
    RowFunction m_row;
    SpotFunction m_spotRow;
};

} // namespace picture::tiff
