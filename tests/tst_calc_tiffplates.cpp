// TIFF files of plates, written here through libtiff: CMYK with spot inks, multi-ink sets named
// or not, and files of separation pages as RIPs write them. Each plate is checked by its name and
// its mean ink, then the layer is saved and loaded back plate for plate; damaged and cut files of
// plates are refused.
#include "failure.h"
#include "layer.h"
#include "parallel.h"
#include "picturefile.h"
#include "plates.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <cstring>
#include <vector>

namespace {

// A file of plates as the test writes it: one page of `inks` ink samples and `alphas` after
// them, or, with `pages`, a page of one grey or 1-bit sample for each name.
struct InkFile
{
    int inkSet = INKSET_CMYK;
    int inks = 4;
    int alphas = 0;
    QList<int> extras {}; // ExtraSamples as written
    QByteArray inkNames {}; // NUL-separated, as written
    // 1, 8 or 16: the sample sizes WritePage() packs.
    int bits = 8;
    bool planar = false;
    bool tiled = false;
    // A non-empty list switches the writer to separations, and inkSet, inks, alphas, inkNames and
    // extras are then ignored.
    QStringList pages {}; // PageNames of a file of separations
    int photometric = PHOTOMETRIC_MINISBLACK; // of the separations
    int width = 40; // even: half the points hold ink
    int height = 20;
};

// The ink of plate k at the even points, full or none for 1-bit plates; the odd points hold
// none. Each plate's mean is half its ink.
int Ink(const InkFile &file, int k)
{
    // Plates 0 to 4 get 30, 80, 130, 180 and 230, and plate 5 starts again at 30. Neighbouring
    // plates differ, so two swapped plates show in their means.
    return file.bits == 1 ? 255 : 30 + 50 * (k % 5);
}

} // namespace

// The macro specialises a Qt template and so must stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after it. The test data needs it to hold an
// InkFile in a column.
Q_DECLARE_METATYPE(InkFile)

