// The reader of the PSD files Ghostscript writes for a page, on files built here byte by byte,
// both as it copies the planes and as it reads them in place: raw and PackBits planes give the
// plates expected, and a file cut or not as Ghostscript writes it is refused, never read in part.
#include "failure.h"
#include "ghostscript.h"

#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstring>

using namespace picture;

namespace {

QByteArray Be16(int value)
{
    return QByteArray(1, char(value >> 8 & 0xFF)) + char(value & 0xFF);
}

QByteArray Be32(quint32 value)
{
    return Be16(int(value >> 16)) + Be16(int(value & 0xFFFF));
}

QByteArray Resource(int id, const QByteArray &data)
{
    return "8BIM" + Be16(id) + QByteArray(2, '\0') + Be32(quint32(data.size())) + data;
}

// The parts of a file as Ghostscript writes them, each changed by a test where it needs to.
struct Psd
{
    QByteArray signature = "8BPS";
    int version = 1;
    int channels = 5;
    quint32 height = 2;
    quint32 width = 3;
    int depth = 8;
    int mode = 4;
    // One spot ink, its Pascal string padded to an even length.
    QByteArray resources = Resource(0x03EF, QByteArray(14, '\0'))
        + Resource(0x03EE, QByteArray("\x04Gold\0", 6)) + Resource(0x03ED, QByteArray(16, '\0'));
    int compression = 0;
    // Raw: channel after channel, row after row, 255 for no ink.
    QByteArray data;

    QByteArray bytes() const
    {
        return signature + Be16(version) + QByteArray(6, '\0') + Be16(channels) + Be32(height)
            + Be32(width) + Be16(depth) + Be16(mode) + Be32(0) + Be32(quint32(resources.size()))
            + resources + Be32(0) + Be16(compression) + data;
    }
};

// Channel c, row y, point x holds 255 - ink, ink = (50 c + 10 y + x) mod 256.
int Ink(int c, int y, int x)
{
    return (50 * c + 10 * y + x) & 0xFF;
}

QByteArray RawPlanes(int channels, int height, int width)
{
    QByteArray data;
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                data += char(255 - Ink(c, y, x));
    return data;
}

// The same planes in PackBits: literal runs of up to 128 points, except the last channel's rows,
// repeated runs of one value a row (ink (200 + 10 y) mod 256), so that both kinds of run are read.
int PackedInk(int channels, int c, int y, int x)
{
    return c == channels - 1 ? (200 + 10 * y) & 0xFF : Ink(c, y, x);
}

QByteArray PackedPlanes(int channels, int height, int width)
{
    QByteArray counts;
    QByteArray rows;
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < height; ++y) {
            QByteArray row;
            for (int x = 0; x < width; x += 128) {
                const int run = std::min(128, width - x);
                if (c == channels - 1) {
                    row += char(1 - run);
                    row += char(255 - PackedInk(channels, c, y, x));
                } else {
                    row += char(run - 1);
                    for (int i = 0; i < run; ++i)
                        row += char(255 - Ink(c, y, x + i));
                }
            }
            counts += Be16(int(row.size()));
            rows += row;
        }
    }
    return counts + rows;
}

QList<Plate> Read(const QByteArray &bytes, const Progress &progress = {})
{
    return ReadGhostscriptPsd(MemorySource(bytes), progress);
}

// Read in place, from a file of `bytes` that only the plates keep once read.
QList<Plate> ReadInPlace(const QByteArray &bytes, const Progress &progress = {})
{
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        qFatal("cannot write a temporary file");
    return ReadGhostscriptPsdInPlace(file.handle(), progress);
}

using Reader = QList<Plate> (*)(const QByteArray &, const Progress &);
const Reader Readers[] = {Read, ReadInPlace};

QStringList Names(const QList<Plate> &plates)
{
    QStringList names;
    for (const Plate &plate : plates)
        names << plate.name;
    return names;
}

// Each plate holds the ink Ink (PackedInk) tells.
void CheckPlanes(const QList<Plate> &plates, bool packBits, int width, int height)
{
    QCOMPARE(
        Names(plates),
        QStringList({QStringLiteral("Cyan"), QStringLiteral("Magenta"), QStringLiteral("Yellow"),
                     QStringLiteral("Black"), QStringLiteral("Gold")}));
    for (int c = 0; c < plates.size(); ++c) {
        const QImage &plane = plates[c].plane;
        QCOMPARE(plane.format(), QImage::Format_Grayscale8);
        QCOMPARE(plane.size(), QSize(width, height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int ink = packBits ? PackedInk(5, c, y, x) : Ink(c, y, x);
                if (plane.constScanLine(y)[x] != ink)
                    QFAIL(qPrintable(QStringLiteral("plate %1, point %2, %3: %4, expected %5")
                                         .arg(c)
                                         .arg(x)
                                         .arg(y)
                                         .arg(plane.constScanLine(y)[x])
                                         .arg(ink)));
            }
        }
    }
}

} // namespace

