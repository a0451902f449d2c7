// GIF files through giflib: the first picture of the file, placed on its logical screen, line by
// line; the rest of the file is walked through to its trailer without being decoded, so that a
// file cut anywhere is refused.
//
// The picture is the screen: outside the first picture the screen shows its background colour
// (the global palette's entry, black beyond it) when the file has a global palette, and white
// when it has none. The transparent index, like the later pictures and their timing, plays no
// part: every point has its palette colour. A first picture that reaches beyond its screen (as
// some writers place it) enlarges the screen to hold it whole, as web browsers show such a file:
// the screen grows to the picture's right and bottom edges, and no point of the picture is
// lost. A picture with no palette at all contradicts its file and is refused.
//
// The picture is held as Indexed8 with the first picture's palette (completed to 256 entries,
// beyond the file's palette black). The background colour takes the index of an equal entry or,
// failing that, an index that no point uses; a picture whose points use all 256 indices, none
// of the background's colour, is held as RGB888.

#include "failure.h"
#include "picturesource.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace picture {

namespace {

// giflib decodes a code that its table does not yet hold as if it were the one code it may be
// (the entry being made), so a damaged stream gives points of no meaning. This follows the codes
// of the first picture in the bytes giflib reads and marks the first undefined one, until the
// picture has all its points.
class LzwCheck
{
public:
    void Start(int codeSize, qint64 points)
    {
        m_active = true;
        m_codeSize = codeSize;
        m_clear = 1 << codeSize;
        m_left = points;
        Reset();
    }
    bool bad() const { return m_bad; }

    void Feed(const uchar *bytes, qint64 length)
    {
        for (qint64 i = 0; i < length && m_active; ++i) {
            if (m_blockLeft == 0) { // a sub-block's length; 0 ends the data
                m_blockLeft = bytes[i];
                m_active = m_blockLeft != 0;
                continue;
            }
            --m_blockLeft;
            if (m_left <= 0)
                continue; // the codes after the last point are not read
            m_bits |= quint32(bytes[i]) << m_bitCount;
            m_bitCount += 8;
            while (m_bitCount >= m_width && m_left > 0) {
                const int code = int(m_bits & ((1u << m_width) - 1));
                m_bits >>= m_width;
                m_bitCount -= m_width;
                Code(code);
            }
        }
    }

private:
    static constexpr int TableSize = 4096;

    void Reset()
    {
        m_width = m_codeSize + 1;
        m_next = m_clear + 2;
        m_previous = -1;
    }

    qint64 LengthOf(int code) const { return code < m_clear ? 1 : m_lengths[size_t(code)]; }

    void Code(int code)
    {
        if (code == m_clear) {
            Reset();
            return;
        }
        if (code == m_clear + 1) { // the end: giflib refuses it if points are missing
            m_left = 0;
            return;
        }
        const bool known = code < m_clear || (code > m_clear + 1 && code < m_next);
        const bool making = m_previous >= 0 && code == m_next && m_next < TableSize;
        if (!known && !making) {
            m_bad = true;
            m_left = 0;
            return;
        }
        const qint64 length = making ? LengthOf(m_previous) + 1 : LengthOf(code);
        if (m_previous >= 0 && m_next < TableSize)
            m_lengths[size_t(m_next++)] = quint16(LengthOf(m_previous) + 1);
        m_previous = code;
        m_left -= length;
        if (m_next >= (1 << m_width) && m_width < 12)
            ++m_width;
    }

    bool m_active = false;
    bool m_bad = false;
    int m_codeSize = 0;
    int m_clear = 0;
    int m_width = 0;
    int m_next = 0;
    int m_previous = -1;
    qint64 m_left = 0; // points still to come
    int m_blockLeft = 0;
    quint32 m_bits = 0;
    int m_bitCount = 0;
    std::array<quint16, TableSize> m_lengths {}; // points of each table entry
};

// The file as giflib asks for it, a few bytes at a time, read in windows.
struct GifFeed
{
    WindowedReader *reader = nullptr; // the file, as the library asks for it
    bool cut = false; // the file ended, or could not be read, before giflib had what it needed
    LzwCheck check;

    bool Read(char *to, qint64 length) { return reader && reader->Read(to, length); }
};

int OnRead(GifFileType *gif, GifByteType *to, int length)
{
    auto *feed = static_cast<GifFeed *>(gif->UserData);
    if (length < 0 || !feed->Read(reinterpret_cast<char *>(to), length)) {
        feed->cut = true;
        return 0;
    }
    feed->check.Feed(to, length);
    return length;
}

struct GifCloser
{
    void operator()(GifFileType *gif) const { DGifCloseFile(gif, nullptr); }
};

QRgb ColourOf(const GifColorType &colour)
{
    return qRgb(colour.Red, colour.Green, colour.Blue);
}

} // namespace

