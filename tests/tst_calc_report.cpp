/*
 * Tests the ink report: rollers are set up with tiny pictures, the report is built, and its text,
 * the measured coverages and the view's events are compared with figures worked out by hand. The
 * job's data and results (roller slots, material and cell area, ink and printed area) lie outside
 * the class, so init() makes a new job and new fakes before each test. Prepare() then fills slots
 * and window together, the test sets both areas, and BuildReport() runs last. One test goes in
 * earlier, through ReadJobParameters() and the window's dialog callback; another sets the totals
 * itself and calls ReportLines() alone.
 */
#include "failure.h"
#include "fakejobviews.h"
#include "jobparams.h"
#include "numbers.h"
#include "report.h"

#include <QTest>

namespace {

// Colours of single points, for Picture(). A roller's ink is chosen apart from them, as a TColor
// out of ChannelColors.
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Cyan = 0xFF00FFFF;
constexpr QRgb Magenta = 0xFFFF00FF;
constexpr QRgb Yellow = 0xFFFFFF00;
constexpr QRgb Black = 0xFF000000;

// One row of pixels, left to right.
QImage Picture(const QList<QRgb> &pixels)
{
    // One row makes coverage a plain fraction of the list: {Cyan, White} is 0.5 for cyan. An empty
    // list would give a null image, which Prepare() takes as no picture.
    QImage picture(int(pixels.size()), 1, QImage::Format_RGB32);
    for (int x = 0; x < pixels.size(); ++x)
        picture.setPixel(x, 0, pixels[x]);
    return picture;
}

QImage Blank(int width)
{
    QImage picture(width, 1, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so without the fill the coverage would be random.
    picture.fill(Qt::white);
    return picture;
}

// A roller as the job and the main window hold it when the report is built.
struct Roller
{
    // Counted from 1, while slots, panels and boxes are indexed from 0. The rows fill this struct
    // by position, so the order of the fields must stay as it is.
    int number = 1;
    QImage picture; // null: the roller never got a picture
    TColor colour = ChannelColors[0];
    // Ink for a unit of printed area: ink = coverage * material area * rate.
    double rate = 0;
    bool inUse = true;
};

// The six lines that open a report, so channel lines start at index 6. Both numbers come in
// already formatted, and the text is compared letter by letter, blanks included.
QStringList Header(const QString &materialArea, const QString &imageCount)
{
    return {
        QStringLiteral("--------------------ОТЧЕТ------------------"),
        QString(),
        QStringLiteral("общая площадь материала - ") + materialArea + QStringLiteral(" м2"),
        QStringLiteral("всего разместиться       - ") + imageCount + QStringLiteral(" изображений"),
        QString(),
        QStringLiteral("РАСХОД КРАСОК РАЗНЫХ ЦВЕТОВ"),
    };
}

// The ink comes first and the area it covers stands in brackets, as in "      CYAN - 2,76 мл,
// (1,5) м2". The numbers must already carry the separator under test.
QString ChannelLine(const char *name, const QString &ink, const QString &area)
{
    return QStringLiteral("      ") + QString::fromLatin1(name) + QStringLiteral(" - ") + ink
        + QStringLiteral(" мл,  (") + area + QStringLiteral(") м2");
}

} // namespace

// Makes Roller known to Qt's meta-types for the QList<Roller> columns. The macro specialises a Qt
// template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Roller)

class TestReport : public QObject
{
    Q_OBJECT

    FakeMainWindow window;
    FakeReportView view;

    // Puts the rollers into the job and the window as the job reading would leave them.
    void Prepare(const QList<Roller> &rollers)
    {
        // Slots of rollers not listed are left as init() made them.
        for (const Roller &roller : rollers) {
            TRollerSlot &slot = RollerSlots[roller.number - 1];
            // A null picture leaves HasPicture alone; failures() relies on this and sets the flag
            // itself.
            if (!roller.picture.isNull()) {
                slot.Picture = roller.picture;
                slot.HasPicture = 1;
            }
            // The colour must be one of ChannelColors, since its index there picks the name. Slot
            // and panel thus agree on the channel until a test changes one of them.
            slot.ChannelName = ChannelNames[ChannelIndexOfColor(roller.colour).value()];
            slot.Consumption = roller.rate;
            window.panels[roller.number - 1] = roller.colour;
            window.useBoxes[roller.number - 1] = roller.inUse;
        }
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row, so no coverage, line
    // or event of one row reaches the next.
    void init()
    {
        CreateJob();
        window = FakeMainWindow();
        view = FakeReportView();
    }

    // Pressing the report button with the job of the program's worked example.
    void workedExample_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::newRow("comma") << QChar(u',');
        QTest::newRow("point") << QChar(u'.');
    }