namespace {

// Appends one page to the open file: tags first, then samples, then the directory. The order
// matters, because libtiff works out strip and tile sizes from the tags once samples are written.
// For separations `page` picks both the name and the ink; otherwise it is unused. Returns false at
// the first failed write.
bool WritePage(TIFF *tiff, const InkFile &file, int samples, int page)
{
    const bool separation = !file.pages.isEmpty();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, file.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, file.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, file.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 file.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (separation) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, file.photometric);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // PageNumber takes two values, the page counted from 0 and the number of pages.
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, int(file.pages.size()));
        // An empty name leaves the tag out altogether, which is how unnamedGreyPageIsAPicture()
        // gets its page.
        if (!file.pages[page].isEmpty())
            TIFFSetField(tiff, TIFFTAG_PAGENAME, file.pages[page].toUtf8().constData());
    } else {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(tiff, TIFFTAG_INKSET, file.inkSet);
        if (!file.inkNames.isEmpty()) {
            // The length goes with the pointer because the names have NULs between them; as a
            // plain C string the list would end after the first name.
            TIFFSetField(tiff, TIFFTAG_INKNAMES, int(file.inkNames.size()),
                         file.inkNames.constData());
        }
        if (!file.extras.isEmpty()) {
            // libtiff reads this array as 16-bit values, so the ints of the test data are narrowed
            // into a vector of that type first.
            std::vector<uint16_t> types(file.extras.begin(), file.extras.end());
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(types.size()), types.data());
        }
    }
    // TIFF wants tile sides in multiples of 16. A page of 40 by 20 takes 3 by 2 tiles, the last
    // column holding 8 points of the page and the last row 4 lines, so partly filled tiles are
    // covered too.
    const int tile = 16;
    if (file.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
    } else {
        // 20 rows make seven strips, the last of them with only 2 rows.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    }
    // The stored sample s of point (x, y): ink on even points; a separation stores grey, black
    // for full ink.
    const quint32 max = (quint32(1) << file.bits) - 1;
    const auto stored = [&](int x, int y, int s) -> quint32 {
        Q_UNUSED(y);
        if (!separation) {
            // A third of full scale, 85 at 8 bits, at odd points as well as even ones. An alpha
            // taken for a plate would therefore show ink where the test expects none.
            if (s >= file.inks)
                return max / 3; // alpha or any other extra sample
            const int ink = x % 2 == 0 ? Ink(file, s) : 0;
            // 257 spreads an 8-bit value over 16 bits exactly: 255 becomes 65535, and 30 becomes
            // 7710, whose high and low bytes are both 30. The expected means are thus the same at
            // both depths.
            return file.bits == 16 ? quint32(ink) * 257 : quint32(ink);
        }
        const int ink = x % 2 == 0 ? Ink(file, page) : 0;
        if (file.bits == 1) {
            const bool black = ink != 0;
            // With min-is-white a set bit is black, so ink is stored as 1; with min-is-black ink
            // is stored as 0 and the blank points as 1.
            return file.photometric == PHOTOMETRIC_MINISWHITE ? black : !black;
        }
        // Ink 30 is grey 225, and at 16 bits 225 * 257 = 57825. Min-is-white turns that over to
        // 65535 - 57825 = 7710.
        const quint32 grey = quint32(255 - ink) * (file.bits == 16 ? 257 : 1);
        return file.photometric == PHOTOMETRIC_MINISWHITE ? max - grey : grey;
    };
    // Planar files take one pass over the page for each sample with one value to a point; the
    // others take a single pass with all the samples of a point side by side.
    const int planes = file.planar ? samples : 1;
    const int perPoint = file.planar ? 1 : samples;
    // Packs `count` points of line y from x0 on into `to`, which must hold a whole row of the
    // strip or tile. In a planar file `plane` chooses the sample; otherwise it is not looked at.
    const auto pack = [&](int x0, int count, int y, int plane, std::vector<uchar> &to) {
        // The buffer is used again for each row, and 1-bit samples are only ORed in, so bits of
        // the row before would stay without this.
        std::fill(to.begin(), to.end(), 0);
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < perPoint; ++k) {
                const int s = file.planar ? plane : k;
                // Tiles reach past the right edge: in a page 40 wide the third tile starts at 32,
                // and its points 40 to 47 are written as 0.
                const quint32 value = x0 + i < file.width ? stored(x0 + i, y, s) : 0;
                const qint64 at = qint64(i) * perPoint + k;
                if (file.bits == 16) {
                    const quint16 word = quint16(value);
                    // Copied in the machine's own byte order, which is what libtiff expects from
                    // its caller.
                    std::memcpy(to.data() + 2 * at, &word, 2);
                } else if (file.bits == 8) {
                    to[size_t(at)] = uchar(value);
                } else if (value) {
                    // The first point goes to the highest bit: sample 0 sets 0x80 of byte 0,
                    // sample 9 sets 0x40 of byte 1.
                    to[size_t(at / 8)] |= uchar(0x80 >> (at % 8));
                }
            }
        }
    };
    if (file.tiled) {
        std::vector<uchar> buffer(size_t(TIFFTileSize(tiff)));
        const qint64 rowBytes = TIFFTileRowSize(tiff);
        std::vector<uchar> row(static_cast<size_t>(rowBytes));
        for (int plane = 0; plane < planes; ++plane) {
            for (int top = 0; top < file.height; top += tile) {
                for (int left = 0; left < file.width; left += tile) {
                    // Lines of the tile below the page are not packed, so they would otherwise
                    // keep the lines of the tile written before.
                    std::fill(buffer.begin(), buffer.end(), 0);
                    for (int r = 0; r < tile && top + r < file.height; ++r) {
                        pack(left, tile, top + r, plane, row);
                        std::memcpy(buffer.data() + r * rowBytes, row.data(), size_t(rowBytes));
                    }
                    // The 0 is the depth, unused in a flat picture; the last argument matters only
                    // when the planes are stored apart.
                    if (TIFFWriteTile(tiff, buffer.data(), uint32_t(left), uint32_t(top), 0,
                                      uint16_t(plane))
                        < 0)
                        return false;
                }
            }
        }
    } else {
        std::vector<uchar> row(size_t(TIFFScanlineSize(tiff)));
        for (int plane = 0; plane < planes; ++plane) {
            // Lines go strictly downwards within a plane, because a compressed strip can only be
            // written from its start on.
            for (int y = 0; y < file.height; ++y) {
                pack(0, file.width, y, plane, row);
                if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), uint16_t(plane)) < 0)
                    return false;
            }
        }
    }
    // This also begins a new empty directory, so the next page of a separation file sets all its
    // tags afresh.
    return TIFFWriteDirectory(tiff) == 1;
}