QImage ReadGif(const Source &source, const Progress &progress)
{
    GifFeed feed;
    WindowedReader reader(source);
    feed.reader = &reader;
    const auto refuse = [&](int error) -> Refusal {
        if (feed.cut)
            return Refusal(CutOffReason());
        // giflib also says it failed to read when a code size is out of range.
        const char *words = error != D_GIF_SUCCEEDED && error != D_GIF_ERR_READ_FAILED
            ? GifErrorString(error)
            : nullptr;
        return Refusal(words ? LibraryReason("giflib", QString::fromUtf8(words)) : DamagedReason());
    };

    int error = D_GIF_SUCCEEDED;
    const std::unique_ptr<GifFileType, GifCloser> file(DGifOpen(&feed, OnRead, &error));
    if (!file)
        throw refuse(error);
    GifFileType *gif = file.get();

    // Skips the data sub-blocks of an extension or of a picture not decoded.
    const auto skipBlocks = [&](GifByteType *block, bool extension) {
        while (block) {
            progress.ThrowIfStopAsked();
            progress.Report(reader.pos(), source.size());
            const int status
                = extension ? DGifGetExtensionNext(gif, &block) : DGifGetCodeNext(gif, &block);
            if (status == GIF_ERROR)
                throw refuse(gif->Error);
        }
    };
    const auto skipExtension = [&] {
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            throw refuse(gif->Error);
        skipBlocks(block, true);
    };

    // Up to the first picture.
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            throw refuse(gif->Error);
        if (record == IMAGE_DESC_RECORD_TYPE)
            break;
        if (record == TERMINATE_RECORD_TYPE) // a file without a picture
            throw refuse(D_GIF_ERR_NO_IMAG_DSCR);
        skipExtension();
    }
    // The descriptor, its palette and the data's code size (the byte read last).
    if (DGifGetImageHeader(gif) == GIF_ERROR)
        throw refuse(gif->Error);
    char codeSize = 0;
    if (!source.ReadAt(reader.pos() - 1, &codeSize, 1))
        throw Refusal(CutOffReason());
    const GifImageDesc frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0
        || uchar(codeSize) > 8)
        throw Refusal(DamagedReason());
    const qint64 screenWidth = std::max<qint64>(gif->SWidth, frame.Left + qint64(frame.Width));
    const qint64 screenHeight = std::max<qint64>(gif->SHeight, frame.Top + qint64(frame.Height));
    feed.check.Start(codeSize, qint64(frame.Width) * frame.Height);
    const ColorMapObject *colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours)
        throw Refusal(DamagedReason());

    QImage picture = NewPicture(screenWidth, screenHeight, QImage::Format_Indexed8);
    QList<QRgb> palette;
    for (int i = 0; i < colours->ColorCount && i < 256; ++i)
        palette << ColourOf(colours->Colors[i]);
    palette.resize(256, qRgb(0, 0, 0)); // beyond the file's palette, black

    // The lines into their places on the screen, in the order of an interlaced picture's passes.
    std::array<bool, 256> used {};
    const int frameRows = frame.Height;
    const auto place = [&](int line) {
        uchar *to = picture.scanLine(frame.Top + line) + frame.Left;
        const bool decoded = DGifGetLine(gif, to, frame.Width) != GIF_ERROR;
        if (feed.check.bad())
            throw Refusal(DamagedReason());
        if (!decoded)
            throw refuse(gif->Error);
        for (int x = 0; x < frame.Width; ++x)
            used[to[x]] = true;
        progress.Report(reader.pos(), source.size());
        progress.ThrowIfStopAsked();
    };
    if (frame.Interlace) {
        constexpr int starts[] = {0, 4, 2, 1};
        constexpr int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int line = starts[pass]; line < frameRows; line += steps[pass])
                place(line);
        }
    } else {
        for (int line = 0; line < frameRows; ++line)
            place(line);
    }

    // The rest of the file, up to its trailer: each block read, the pictures not decoded.
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            throw refuse(gif->Error);
        if (record == TERMINATE_RECORD_TYPE)
            break;
        if (record == EXTENSION_RECORD_TYPE) {
            skipExtension();
            continue;
        }
        int codeBits = 0;
        GifByteType *block = nullptr;
        if (DGifGetImageHeader(gif) == GIF_ERROR
            || DGifGetCode(gif, &codeBits, &block) == GIF_ERROR)
            throw refuse(gif->Error);
        skipBlocks(block, false);
    }

    // The screen around the picture.
    const bool covered = frame.Left == 0 && frame.Top == 0 && frame.Width == screenWidth
        && frame.Height == screenHeight;
    if (!covered) {
        QRgb background = qRgb(255, 255, 255);
        if (gif->SColorMap) {
            const int index = gif->SBackGroundColor;
            background = index < gif->SColorMap->ColorCount
                ? ColourOf(gif->SColorMap->Colors[index])
                : qRgb(0, 0, 0);
        }
        // An entry of the same colour, or one that no point uses, given the colour.
        int backgroundIndex = int(palette.indexOf(background));
        for (int i = 0; i < 256 && backgroundIndex < 0; ++i) {
            if (!used[size_t(i)]) {
                backgroundIndex = i;
                palette[i] = background;
            }
        }
        const qint64 left = frame.Left, right = frame.Left + qint64(frame.Width);
        if (backgroundIndex >= 0) {
            for (qint64 y = 0; y < screenHeight; ++y) {
                uchar *row = picture.scanLine(int(y));
                if (y < frame.Top || y >= frame.Top + frameRows) {
                    std::memset(row, backgroundIndex, size_t(screenWidth));
                } else {
                    std::memset(row, backgroundIndex, size_t(left));
                    std::memset(row + right, backgroundIndex, size_t(screenWidth - right));
                }
            }
        } else {
            QImage colour = NewPicture(screenWidth, screenHeight, QImage::Format_RGB888);
            for (qint64 y = 0; y < screenHeight; ++y) {
                const uchar *from = picture.constScanLine(int(y));
                uchar *to = colour.scanLine(int(y));
                const bool inFrame = y >= frame.Top && y < frame.Top + frameRows;
                for (qint64 x = 0; x < screenWidth; ++x, to += 3) {
                    const QRgb rgb
                        = inFrame && x >= left && x < right ? palette[from[x]] : background;
                    to[0] = uchar(qRed(rgb));
                    to[1] = uchar(qGreen(rgb));
                    to[2] = uchar(qBlue(rgb));
                }
            }
            return colour;
        }
    }
    picture.setColorTable(palette);
    return picture;
}

} // namespace picture
