// WebP layers written here through libwebp's encoder and libwebpmux (not Qt's writer): lossless
// ones compared point by point with the samples written, lossy ones with libwebp's own decoding
// of the same bytes; an animation's first frame on its canvas; damaged and cut-off files
// refused.
#include "coverage.h"
#include "failure.h"
#include "picturefile.h"
#include "testfiles.h"
#include "webpbytes.h"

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
        const Progress progress;
        const QImage picture = ReadPictureFile(path, progress);
        QCOMPARE(progress.Permille(), 1000);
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
        const Progress progress;
        const QImage picture = ReadPictureFile(path, progress);
        QCOMPARE(progress.Permille(), 1000);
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
        QCOMPARE(MeasureCoverage(Channel::Background, picture.copy(0, 0, 300, 200)), 0.0);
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
};

QTEST_GUILESS_MAIN(TestReadWebp)
#include "tst_calc_readwebp.moc"
