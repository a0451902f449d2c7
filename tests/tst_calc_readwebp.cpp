// WebP layers written here through libwebp's encoder and libwebpmux (not Qt's writer): lossless
// ones compared point by point with the samples written, lossy ones with libwebp's own decoding
// of the same bytes; an animation's first frame on its canvas; damaged and cut-off files
// refused.
#include "coverage.h"
#include "failure.h"
#include "picturefile.h"
#include "testfiles.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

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
Samples MakeSamples(int width, int height, int channels, bool noise = false, int seed = 0)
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
QByteArray Encode(const Samples &samples, bool lossless, int method = 4)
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

// libwebp's own decoding of a still file, in one call, as R, G, B.
Samples DecodeByLibwebp(const QByteArray &file)
{
    Samples samples;
    uint8_t *rgb = WebPDecodeRGB(reinterpret_cast<const uint8_t *>(file.constData()),
                                 size_t(file.size()), &samples.width, &samples.height);
    if (!rgb)
        qFatal("libwebp cannot decode the test file");
    samples.bytes.assign(rgb, rgb + size_t(samples.width * samples.height * 3));
    WebPFree(rgb);
    return samples;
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
QByteArray WriteAnimation(const Animation &animation, const Samples &first)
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

// A lossless file of a white picture by hand: one code of one symbol for each of green, red,
// blue and alpha (255) and for distances, so that its points take no bits at all.
QByteArray WhiteLossless(int width, int height)
{
    QByteArray bits;
    int count = 0;
    const auto put = [&](quint32 value, int length) {
        for (int i = 0; i < length; ++i, ++count) {
            if (count % 8 == 0)
                bits.append('\0');
            if (value >> i & 1)
                bits[count / 8] = char(bits[count / 8] | 1 << count % 8);
        }
    };
    put(0x2F, 8); // signature
    put(quint32(width - 1), 14);
    put(quint32(height - 1), 14);
    put(0, 1); // no alpha
    put(0, 3); // version
    put(0, 1); // no transform
    put(0, 1); // no colour cache
    put(0, 1); // no meta codes
    for (int code = 0; code < 4; ++code) {
        put(1, 1); // simple code
        put(0, 1); // of one symbol
        put(1, 1); // of 8 bits
        put(255, 8);
    }
    put(1, 1);
    put(0, 1);
    put(0, 1); // a symbol of 1 bit
    put(0, 1);
    if (bits.size() % 2 != 0)
        bits.append('\0');
    QByteArray file("RIFF....WEBPVP8L....");
    qToLittleEndian<quint32>(quint32(12 + bits.size()), file.data() + 4);
    qToLittleEndian<quint32>(quint32(bits.size()), file.data() + 16);
    return file + bits;
}

QString FailureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const FileError &error) {
        return error.message();
    }
    return QString();
}

void ComparePoints(const QImage &picture, const std::function<QRgb(int, int)> &expected)
{
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if ((picture.pixel(x, y) & RGB_MASK) != (expected(x, y) & RGB_MASK))
                QFAIL(qPrintable(QStringLiteral("point (%1, %2): %3 instead of %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(picture.pixel(x, y) & RGB_MASK, 6, 16)
                                     .arg(expected(x, y) & RGB_MASK, 6, 16)));
        }
    }
}

const QString CutOff = QStringLiteral("файл обрезан");
const QString Damaged = QStringLiteral("данные рисунка повреждены");

} // namespace

