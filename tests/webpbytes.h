#pragma once

// WebP files written through libwebp's encoder and libwebpmux, so the tests of picture loading
// do not lean on Qt or on the reader under test.

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <utility>
#include <vector>

// Samples of a picture as bytes R, G, B (and A), rows one after another.
struct Samples
{
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<uint8_t> bytes;

    QRgb At(int x, int y) const
    {
        const uint8_t *point = &bytes[size_t((y * width + x) * channels)];
        return qRgb(point[0], point[1], point[2]);
    }
};

// A picture of smooth areas and edges; with `noise`, of samples that do not compress. Alpha
// runs through 0.
inline Samples MakeSamples(int width, int height, int channels, bool noise = false, int seed = 0)
{
    Samples samples {width, height, channels, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                quint32 v
                    = quint32(x * (40 + seed) + y * 70 + c * 90) / 3 + (x > width / 2 ? 90 : 0);
                if (noise) {
                    v = quint32(x) * 0x9E3779B1u ^ quint32(y) * 0x85EBCA77u
                        ^ quint32(c) * 0xC2B2AE3Du;
                    v ^= v >> 15;
                    v *= 0x2C1B3C6Du;
                    v ^= v >> 13;
                }
                if (c == 3)
                    v = (x + y) % 3 == 0 ? 0 : v;
                samples.bytes.push_back(uint8_t(v));
            }
        }
    }
    return samples;
}

// libwebp's encoder; lossless files keep the samples under alpha 0 as they are.
inline QByteArray Encode(const Samples &samples, bool lossless, int method = 4)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        qFatal("libwebp version mismatch");
    config.lossless = lossless;
    config.exact = 1;
    config.method = method;
    config.quality = 75;
    picture.use_argb = lossless;
    picture.width = samples.width;
    picture.height = samples.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int stride = samples.width * samples.channels;
    const bool imported = samples.channels == 4
        ? WebPPictureImportRGBA(&picture, samples.bytes.data(), stride)
        : WebPPictureImportRGB(&picture, samples.bytes.data(), stride);
    const bool encoded = imported && WebPEncode(&config, &picture);
    const QByteArray bytes(reinterpret_cast<const char *>(writer.mem), qsizetype(writer.size));
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    if (!encoded)
        qFatal("libwebp could not encode the test picture");
    return bytes;
}

struct Animation
{
    QSize canvas {40, 30};
    QRect frame {6, 4, 21, 15}; // offsets even, as the format stores them
    QRgb background = qRgb(10, 200, 30);
    int backgroundAlpha = 0; // ignored
};

// An animation of two frames through libwebpmux: the first inside the canvas, the second, black,
// over the whole canvas.
inline QByteArray WriteAnimation(const Animation &animation, const Samples &first)
{
    WebPMux *mux = WebPMuxNew();
    const QByteArray firstBytes = Encode(first, true);
    Samples black {animation.canvas.width(), animation.canvas.height(), 3, {}};
    black.bytes.assign(size_t(black.width * black.height * 3), 0);
    const QByteArray secondBytes = Encode(black, true);
    bool made = true;
    for (const auto &[bytes, at] : {std::pair {&firstBytes, animation.frame.topLeft()},
                                    std::pair {&secondBytes, QPoint(0, 0)}}) {
        WebPMuxFrameInfo frame {};
        frame.bitstream
            = {reinterpret_cast<const uint8_t *>(bytes->constData()), size_t(bytes->size())};
        frame.x_offset = at.x();
        frame.y_offset = at.y();
        frame.duration = 100;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_BLEND;
        made = made && WebPMuxPushFrame(mux, &frame, 1) == WEBP_MUX_OK;
    }
    // Blue in the lowest byte: the file stores it blue, green, red, alpha.
    const WebPMuxAnimParams parameters {
        quint32(animation.backgroundAlpha) << 24 | quint32(qRed(animation.background)) << 16
            | quint32(qGreen(animation.background)) << 8 | quint32(qBlue(animation.background)),
        0};
    made = made && WebPMuxSetAnimationParams(mux, &parameters) == WEBP_MUX_OK
        && WebPMuxSetCanvasSize(mux, animation.canvas.width(), animation.canvas.height())
            == WEBP_MUX_OK;
    WebPData assembled {nullptr, 0};
    made = made && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    const QByteArray file(reinterpret_cast<const char *>(assembled.bytes),
                          qsizetype(assembled.size));
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    if (!made)
        qFatal("libwebpmux could not write the test animation");
    return file;
}