    // Half of the picture is cyan, so 0.5 * 3 = 1.5 m2 are printed and 1.5 * 1.84 = 2.76 ml of ink
    // are used.
    void workedExample()
    {
        QFETCH(QChar, separator);
        // '#' marks the place of the decimal separator, so that one set of texts serves both rows.
        // replace() returns a reference, but the lambda's deduced return type makes it a copy.
        const auto typed = [separator](QString text) { return text.replace(u'#', separator); };
        window.edits[1] = QStringLiteral("100");
        window.edits[2] = typed(QStringLiteral("0#3"));
        window.edits[3] = QStringLiteral("3");
        window.edits[4] = typed(QStringLiteral("1#84"));
        window.panels[0] = ChannelColors[0];
        RollerSlots[0].Picture = Picture({Cyan, White});
        RollerSlots[0].HasPicture = 1;
        // The report is built from inside the dialog call, while ReadJobParameters() is still
        // running. The callback refers to the local separator, so it must not be called after this
        // test ends.
        window.onReportDialog = [&] { BuildReport(window, view, separator); };

        ReadJobParameters(window, separator);

        QVERIFY(window.messages.isEmpty());
        QCOMPARE(window.reportDialogs, 1);
        const QStringList expected = Header(QStringLiteral("3"), QStringLiteral("200"))
            << ChannelLine("CYAN", typed(QStringLiteral("2#76")), typed(QStringLiteral("1#5")));
        QCOMPARE(view.lines, expected);
        QCOMPARE(RollerSlots[0].Coverage, 0.5);
        QVERIFY(!view.lineWhileProgressVisible);
    }

