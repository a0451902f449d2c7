// WebP files through libwebp, lossy or lossless, still or animated. The samples are decoded as
// RGB (alpha, if any, dropped, never blended) straight into the picture's memory, the file fed
// to libwebp's incremental decoder in pieces so that a long load can be followed and stopped.
//
// An animated file gives its first frame on its canvas: the canvas in the background colour of
// the file's animation header (its alpha ignored; white when the file has none), the frame's
// points replacing it within the frame's rectangle.

#include "failure.h"
#include "picturesource.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

namespace picture {

namespace {

constexpr qint64 PieceBytes = 256 * 1024;

// How the bytes reach libwebp's incremental decoder. Lossy data is appended a piece at a time:
// libwebp keeps only what it has not decoded yet. Lossless data is kept whole until the end
// however it comes, and appended, libwebp would copy all it holds each time its buffer grows
// (a 30 MB file in pieces of 256 KB: gigabytes of copying). Such data is read into one buffer
// of its whole length, and libwebp is shown the part read so far (WebPIUpdate).
enum class Feed { Append, Whole };

// A lossless decode stops at the end of each piece and starts again from the last rows it
// finished: fewer, larger pieces, so that this stays a small share of the work.
qint64 LosslessPieceBytes(qint64 total)
{
    return std::max(PieceBytes, total / 16);
}

QString StatusReason(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return NoMemoryReason();
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return CutOffReason();
    case VP8_STATUS_INVALID_PARAM:
        return LibraryReason("libwebp", QStringLiteral("invalid parameters"));
    case VP8_STATUS_BITSTREAM_ERROR:
        return LibraryReason("libwebp", QStringLiteral("bitstream error"));
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return LibraryReason("libwebp", QStringLiteral("unsupported feature"));
    default:
        return DamagedReason();
    }
}

struct DecoderDeleter
{
    void operator()(WebPIDecoder *decoder) const { WebPIDelete(decoder); }
};

struct DemuxDeleter
{
    void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};

// Decodes a still picture of `width` x `height` points as RGB into memory at `to`, rows
// `stride` bytes apart. `piece(offset, length)` gives the picture's bytes (`total` of them) in
// pieces of `pieceBytes`, or nullptr when they cannot be read; fed Whole, the pieces lie one
// after another in one buffer. `progress` is told the bytes fed. Every point is written, or
// a Refusal is thrown.
template<typename Piece>
void DecodeRgb(uchar *to, qint64 stride, int width, int height, qint64 total, Feed feed,
               qint64 pieceBytes, Piece piece, const Progress &progress)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw Refusal(LibraryReason("libwebp", QStringLiteral("version mismatch")));
    config.output.colorspace = MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.width = width;
    config.output.height = height;
    config.output.u.RGBA.rgba = to;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = size_t(stride * (height - 1) + 3 * qint64(width));
    const std::unique_ptr<WebPIDecoder, DecoderDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        throw Refusal(NoMemoryReason());
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (qint64 fed = 0; fed < total && status == VP8_STATUS_SUSPENDED;) {
        progress.ThrowIfStopAsked();
        const qint64 length = std::min(pieceBytes, total - fed);
        const uchar *bytes = piece(fed, length);
        if (!bytes)
            throw Refusal(CutOffReason());
        status = feed == Feed::Whole ? WebPIUpdate(decoder.get(), bytes - fed, size_t(fed + length))
                                     : WebPIAppend(decoder.get(), bytes, size_t(length));
        fed += length;
        progress.Report(fed, total);
    }
    if (status != VP8_STATUS_OK)
        throw Refusal(StatusReason(status));
    // Whether libwebp wrote every row of the size it was given.
    int lastRow = 0, decodedWidth = 0, decodedHeight = 0;
    if (!WebPIDecGetRGB(decoder.get(), &lastRow, &decodedWidth, &decodedHeight, nullptr)
        || decodedWidth != width || decodedHeight != height || lastRow != height)
        throw Refusal(DamagedReason());
}

} // namespace