class TestReadPsd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void planes_data()
    {
        QTest::addColumn<bool>("packBits");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("raw") << false << 3 << 2;
        QTest::newRow("PackBits") << true << 3 << 2;
        // Rows of 300 points read in units of several rows, the last unit of a plane shorter.
        QTest::newRow("raw, several units a plane") << false << 300 << 10000;
        QTest::newRow("PackBits, several units a plane") << true << 300 << 10000;
    }

    void planes()
    {
        QFETCH(bool, packBits);
        QFETCH(int, width);
        QFETCH(int, height);
        Psd psd;
        psd.compression = packBits ? 1 : 0;
        psd.width = quint32(width);
        psd.height = quint32(height);
        psd.data = packBits ? PackedPlanes(5, height, width) : RawPlanes(5, height, width);
        for (const Reader read : Readers)
            CheckPlanes(read(psd.bytes(), {}), packBits, width, height);
    }

    // Spot names as the page gives them: UTF-8, else one character a byte; a name of spaces or
    // none is the spot's place.
    void names()
    {
        Psd psd;
        psd.channels = 8;
        psd.resources
            = Resource(0x03EE,
                       QByteArray("\x0A\xD0\x91\xD0\xB5\xD0\xBB\xD1\x8B\xD0\xB9\x04Wei\xDF"
                                  "\x00\x02  ",
                                  20));
        psd.data = RawPlanes(8, 2, 3);
        for (const Reader read : Readers)
            QCOMPARE(Names(read(psd.bytes(), {})).mid(4),
                     QStringList({QStringLiteral("Белый"), QStringLiteral("Weiß"),
                                  QStringLiteral("Spot 3"), QStringLiteral("Spot 4")}));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        const QString cut = CutOffReason();
        const QString damaged = DamagedReason();
        Psd good;
        good.data = RawPlanes(5, 2, 3);
        const QByteArray whole = good.bytes();
        QTest::newRow("empty") << QByteArray() << cut;
        QTest::newRow("cut in the header") << whole.left(20) << cut;
        QTest::newRow("cut in the resources") << whole.left(40) << cut;
        QTest::newRow("cut in the planes") << whole.left(whole.size() - 1) << cut;
        QTest::newRow("a byte beyond the planes") << whole + '\xFF' << damaged;
        Psd psd = good;
        psd.signature = "8BPX";
        QTest::newRow("bad signature") << psd.bytes() << damaged;
        psd = good;
        psd.version = 2;
        QTest::newRow("large document (version 2)") << psd.bytes() << damaged;
        psd = good;
        psd.depth = 16;
        psd.data = RawPlanes(5, 2, 6);
        QTest::newRow("16 bits") << psd.bytes() << damaged;
        psd = good;
        psd.mode = 3;
        QTest::newRow("RGB") << psd.bytes() << damaged;
        psd = good;
        psd.channels = 3;
        psd.data = RawPlanes(3, 2, 3);
        QTest::newRow("three channels") << psd.bytes() << damaged;
        psd = good;
        psd.width = 0;
        psd.data.clear();
        QTest::newRow("no width") << psd.bytes() << damaged;
        psd = good;
        psd.height = 0x7FFFFFFF;
        psd.width = 0x7FFFFFFF;
        QTest::newRow("size beyond the file") << psd.bytes() << cut;
        psd = good;
        psd.compression = 3;
        QTest::newRow("ZIP") << psd.bytes() << damaged;
        psd = good;
        psd.resources = Resource(0x03ED, QByteArray(16, '\0'));
        QTest::newRow("spot without a name") << psd.bytes() << damaged;
        psd = good;
        psd.resources = Resource(0x03EE, QByteArray("\x09Gold\0", 6));
        QTest::newRow("name beyond its resource") << psd.bytes() << damaged;
        // A name of 300 bytes as Ghostscript writes it: its length's low byte (44), then the whole
        // name.
        psd.resources = Resource(0x03EE, "\x2C" + QByteArray(300, 'L') + '\0');
        QTest::newRow("name longer than 255 bytes") << psd.bytes() << damaged;
        psd.resources = Resource(0x03EE, QByteArray("\x04Gold\x01", 6));
        QTest::newRow("bytes beyond the names") << psd.bytes() << damaged;
        psd = good;
        psd.resources = "8BIM" + Be16(0x03EE) + QByteArray(2, '\0') + Be32(20) + "\x04Gold";
        QTest::newRow("resource beyond its section") << psd.bytes() << damaged;
        psd = good;
        psd.resources = "MeSa" + good.resources.mid(4);
        QTest::newRow("resource signature") << psd.bytes() << damaged;
        psd = good;
        psd.compression = 1;
        psd.data = PackedPlanes(5, 2, 3);
        const QByteArray packed = psd.bytes();
        QTest::newRow("PackBits cut") << packed.left(packed.size() - 1) << cut;
        QTest::newRow("PackBits cut in the counts") << packed.left(packed.size() - 40) << cut;
        // The first row's literal run made one point too long, its count one byte more.
        psd.data = PackedPlanes(5, 2, 3);
        psd.data[1] = char(psd.data[1] + 1);
        psd.data[20] = char(3);
        psd.data.insert(21, '\0');
        QTest::newRow("PackBits row too long") << psd.bytes() << damaged;
        // The last row's repeat one point short.
        psd.data = PackedPlanes(5, 2, 3);
        psd.data[psd.data.size() - 2] = char(-1);
        QTest::newRow("PackBits row too short") << psd.bytes() << damaged;
        // A literal run that goes past its row's bytes.
        psd.data = PackedPlanes(5, 2, 3);
        psd.data[1] = char(3);
        psd.data.remove(20 + 3, 1);
        QTest::newRow("PackBits run beyond its row") << psd.bytes() << damaged;
    }

    void refused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        for (const Reader read : Readers) {
            try {
                read(file, {});
                QFAIL("a damaged file was read");
            } catch (const Refusal &error) {
                QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
            }
        }
    }

    void stopped()
    {
        Psd psd;
        psd.data = RawPlanes(5, 2, 3);
        const Progress progress;
        progress.AskStop();
        for (const Reader read : Readers)
            QVERIFY_THROWS_EXCEPTION(Stopped, read(psd.bytes(), progress));
    }
};

QTEST_GUILESS_MAIN(TestReadPsd)
#include "tst_calc_readpsd.moc"