    // Expected values follow from area = coverage * material area, ink = area * rate and image
    // count = material area / cell area, with inks of one channel added up. The coverages are
    // listed by roller, one for each of the six slots, and the channel lines by channel.
    void sums_data()
    {
        QTest::addColumn<QList<Roller>>("rollers");
        QTest::addColumn<double>("materialArea");
        QTest::addColumn<double>("cellArea");
        QTest::addColumn<QString>("imageCount");
        QTest::addColumn<QStringList>("channelLines");
        QTest::addColumn<QList<double>>("coverages");

        const TColor cyan = ChannelColors[0], magenta = ChannelColors[1], yellow = ChannelColors[2],
                     black = ChannelColors[3], white = ChannelColors[4];
        const QImage halfCyan = Picture({Cyan, White});

        // Areas are 0.5 * 100 + 0.25 * 100 = 75, and ink is 50 * 2 + 25 * 4 = 200: each roller's
        // own rate applies before the sum.
        QTest::newRow("two cyan rollers add up")
            << QList<Roller> {{1, halfCyan, cyan, 2},
                              {2, Picture({Cyan, White, White, White}), cyan, 4}}
            << 100.0 << 1.0 << QStringLiteral("100")
            << QStringList {ChannelLine("CYAN", QStringLiteral("200"), QStringLiteral("75"))}
            << QList<double> {0.5, 0.25, 0, 0, 0, 0};
        // A roller not in use is passed over; the rollers in use after it still count.
        QTest::newRow("roller not in use before rollers in use")
            << QList<Roller> {{1, halfCyan, cyan, 2, false},
                              {2, Picture({Magenta, White}), magenta, 2},
                              {3, Picture({Yellow, Yellow}), yellow, 1}}
            << 10.0 << 1.0 << QStringLiteral("10")
            << QStringList {ChannelLine("MAGENTA", QStringLiteral("10"), QStringLiteral("5")),
                            ChannelLine("YELLOW", QStringLiteral("10"), QStringLiteral("10"))}
            << QList<double> {0, 0.5, 1, 0, 0, 0};
        // With no picture and a rate of 0, the first roller must neither stop the report nor
        // change cyan's sums.
        QTest::newRow("roller without picture and not in use")
            << QList<Roller> {{1, QImage(), cyan, 0, false}, {2, halfCyan, cyan, 2}} << 10.0 << 1.0
            << QStringLiteral("10")
            << QStringList {ChannelLine("CYAN", QStringLiteral("10"), QStringLiteral("5"))}
            << QList<double> {0, 0.5, 0, 0, 0, 0};
        // Being in use is not enough: without a picture the rate of 5 yields no ink and no error.
        QTest::newRow("in use without picture")
            << QList<Roller> {{1, QImage(), cyan, 5}} << 10.0 << 1.0 << QStringLiteral("10")
            << QStringList {} << QList<double> {0, 0, 0, 0, 0, 0};
        // For the underlay each point that is not white counts, whatever its colour: black and
        // cyan are 2 of 4, so 0.5. The area is 0.5 * 2 = 1 and the ink 1 * 3 = 3.
        QTest::newRow("white roller is the underlay")
            << QList<Roller> {{4, Picture({Black, White, Cyan, White}), white, 3}} << 2.0 << 0.5
            << QStringLiteral("4")
            << QStringList {ChannelLine("BACKGROUND", QStringLiteral("3"), QStringLiteral("1"))}
            << QList<double> {0, 0, 0, 0.5, 0, 0};
        // Cyan sits on the last roller and black on the first, yet the lines run cyan, yellow,
        // black. The coverages stay in roller order.
        QTest::newRow("channel order, not roller order")
            << QList<Roller> {{1, Picture({Black}), black, 1},
                              {6, halfCyan, cyan, 1},
                              {3, Picture({Yellow}), yellow, 1}}
            << 1.0 << 1.0 << QStringLiteral("1")
            << QStringList {ChannelLine("CYAN", QStringLiteral("0,5"), QStringLiteral("0,5")),
                            ChannelLine("YELLOW", QStringLiteral("1"), QStringLiteral("1")),
                            ChannelLine("BLACK", QStringLiteral("1"), QStringLiteral("1"))}
            << QList<double> {1, 0, 1, 0, 0, 0.5};
        // Without rollers the header is still written, with 3 / 0.015 = 200 images.
        QTest::newRow("nothing measured")
            << QList<Roller> {} << 3.0 << 0.015 << QStringLiteral("200") << QStringList {}
            << QList<double> {0, 0, 0, 0, 0, 0};
        QTest::newRow("image count in scientific form")
            << QList<Roller> {} << 2000000.0 << 1.0 << QStringLiteral("2E6") << QStringList {}
            << QList<double> {0, 0, 0, 0, 0, 0};
        // 1 / 3 is shown as a fraction, not cut down to whole images.
        QTest::newRow("fractional image count")
            << QList<Roller> {} << 1.0 << 3.0 << QStringLiteral("0,333333") << QStringList {}
            << QList<double> {0, 0, 0, 0, 0, 0};
        QTest::newRow("nothing covered, no line")
            << QList<Roller> {{1, Blank(3), cyan, 2}} << 1.0 << 1.0 << QStringLiteral("1")
            << QStringList {} << QList<double> {0, 0, 0, 0, 0, 0};
        // The coverage is still measured and stored, but the ink is 0.5 * 1 * -2 = -1, and only
        // ink above 0 gets a line.
        QTest::newRow("negative rate, no line")
            << QList<Roller> {{1, halfCyan, cyan, -2}} << 1.0 << 1.0 << QStringLiteral("1")
            << QStringList {} << QList<double> {0.5, 0, 0, 0, 0, 0};
    }

    void sums()
    {
        QFETCH(QList<Roller>, rollers);
        QFETCH(double, materialArea);
        QFETCH(double, cellArea);
        QFETCH(QString, imageCount);
        QFETCH(QStringList, channelLines);
        QFETCH(QList<double>, coverages);
        Prepare(rollers);
        MaterialArea = materialArea;
        CellArea = cellArea;

        BuildReport(window, view, u',');

        // The whole list is compared, so a surplus channel line fails too.
        QCOMPARE(view.lines,
                 Header(FormatReportNumber(materialArea, u','), imageCount) + channelLines);
        // Slots without a measured roller are checked as well and must hold 0.
        for (int i = 0; i < RollerCount; ++i)
            QCOMPARE(RollerSlots[i].Coverage, coverages[i]);
        QCOMPARE(view.events.count(QStringLiteral("show")), 1);
        QCOMPARE(view.events.count(QStringLiteral("hide")), 1);
        QVERIFY(!view.lineWhileProgressVisible);
    }