QImage ReadWebp(const Source &source, const Progress &progress)
{
    // The RIFF header tells the file's length: a file shorter than that is cut off. Bytes after
    // it are not the picture's.
    char head[12];
    if (source.size() < 12 || !source.ReadAt(0, head, 12))
        throw Refusal(CutOffReason());
    const qint64 total = 8 + qint64(qFromLittleEndian<quint32>(head + 4));
    if (total > source.size())
        throw Refusal(CutOffReason());

    // The headers up to the first image's, which say its size and whether it is animated.
    std::vector<uchar> start;
    WebPBitstreamFeatures features;
    for (qint64 length = std::min<qint64>(4096, total);; length = std::min(2 * length, total)) {
        start.resize(size_t(length));
        if (!source.ReadAt(0, reinterpret_cast<char *>(start.data()), length))
            throw Refusal(CutOffReason());
        const VP8StatusCode status = WebPGetFeatures(start.data(), start.size(), &features);
        if (status == VP8_STATUS_OK)
            break;
        if (status != VP8_STATUS_NOT_ENOUGH_DATA || length == total)
            throw Refusal(StatusReason(status));
        progress.ThrowIfStopAsked();
    }
    start = {};

    if (!features.has_animation) {
        QImage picture = NewPicture(features.width, features.height, QImage::Format_RGB888);
        const bool lossless = features.format == 2;
        const Feed feed = lossless ? Feed::Whole : Feed::Append;
        const qint64 pieceBytes = lossless ? LosslessPieceBytes(total) : PieceBytes;
        // The whole file, or the piece being fed; libwebp reads only the part read into it.
        const std::unique_ptr<uchar[]> held(new uchar[size_t(lossless ? total : pieceBytes)]);
        DecodeRgb(
            picture.bits(), picture.bytesPerLine(), picture.width(), picture.height(), total, feed,
            pieceBytes,
            [&](qint64 offset, qint64 length) -> const uchar * {
                uchar *at = held.get() + (feed == Feed::Whole ? offset : 0);
                return source.ReadAt(offset, reinterpret_cast<char *>(at), length) ? at : nullptr;
            },
            progress);
        return picture;
    }

    // An animation: the whole file read (the first half of the progress), then its first frame
    // decoded.
    const Progress reading = progress.Part(0, 500);
    std::vector<uchar> file(static_cast<size_t>(total));
    for (qint64 read = 0; read < total;) {
        progress.ThrowIfStopAsked();
        const qint64 length = std::min(PieceBytes, total - read);
        if (!source.ReadAt(read, reinterpret_cast<char *>(file.data() + read), length))
            throw Refusal(CutOffReason());
        read += length;
        reading.Report(read, total);
    }
    const WebPData data {file.data(), file.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
    if (!demux || state == WEBP_DEMUX_PARSE_ERROR)
        throw Refusal(LibraryReason("libwebp", QStringLiteral("invalid container")));
    if (state != WEBP_DEMUX_DONE) // its chunks claim more than the file holds
        throw Refusal(CutOffReason());
    const qint64 width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const qint64 height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    const quint32 background = WebPDemuxGetI(demux.get(), WEBP_FF_BACKGROUND_COLOR);
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        throw Refusal(LibraryReason("libwebp", QStringLiteral("no frame")));
    const WebPData bytes = frame.fragment;
    const int left = frame.x_offset, top = frame.y_offset;
    const int frameWidth = frame.width, frameHeight = frame.height;
    const bool complete = frame.complete;
    WebPDemuxReleaseIterator(&frame);
    if (!complete)
        throw Refusal(CutOffReason());
    if (frameWidth <= 0 || frameHeight <= 0 || left < 0 || top < 0
        || left + qint64(frameWidth) > width || top + qint64(frameHeight) > height)
        throw Refusal(DamagedReason());

    QImage picture = NewPicture(width, height, QImage::Format_RGB888);
    // The background colour is stored blue, green, red, alpha.
    const uchar red = uchar(background >> 16), green = uchar(background >> 8),
                blue = uchar(background);
    for (int y = 0; y < picture.height(); ++y) {
        uchar *point = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x, point += 3) {
            point[0] = red;
            point[1] = green;
            point[2] = blue;
        }
    }
    const qint64 stride = picture.bytesPerLine();
    const qint64 frameBytes = qint64(bytes.size);
    DecodeRgb(
        picture.bits() + top * stride + 3 * qint64(left), stride, frameWidth, frameHeight,
        frameBytes, Feed::Whole, PieceBytes,
        [&](qint64 offset, qint64) { return bytes.bytes + offset; }, progress.Part(500, 1000));
    return picture;
}

} // namespace picture