class TestReadWebp : public QObject, private TestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void readsStillWebp_data()
    {
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("size");
        const QSize small(37, 19);
        QTest::newRow("lossless") << true << 3 << small;
        QTest::newRow("lossless with alpha") << true << 4 << small;
        QTest::newRow("lossy") << false << 3 << small;
        QTest::newRow("lossy with alpha") << false << 4 << small;
        // Samples that do not compress: the file is given to libwebp in several pieces.
        QTest::newRow("lossless, several pieces") << true << 3 << QSize(600, 500);
        QTest::newRow("lossy, several pieces") << false << 3 << QSize(2000, 1600);
    }

    // Lossless files give the samples written, even under alpha 0 (nothing blended or
    // premultiplied); lossy ones what libwebp decodes from them. Loaded twice, the same picture.
    void readsStillWebp()
    {
        QFETCH(bool, lossless);
        QFETCH(int, channels);
        QFETCH(QSize, size);
        const bool noise = size.width() > 100;
        const Samples written = MakeSamples(size.width(), size.height(), channels, noise);
        const QByteArray bytes = Encode(written, lossless, noise ? 0 : 4);
        QVERIFY(!noise || bytes.size() > 3 * 256 * 1024); // pieces of 256 KB or more
        const Samples expected = lossless ? written : DecodeByLibwebp(bytes);
        const QString path = Write(QStringLiteral("layer.webp"), bytes);
        PictureProgress progress;
        const QImage picture = ReadPictureFile(path, &progress);
        QCOMPARE(progress.permille.load(), 1000);
        QCOMPARE(picture.size(), size);
        QCOMPARE(picture.format(), QImage::Format_RGB888);
        ComparePoints(picture, [&](int x, int y) { return expected.At(x, y); });
        QCOMPARE(ReadPictureData(bytes, path), picture);
    }

    // The first frame on the canvas, the rest of the canvas in the animation's background
    // colour (its alpha ignored), the frame's alpha ignored too.
    void readsFirstFrameOnItsCanvas()
    {
        const Animation animation;
        const Samples first
            = MakeSamples(animation.frame.width(), animation.frame.height(), 4, false, 7);
        const QByteArray bytes = WriteAnimation(animation, first);
        const qsizetype anim = bytes.indexOf("ANIM");
        QVERIFY(anim > 0);
        QCOMPARE(bytes.mid(anim + 8, 4), QByteArray("\x1e\xc8\x0a\x00", 4)); // B, G, R, A
        const QString path = Write(QStringLiteral("animation.webp"), bytes);
        PictureProgress progress;
        const QImage picture = ReadPictureFile(path, &progress);
        QCOMPARE(progress.permille.load(), 1000);
        QCOMPARE(picture.size(), animation.canvas);
        ComparePoints(picture, [&](int x, int y) {
            return animation.frame.contains(x, y)
                ? first.At(x - animation.frame.left(), y - animation.frame.top())
                : animation.background;
        });
        QCOMPARE(ReadPictureData(bytes, path), picture);
    }

    // A valid file that packs 64 million white points in a few bytes loads.
    void readsWhiteLossless()
    {
        const QImage picture = ReadPictureData(WhiteLossless(8000, 8000), QStringLiteral("w"));
        QCOMPARE(picture.size(), QSize(8000, 8000));
        const QByteArray white(3 * 8000, '\xff');
        for (int y = 0; y < picture.height(); ++y) {
            if (std::memcmp(picture.constScanLine(y), white.constData(), size_t(white.size())))
                QFAIL(qPrintable(QStringLiteral("row %1 is not white").arg(y)));
        }
        QCOMPARE(MeasureCoverage(QStringLiteral("BACKGROUND"), picture.copy(0, 0, 300, 200)), 0.0);
    }

    void refusesDamagedWebp_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray still = Encode(MakeSamples(37, 19, 3), true);
        QTest::newRow("only the RIFF header") << still.left(12) << CutOff;
        QTest::newRow("cut in the chunk's header") << still.left(16) << CutOff;
        QTest::newRow("cut in half") << still.left(still.size() / 2) << CutOff;
        QTest::newRow("last byte lost") << still.chopped(1) << CutOff;
        QByteArray longer = still;
        qToLittleEndian<quint32>(quint32(still.size()), longer.data() + 4);
        QTest::newRow("RIFF size beyond the file") << longer << CutOff;
        QByteArray signature = still;
        signature[20] = 0x2E;
        QTest::newRow("lossless signature damaged")
            << signature << Damaged + QStringLiteral(" (libwebp: ");
        const Animation animation;
        const QByteArray animated = WriteAnimation(
            animation, MakeSamples(animation.frame.width(), animation.frame.height(), 3));
        QTest::newRow("animation cut in its second frame") << animated.chopped(20) << CutOff;
        // Cut files whose RIFF size was made to match: their chunks claim more than it holds.
        const auto riffMatching = [](QByteArray bytes) {
            qToLittleEndian<quint32>(quint32(bytes.size() - 8), bytes.data() + 4);
            return bytes;
        };
        QTest::newRow("cut, the RIFF size matching")
            << riffMatching(still.left(still.size() / 2)) << Damaged;
        QTest::newRow("animation cut, the RIFF size matching")
            << riffMatching(animated.chopped(20)) << Damaged;
        QTest::newRow("bytes after the RIFF size, for the rows above")
            << still + QByteArray(9, 'x') << QString();
        QTest::newRow("animation cut in its first frame")
            << animated.left(animated.indexOf("ANMF") + 40) << CutOff;
    }

    void refusesDamagedWebp()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = Write(QStringLiteral("damaged.webp"), bytes);
        const QString failure = FailureOf([&] { ReadPictureFile(path); });
        if (reason.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        QVERIFY2(failure.contains(reason) && failure.contains(path), qPrintable(failure));
    }

    // A file cut while it loads, as the reader reads it, is refused; a stop asked is obeyed.
    void cutOrStoppedWhileLoading_data()
    {
        QTest::addColumn<bool>("animated");
        QTest::addColumn<bool>("stop");
        QTest::newRow("still, cut") << false << false;
        QTest::newRow("still, stopped") << false << true;
        QTest::newRow("animated, cut") << true << false;
        QTest::newRow("animated, stopped") << true << true;
    }

    void cutOrStoppedWhileLoading()
    {
        QFETCH(bool, animated);
        QFETCH(bool, stop);
        // Large enough to be read in several pieces.
        const Samples noise = MakeSamples(600, 500, 3, true);
        Animation animation;
        animation.canvas = QSize(600, 500);
        animation.frame = QRect(QPoint(0, 0), animation.canvas);
        const QString path
            = Write(QStringLiteral("busy.webp"),
                    animated ? WriteAnimation(animation, noise) : Encode(noise, true, 0));
        QVERIFY(QFile(path).size() > 600 * 1000);
        PictureProgress progress;
        PictureReadOptions options;
        int calls = 0;
        options.progressed = [&](int) {
            if (++calls > 1)
                return;
            if (stop)
                progress.stopRequested = true;
            else
                QFile::resize(path, QFile(path).size() / 3);
        };
        if (stop) {
            QVERIFY_THROWS_EXCEPTION(Stopped, ReadPictureFile(path, &progress, options));
            return;
        }
        const QString failure = FailureOf([&] { ReadPictureFile(path, &progress, options); });
        QVERIFY2(failure.contains(CutOff), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestReadWebp)
#include "tst_calc_readwebp.moc"
