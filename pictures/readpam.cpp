// The PAM stream that Ghostscript's pamcmyk32 device writes for one page: the four process inks of
// each point together. Only what that device writes is read; it is not a picture format offered
// for opening.
#include "ghostscript.h"

#include "failure.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace picture {

namespace {

// Ghostscript's header is under a hundred bytes: a longer one is not that device's.
constexpr qsizetype MostHeaderBytes = 4096;

// A decimal field of the header: digits only, 1 to the largest int.
bool HeaderNumber(const QByteArray &text, qint64 &value)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + (digit - '0');
    }
    return value >= 1 && value <= std::numeric_limits<int>::max();
}

} // namespace

void SplitCmykRow(const uchar *from, qint64 width, uchar *cyan, uchar *magenta, uchar *yellow,
                  uchar *black)
{
    qint64 x = 0;
    // Sixteen points at a time, by three rounds of interleaving (SSE2 is always there): the
    // points' bytes are sorted by ink, then by point.
    for (; x + 16 <= width; x += 16, from += 64) {
        const auto load = [from](int at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at));
        };
        const __m128i a0 = load(0), a1 = load(16), a2 = load(32), a3 = load(48);
        const __m128i b0 = _mm_unpacklo_epi8(a0, a1), b1 = _mm_unpackhi_epi8(a0, a1);
        const __m128i b2 = _mm_unpacklo_epi8(a2, a3), b3 = _mm_unpackhi_epi8(a2, a3);
        const __m128i c0 = _mm_unpacklo_epi8(b0, b1), c1 = _mm_unpackhi_epi8(b0, b1);
        const __m128i c2 = _mm_unpacklo_epi8(b2, b3), c3 = _mm_unpackhi_epi8(b2, b3);
        // Each holds eight points of two inks: cyan and magenta, or yellow and black.
        const __m128i cm0 = _mm_unpacklo_epi8(c0, c1), yk0 = _mm_unpackhi_epi8(c0, c1);
        const __m128i cm1 = _mm_unpacklo_epi8(c2, c3), yk1 = _mm_unpackhi_epi8(c2, c3);
        const auto store = [x](uchar *to, __m128i value) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x), value);
        };
        store(cyan, _mm_unpacklo_epi64(cm0, cm1));
        store(magenta, _mm_unpackhi_epi64(cm0, cm1));
        store(yellow, _mm_unpacklo_epi64(yk0, yk1));
        store(black, _mm_unpackhi_epi64(yk0, yk1));
    }
    for (; x < width; ++x, from += 4) {
        cyan[x] = from[0];
        magenta[x] = from[1];
        yellow[x] = from[2];
        black[x] = from[3];
    }
}

void PamStream::HeaderLine(const QByteArray &line)
{
    // "P7", then one field a line, comments between them, up to ENDHDR: each line is judged as it
    // comes, so that another format is refused at once.
    if (m_headerLines++ == 0) {
        if (line != "P7")
            throw Refusal(DamagedReason());
        return;
    }
    if (line.startsWith('#'))
        return;
    const qsizetype space = line.indexOf(' ');
    const QByteArray key = space < 0 ? line : line.left(space);
    const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
    qint64 number = 0;
    bool good = true;
    if (key == "WIDTH" && m_fields.width == 0)
        good = HeaderNumber(value, m_fields.width);
    else if (key == "HEIGHT" && m_fields.height == 0)
        good = HeaderNumber(value, m_fields.height);
    else if (key == "DEPTH" && !m_fields.depth)
        good = m_fields.depth = HeaderNumber(value, number) && number == 4;
    else if (key == "MAXVAL" && !m_fields.maxValue)
        good = m_fields.maxValue = HeaderNumber(value, number) && number == 255;
    else if (key == "TUPLTYPE" && !m_fields.tupleType)
        good = m_fields.tupleType = value == "CMYK";
    else if (key == "ENDHDR" && space < 0)
        good = m_fields.width > 0 && m_fields.height > 0 && m_fields.depth && m_fields.maxValue
            && m_fields.tupleType;
    else
        good = false;
    if (!good)
        throw Refusal(DamagedReason());
    if (key == "ENDHDR")
        MakePlates(m_fields.width, m_fields.height);
}

void PamStream::MakePlates(qint64 width, qint64 height)
{
    // The four planes are told against the memory before the first is made.
    const qint64 planeRowBytes = (width + 3) / 4 * 4;
    const qint64 budget = PictureMemoryBudget();
    if (planeRowBytes * 4 > budget / height) {
        const qint64 needed = planeRowBytes * 4 > std::numeric_limits<qint64>::max() / height
            ? std::numeric_limits<qint64>::max()
            : planeRowBytes * 4 * height;
        throw Refusal(NoMemoryReason(needed, budget));
    }
    for (const QString &name : ProcessPlateNames)
        m_plates << Plate {name, NewPicture(width, height, QImage::Format_Grayscale8)};
    m_width = width;
    m_height = height;
    m_row.reserve(size_t(4 * width));
}

void PamStream::PutRow(const uchar *points)
{
    SplitCmykRow(points, m_width, m_plates[0].plane.scanLine(int(m_rows)),
                 m_plates[1].plane.scanLine(int(m_rows)), m_plates[2].plane.scanLine(int(m_rows)),
                 m_plates[3].plane.scanLine(int(m_rows)));
    ++m_rows;
}

void PamStream::Take(const char *bytes, qint64 count)
{
    while (count > 0 && m_height == 0) {
        // The header, a line at a time.
        const char *end = static_cast<const char *>(std::memchr(bytes, '\n', size_t(count)));
        const qint64 taken = end ? end - bytes + 1 : count;
        m_headerBytes += taken;
        if (m_headerBytes > MostHeaderBytes)
            throw Refusal(DamagedReason());
        m_line.append(bytes, end ? taken - 1 : taken);
        bytes += taken;
        count -= taken;
        if (end) {
            HeaderLine(m_line);
            m_line.clear();
        }
    }
    if (count == 0)
        return;
    const qint64 rowBytes = 4 * m_width;
    // More than the header tells: not one page as that device writes it.
    if (count > (m_height - m_rows) * rowBytes - qint64(m_row.size()))
        throw Refusal(DamagedReason());
    const auto *points = reinterpret_cast<const uchar *>(bytes);
    // A row begun in the bytes before.
    if (!m_row.empty()) {
        const qint64 taken = std::min<qint64>(count, rowBytes - qint64(m_row.size()));
        m_row.insert(m_row.end(), points, points + taken);
        points += taken;
        count -= taken;
        if (qint64(m_row.size()) < rowBytes)
            return;
        PutRow(m_row.data());
        m_row.clear();
    }
    for (; count >= rowBytes; count -= rowBytes, points += rowBytes)
        PutRow(points);
    m_row.assign(points, points + count);
}

QList<Plate> PamStream::Finish()
{
    if (m_height == 0 || m_rows < m_height)
        throw Refusal(CutOffReason());
    return std::move(m_plates);
}

} // namespace picture