    // The channel is the colour the panel shows when the report is built; the coverage was
    // measured for the name read at the press.
    void channelByPanelColourNow()
    {
        Prepare({{1, Picture({Cyan, White}), ChannelColors[0], 2}});
        MaterialArea = 1;
        CellArea = 1;
        // Only the panel changes; the slot keeps cyan's name. Coverage stays 0.5, so the area is
        // 0.5 and the ink 0.5 * 2 = 1, now under MAGENTA.
        window.panels[0] = ChannelColors[1];
        BuildReport(window, view, u',');
        // Skips the six header lines.
        QCOMPARE(view.lines.mid(6),
                 QStringList {ChannelLine("MAGENTA", QStringLiteral("1"), QStringLiteral("0,5"))});
    }

    void failures_data()
    {
        QTest::addColumn<QList<Roller>>("rollers");
        QTest::addColumn<double>("materialArea");
        QTest::addColumn<double>("cellArea");
        QTest::addColumn<QString>("message");

        // 3 / 0 is reported as a division by zero, whereas 0 / 0 in the next row is an invalid
        // operation.
        QTest::newRow("cell area 0") << QList<Roller> {{2, Picture({Cyan}), ChannelColors[0], 1}}
                                     << 3.0 << 0.0 << DivisionByZero().message();
        QTest::newRow("no material, no cell")
            << QList<Roller> {} << 0.0 << 0.0 << InvalidOperation().message();
        // 1E300 / 1E-300 would be 1E600, while a double ends near 1.8E308.
        QTest::newRow("image count beyond a double")
            << QList<Roller> {} << 1E300 << 1E-300 << Overflow().message();
        QTest::newRow("ink beyond a double")
            << QList<Roller> {{1, Picture({Cyan}), ChannelColors[0], 1E300}} << 1E300 << 1.0
            << Overflow().message();
        // Each roller's ink, 1E8 * 1E300 = 1E308, still fits a double; only their sum of 2E308
        // does not. This row therefore tests the adding up, the one above the product.
        QTest::newRow("two rollers' ink beyond a double")
            << QList<Roller> {{1, Picture({Cyan}), ChannelColors[0], 1E300},
                              {2, Picture({Cyan}), ChannelColors[0], 1E300}}
            << 1E8 << 1.0 << Overflow().message();
        // The first roller is measured without trouble, so the failure comes midway, at a picture
        // with no points to take a share of.
        QTest::newRow("picture without pixels")
            << QList<Roller> {{1, Picture({Cyan}), ChannelColors[0], 1},
                              {3, QImage(0, 0, QImage::Format_RGB32), ChannelColors[1], 1}}
            << 3.0 << 1.0 << InvalidOperation().message();
    }

    // A failure writes no line, even over an earlier report, and leaves no progress window.
    void failures()
    {
        QFETCH(QList<Roller>, rollers);
        QFETCH(double, materialArea);
        QFETCH(double, cellArea);
        QFETCH(QString, message);
        Prepare(rollers);
        // An empty picture is a picture the dialog accepted before one was loaded.
        for (const Roller &roller : rollers)
            RollerSlots[roller.number - 1].HasPicture = 1;
        MaterialArea = materialArea;
        CellArea = cellArea;
        // An old line is put in so that the check for an empty report below proves that it was
        // cleared.
        view.lines = QStringList {QStringLiteral("the previous report")};

        try {
            BuildReport(window, view, u',');
            QFAIL("the report was built");
        } catch (const Failure &failure) {
            // The kinds of failure are told apart by their message alone.
            QCOMPARE(failure.message(), message);
        }
        QVERIFY(view.lines.isEmpty());
        QVERIFY(!view.progressVisible);
        // Exactly one hide: the progress window is closed on the way out of the failure, and not
        // twice.
        QCOMPARE(view.events.count(QStringLiteral("hide")), 1);
    }