// Writes one page with all samples, or a page of one sample for each name, and stops at the first
// page that fails. The file is closed either way before the result is returned.
bool WriteInkFile(const QString &path, const InkFile &file)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    bool written = true;
    if (file.pages.isEmpty()) {
        written = WritePage(tiff, file, file.inks + file.alphas, 0);
    } else {
        for (int page = 0; page < file.pages.size() && written; ++page)
            written = WritePage(tiff, file, 1, page);
    }
    TIFFClose(tiff);
    return written;
}

// The ink of a plate at a point, 0 to 255.
int PlateInk(const Plate &plate, int x, int y)
{
    const uchar *line = plate.plane.constScanLine(y);
    // The planes come in three shapes. 1-bit planes keep the leftmost point in the highest bit, a
    // set bit being ink: x = 10 is bit 5 of byte 1. Process plates share one picture of four bytes
    // to a point, and the plate's component picks its byte. Anything else is read as one byte of
    // ink to a point.
    switch (plate.plane.format()) {
    case QImage::Format_Mono:
        return (line[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    case QImage::Format_RGBA8888:
        return line[4 * x + plate.component];
    default:
        return line[x];
    }
}

// Ink 30 on every second of 800 points sums to 12000, a mean of exactly 15. The plane must have at
// least one point.
double MeanInk(const Plate &plate)
{
    qint64 sum = 0;
    for (int y = 0; y < plate.plane.height(); ++y) {
        for (int x = 0; x < plate.plane.width(); ++x)
            sum += PlateInk(plate, x, y);
    }
    return double(sum) / (double(plate.plane.width()) * plate.plane.height());
}

QStringList Names(const Layer &layer)
{
    QStringList names;
    for (const Plate &plate : layer.plates())
        names << plate.name;
    return names;
}

// The first point where two layers' plates differ, or an empty text.
QString FirstDifference(const Layer &a, const Layer &b)
{
    // Equal name lists also mean equally many plates, so the loop below can index both layers by
    // the same k.
    if (Names(a) != Names(b))
        return QStringLiteral("names %1 against %2").arg(Names(a).join(u','), Names(b).join(u','));
    for (qsizetype k = 0; k < a.plates().size(); ++k) {
        const Plate &p = a.plates()[k], &q = b.plates()[k];
        // Sizes are compared before points so that no line of the second plane is read past its
        // end. Formats may differ: PlateInk() brings both sides to 0 to 255 first.
        if (p.plane.size() != q.plane.size())
            return QStringLiteral("plate %1: size").arg(p.name);
        for (int y = 0; y < p.plane.height(); ++y) {
            for (int x = 0; x < p.plane.width(); ++x) {
                if (PlateInk(p, x, y) != PlateInk(q, x, y)) {
                    return QStringLiteral("plate %1 at (%2, %3): %4 against %5")
                        .arg(p.name)
                        .arg(x)
                        .arg(y)
                        .arg(PlateInk(p, x, y))
                        .arg(PlateInk(q, x, y));
                }
            }
        }
    }
    return QString();
}

// Each name gets its own NUL, the last one too: "Cyan" and "White" make 4 + 1 + 5 + 1 = 11 bytes,
// and that whole size is what WritePage() hands to libtiff.
QByteArray Names0(std::initializer_list<const char *> names)
{
    QByteArray joined;
    for (const char *name : names) {
        joined += name;
        joined += '\0';
    }
    return joined;
}

} // namespace

class TestTiffPlates : public QObject
{
    Q_OBJECT

private:
    // Shared by all the tests of this object and removed with it. Data rows reuse the same file
    // names, each write replacing the file before.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void readsAndSavesPlates_data()
    {
        QTest::addColumn<InkFile>("file");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<double>>("means");
        // The first four plates are the process plates held together as a CMYK picture.
        QTest::addColumn<bool>("cmyk");
        // Turns the inks of Ink() into expected means: half the points are blank, so 30 gives 15.0
        // and 255 gives 127.5.
        const auto half = [](std::initializer_list<int> inks) {
            QList<double> means;
            for (const int ink : inks)
                means << ink / 2.0;
            return means;
        };
        const QStringList process {QStringLiteral("Cyan"), QStringLiteral("Magenta"),
                                   QStringLiteral("Yellow"), QStringLiteral("Black")};
        const int multi = INKSET_MULTIINK;
        const int unspecified = EXTRASAMPLE_UNSPECIFIED, alpha = EXTRASAMPLE_UNASSALPHA;

        QTest::newRow("CMYK + White")
            << InkFile {.inks = 5,
                        .inkNames = Names0({"Cyan", "Magenta", "Yellow", "Black", "White"})}
            << process + QStringList {QStringLiteral("White")} << half({30, 80, 130, 180, 230})
            << true;
        // Seven samples: four process inks, two spots and the alpha. The second spot is plate 5,
        // so its ink is 30 again, and no seventh plate may appear.
        QTest::newRow("CMYK + two spots, an alpha left out")
            << InkFile {.inks = 6, .alphas = 1, .extras = {unspecified, unspecified, alpha}}
            << process + QStringList {QStringLiteral("Spot 1"), QStringLiteral("Spot 2")}
            << half({30, 80, 130, 180, 230, 30}) << true;
        // Here the samples lie in planes and tiles, which takes the other branch of the writer and
        // one pass for each of the five plates.
        QTest::newRow("CMYK + a spot unspecified in ExtraSamples, planar tiled")
            << InkFile {.inks = 5, .extras = {unspecified}, .planar = true, .tiled = true}
            << process + QStringList {QStringLiteral("Spot 1")} << half({30, 80, 130, 180, 230})
            << true;
        QTest::newRow("two spot inks")
            << InkFile {.inkSet = multi, .inks = 2, .inkNames = Names0({"PANTONE 485 C", "White"})}
            << QStringList {QStringLiteral("PANTONE 485 C"), QStringLiteral("White")}
            << half({30, 80}) << false;
        // Four samples with only the alpha declared as extra: the three before it are inks, and
        // without names they are numbered from 1.
        QTest::newRow("multi-ink without names, an alpha left out")
            << InkFile {.inkSet = multi, .inks = 3, .alphas = 1, .extras = {alpha}}
            << QStringList {QStringLiteral("Ink 1"), QStringLiteral("Ink 2"),
                            QStringLiteral("Ink 3")}
            << half({30, 80, 130}) << false;
        // A missing name is filled in by the ink's place in the file, so the second is "Ink 2" and
        // not "Ink 1".
        QTest::newRow("multi-ink with fewer names than inks")
            << InkFile {.inkSet = multi, .inks = 3, .inkNames = Names0({"Orange"})}
            << QStringList {QStringLiteral("Orange"), QStringLiteral("Ink 2"),
                            QStringLiteral("Ink 3")}
            << half({30, 80, 130}) << false;
        // The ink set says multi-ink, yet the four names, matched without regard to case, make it
        // a CMYK picture with the names in their usual spelling.
        QTest::newRow("process inks named in odd case")
            << InkFile {.inkSet = multi,
                        .inks = 4,
                        .inkNames = Names0({"cyan", "MAGENTA", "Yellow", "bLACK"})}
            << process << half({30, 80, 130, 180}) << true;
        QTest::newRow("16-bit spot inks")
            << InkFile {.inkSet = multi,
                        .inks = 2,
                        .inkNames = Names0({"Red", "Green"}),
                        .bits = 16}
            << QStringList {QStringLiteral("Red"), QStringLiteral("Green")} << half({30, 80})
            << false;
        QTest::newRow("16-bit spot inks, planar tiled")
            << InkFile {.inkSet = multi,
                        .inks = 3,
                        .inkNames = Names0({"A", "B", "C"}),
                        .bits = 16,
                        .planar = true,
                        .tiled = true}
            << QStringList {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}
            << half({30, 80, 130}) << false;
        QTest::newRow("1-bit separation, min-is-white")
            << InkFile {.bits = 1,
                        .pages = {QStringLiteral("Black")},
                        .photometric = PHOTOMETRIC_MINISWHITE}
            << QStringList {QStringLiteral("Black")} << half({255}) << false;
        // The opposite photometric of the row above with the same expected mean, so a reader that
        // ignored the tag would turn one of the two over. The odd points tell which, since both
        // ways give a mean of 127.5.
        QTest::newRow("1-bit separation, min-is-black")
            << InkFile {.bits = 1, .pages = {QStringLiteral("Varnish")}}
            << QStringList {QStringLiteral("Varnish")} << half({255}) << false;
        QTest::newRow("8-bit grey separation")
            << InkFile {.pages = {QStringLiteral("PANTONE 877 C")}}
            << QStringList {QStringLiteral("PANTONE 877 C")} << half({30}) << false;
        QTest::newRow("16-bit min-is-white separation")
            << InkFile {.bits = 16,
                        .pages = {QStringLiteral("Gold")},
                        .photometric = PHOTOMETRIC_MINISWHITE}
            << QStringList {QStringLiteral("Gold")} << half({30}) << false;
        // The names are those of the process inks, but each page is a plane of its own, so no CMYK
        // picture is expected.
        QTest::newRow("four separation pages")
            << InkFile {.pages = process} << process << half({30, 80, 130, 180}) << false;
    }

    void readsAndSavesPlates()
    {
        QFETCH(InkFile, file);
        QFETCH(QStringList, names);
        QFETCH(QList<double>, means);
        QFETCH(bool, cmyk);
        const QString path = m_dir.filePath(QStringLiteral("plates.tif"));
        QVERIFY(WriteInkFile(path, file));
        const Layer layer = ReadLayerFileOnce(path);
        QVERIFY(layer.hasPlates());
        QCOMPARE(layer.size(), QSize(file.width, file.height));
        QCOMPARE(Names(layer), names);
        QCOMPARE(IsCmykPicture(layer.plates().first().plane), cmyk);
        // The names were found equal just before, and each data row has as many means as names, so
        // the index stays within the plates.
        for (qsizetype k = 0; k < means.size(); ++k)
            QCOMPARE(MeanInk(layer.plates()[k]), means[k]);
        // Every point: ink on the even ones only.
        for (const Plate &plate : layer.plates()) {
            // The mean alone cannot tell which points hold the ink. The last line is the one
            // looked at; in the tiled rows it lies in the partly filled bottom tiles.
            for (int x = 1; x < file.width; x += 2)
                QCOMPARE(PlateInk(plate, x, file.height - 1), 0);
        }

        // A second path keeps the source file apart from the saved one. The comparison is with the
        // layer in memory, so it shows what saving and loading together change.
        const QString saved = m_dir.filePath(QStringLiteral("saved.tif"));
        WriteLayerFile(saved, layer);
        const Layer again = ReadLayerFileOnce(saved);
        const QString difference = FirstDifference(layer, again);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A grey page without a name is a picture, as ever.
    void unnamedGreyPageIsAPicture()
    {
        // The list holds one empty name, so it is not empty itself: the page is still written as a
        // separation, only without its PageName.
        const QString path = m_dir.filePath(QStringLiteral("grey.tif"));
        QVERIFY(WriteInkFile(path, InkFile {.pages = {QString()}}));
        const Layer layer = ReadLayerFileOnce(path);
        QVERIFY(!layer.hasPlates());
        QCOMPARE(layer.picture().format(), QImage::Format_Grayscale8);
    }

    // A further page that is no separation (another size) makes the file a picture of its
    // first page.
    void pagesOfTwoSizesAreAPicture()
    {
        const QString path = m_dir.filePath(QStringLiteral("sizes.tif"));
        TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
        QVERIFY(tiff);
        const InkFile first {.pages = {QStringLiteral("Cyan"), QStringLiteral("Magenta")}};
        InkFile second = first;
        second.width = 20;
        // WritePage() is called directly because WriteInkFile() gives all pages one size. Both
        // pages still count themselves as one of two.
        const bool written = WritePage(tiff, first, 1, 0) && WritePage(tiff, second, 1, 1);
        // Closed before the check, since a failing QVERIFY leaves the function at once and would
        // leave the file open.
        TIFFClose(tiff);
        QVERIFY(written);
        const Layer layer = ReadLayerFileOnce(path);
        QVERIFY(!layer.hasPlates());
        QCOMPARE(layer.picture().size(), QSize(first.width, first.height));
    }

    // The same plates on one thread and on four, from a file large enough to be shared out.
    void sameOnOneAndFourThreads()
    {
        const QString path = m_dir.filePath(QStringLiteral("large.tif"));
        QVERIFY(WriteInkFile(
            path, InkFile {.inkSet = INKSET_MULTIINK, .inks = 3, .width = 1200, .height = 1300}));
        SetThreadCount(1);
        const Layer one = ReadLayerFileOnce(path);
        SetThreadCount(4);
        // Declared outside the try block so that the layer is still there for the comparison.
        Layer four;
        // The thread count outlives this test, so it is set back to 0 both when the read succeeds
        // and when it throws; the exception then goes on and fails the test.
        try {
            four = ReadLayerFileOnce(path);
        } catch (...) {
            SetThreadCount(0);
            throw;
        }
        SetThreadCount(0);
        const QString difference = FirstDifference(one, four);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // The plates of a layer count together against the memory one layer may take: each plane
    // alone would fit, all of them do not.
    void platesTogetherWithinTheBudget_data()
    {
        QTest::addColumn<bool>("separations");
        QTest::newRow("multi-ink") << false;
        QTest::newRow("separation pages") << true;
    }

    void platesTogetherWithinTheBudget()
    {
        QFETCH(bool, separations);
        const QString path = m_dir.filePath(QStringLiteral("many.tif"));
        // Six planes of 400 * 400 = 160000 bytes need 960000, against a budget of 800000 set
        // below.
        InkFile file {.inkSet = INKSET_MULTIINK, .inks = 6, .width = 400, .height = 400};
        if (separations) {
            // With pages named, `inks` no longer counts: the same six plates come from six pages
            // instead of six samples.
            file.pages = QStringList {};
            for (int page = 1; page <= 6; ++page)
                file.pages << QStringLiteral("Ink %1").arg(page);
        }
        QVERIFY(WriteInkFile(path, file));
        SetPictureMemoryBudget(5 * 400 * 400); // five planes, not six
        // Kept outside the try block so that the budget is back at 0 before any check can leave
        // the function. If nothing is thrown the text stays empty and the check below fails.
        QString refusal;
        try {
            ReadLayerFileOnce(path);
        } catch (const FileError &error) {
            refusal = error.message();
        }
        SetPictureMemoryBudget(0);
        QVERIFY2(refusal.contains(QStringLiteral("памяти")), qPrintable(refusal));
        // The same file must load once the budget is lifted, which shows that the refusal came
        // from the budget and not from the file.
        QCOMPARE(ReadLayerFileOnce(path).plates().size(), 6);
    }

    void damagedPlatesAreRefused_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("separations");
        QTest::newRow("multi-ink cut off") << true << false;
        QTest::newRow("multi-ink with damaged strips") << false << false;
        QTest::newRow("separation pages cut off") << true << true;
    }

    void damagedPlatesAreRefused()
    {
        QFETCH(bool, cut);
        QFETCH(bool, separations);
        const QString path = m_dir.filePath(QStringLiteral("damaged.tif"));
        InkFile file {.inkSet = INKSET_MULTIINK,
                      .inks = 2,
                      .inkNames = Names0({"Orange", "Green"}),
                      .width = 300,
                      .height = 200};
        if (separations)
            file.pages = QStringList {QStringLiteral("Orange"), QStringLiteral("Green")};
        QVERIFY(WriteInkFile(path, file));
        QFile bytes(path);
        QVERIFY(bytes.open(QIODevice::ReadWrite));
        const qint64 size = bytes.size();
        if (cut) {
            // The directories stay (libtiff writes them at the end): the strips are cut.
            QByteArray all = bytes.readAll();
            const qint64 firstStrip = 8;
            // Takes a quarter of the file out of its second half: of 10008 bytes, 2502 go from
            // offset 5008 on, and what follows moves up.
            all.remove(firstStrip + (size - firstStrip) / 2, size / 4);
            // The new content is shorter, so without emptying the file first the old tail would
            // remain behind it.
            bytes.resize(0);
            bytes.seek(0);
            bytes.write(all);
        } else {
            // Overwrites 64 bytes in place a quarter of the way in. The length stays the same and
            // nothing moves, so only the content is damaged.
            bytes.seek(size / 4);
            bytes.write(QByteArray(64, '\xFF'));
        }
        // Closing flushes the buffered bytes; the reader opens the file by its path and would
        // otherwise see the old content.
        bytes.close();
        QVERIFY_THROWS_EXCEPTION(FileError, ReadLayerFileOnce(path));
    }
};

QTEST_GUILESS_MAIN(TestTiffPlates)
#include "tst_calc_tiffplates.moc"