    // Pins the full order of calls on the view. Roller 5 has a picture but is not in use, so it
    // gets no caption; rollers 1, 3 and 6 have none.
    void progress()
    {
        Prepare({{2, Picture({Cyan, White, White}), ChannelColors[0], 1},
                 {4, Picture({White, White, White, White, White, White, White, Black}),
                  ChannelColors[3], 1},
                 {5, Picture({Cyan}), ChannelColors[0], 1, false}});
        MaterialArea = 1;
        CellArea = 1;
        view.lines = QStringList {QStringLiteral("the previous report")};

        BuildReport(window, view, u',');

        // Positions are the column's share of the width in percent, halves going to the even
        // number: of 8 columns, 12.5 gives 12 and 37.5 gives 38. The last column starts below 100,
        // so 100 never appears.
        const QStringList expected = {
            QStringLiteral("clear"),
            QStringLiteral("show"),
            QStringLiteral("events"),
            QStringLiteral("caption ОБРАБОТКА - СЛОЙ2"),
            QStringLiteral("events"),
            QStringLiteral("position 0"),
            QStringLiteral("position 33"),
            QStringLiteral("position 67"),
            QStringLiteral("caption ОБРАБОТКА - СЛОЙ4"),
            QStringLiteral("events"),
            QStringLiteral("position 0"),
            QStringLiteral("position 12"),
            QStringLiteral("position 25"),
            QStringLiteral("position 38"),
            QStringLiteral("position 50"),
            QStringLiteral("position 62"),
            QStringLiteral("position 75"),
            QStringLiteral("position 88"),
            QStringLiteral("hide"),
        };
        QCOMPARE(view.events, expected);
        // Six header lines and one each for cyan and black.
        QCOMPARE(view.lines.size(), 8);
        QCOMPARE(view.lines.first(), QStringLiteral("--------------------ОТЧЕТ------------------"));
    }

    // The numbers keep six significant digits and turn to the E form when very large or small.
    // 1234565 lies halfway between two such values and is rounded up to 1,23457E6. The column
    // names count lines from 1, the list from 0.
    void reportLines_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("line3");
        QTest::addColumn<QString>("line4");
        QTest::addColumn<QString>("line7");
        QTest::newRow("comma") << QChar(u',')
                               << QStringLiteral("общая площадь материала - 1234,5 м2")
                               << QStringLiteral("всего разместиться       - 1,23457E6 изображений")
                               << QStringLiteral("      YELLOW - 5E-5 мл,  (33333,3) м2");
        QTest::newRow("point") << QChar(u'.')
                               << QStringLiteral("общая площадь материала - 1234.5 м2")
                               << QStringLiteral("всего разместиться       - 1.23457E6 изображений")
                               << QStringLiteral("      YELLOW - 5E-5 мл,  (33333.3) м2");
    }

    // Only channels with ink get a line, whatever their area.
    void reportLines()
    {
        QFETCH(QChar, separator);
        QFETCH(QString, line3);
        QFETCH(QString, line4);
        QFETCH(QString, line7);
        MaterialArea = 1234.5;
        // Set directly, without measuring pictures. Both lists follow the channel order, so the
        // third value is yellow's. Zero and negative ink stand next to areas of 7 to show that
        // area alone brings no line.
        InkVolume = {0, -1, 0.00005, 0, 0};
        PrintedArea = {7, 7, 33333.333, 7, 0};
        const QStringList lines = ReportLines(1234565, separator);
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[2], line3);
        QCOMPARE(lines[3], line4);
        QCOMPARE(lines[6], line7);
    }

    // One layer on three rollers of three inks: read once, each roller given its own ink's share;
    // the later rollers show their caption and no progress of their own.
    void sharedLayerReadOnce()
    {
        // Of the four points one is cyan, one black and two are not white, which gives 0.25, 0.25
        // and, for the underlay, 0.5. The three rollers get copies of this one QImage.
        const QImage picture = Picture({Cyan, Black, White, White});
        Prepare({{1, picture, ChannelColors[0], 1},
                 {3, picture, ChannelColors[3], 1},
                 {6, picture, ChannelColors[4], 1}});
        MaterialArea = 1;
        CellArea = 1;

        BuildReport(window, view, u',');

        QCOMPARE(RollerSlots[0].Coverage, 0.25);
        QCOMPARE(RollerSlots[2].Coverage, 0.25);
        QCOMPARE(RollerSlots[5].Coverage, 0.5);
        const qsizetype third = view.events.indexOf(QStringLiteral("caption ОБРАБОТКА - СЛОЙ3"));
        // From the second roller's caption to the end there must be no position event. The list
        // stands in parentheses because the macro would otherwise split it at the commas between
        // its braces.
        QCOMPARE(
            view.events.mid(third),
            (QStringList {QStringLiteral("caption ОБРАБОТКА - СЛОЙ3"), QStringLiteral("events"),
                          QStringLiteral("caption ОБРАБОТКА - СЛОЙ6"), QStringLiteral("events"),
                          QStringLiteral("hide")}));
        // The first roller did report its progress, so the layer was gone through once and not
        // skipped altogether.
        QCOMPARE(view.events.count(QStringLiteral("position 0")), 1);
    }

    void progressCaption() { QCOMPARE(ProgressCaption(6), QStringLiteral("ОБРАБОТКА - СЛОЙ6")); }
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_calc_report.moc"
