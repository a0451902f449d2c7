/*
 * Presses the job window's button on a fake window and checks what comes of it. ReadJobParameters
 * reads the edits, use boxes and panel colours of FakeMainWindow and writes its results into
 * globals such as MaterialArea, CellArea and RollerSlots. The data-driven tests fill a window from
 * a row's texts, make that one call and compare the globals, the messages shown and the count of
 * report dialogs. As the results are global, init() makes a new job before every row. Most rows
 * run twice, once for each decimal separator.
 */
#include "failure.h"
#include "fakejobviews.h"
#include "jobparams.h"

#include <QTest>

using EditTexts = QMap<int, QString>;

namespace {

const QString WidthMessage = QStringLiteral("ВВЕДИТЕ ШИРИНУ!");
const QString HeightMessage = QStringLiteral("ВВЕДИТЕ ВЫСОТУ!");
const QString RateMessage = QStringLiteral("ВВЕДИТЕ РАСХОД КРАСКИ!");

// Texts are written with '#' for the decimal separator of the row and '%' for the other one.
QString Typed(QString text, QChar separator)
{
    // With a comma as the separator, "2#5" becomes "2,5" and "0%3" becomes "0.3"; with a point it
    // is the other way round.
    return text.replace(u'%', separator == u',' ? u'.' : u',').replace(u'#', separator);
}

// Adds one case for each separator. The separator is written as the first cell and the callback
// appends the others, so a data function must declare its separator column first and the rest in
// the order its callback writes them.
void AddSeparatorRows(const char *name, const std::function<void(QTestData &)> &values)
{
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        QTestData &row = QTest::addRow("%s, separator %c", name, char(separator.unicode()));
        row << separator;
        values(row);
    }
}

// Rollers are numbered from 1 here and slots from 0. Flag and picture are set together so that
// they agree, and one pixel is enough because only the presence of a picture matters to these
// tests.
void GivePicture(int roller)
{
    RollerSlots[roller - 1].HasPicture = 1;
    RollerSlots[roller - 1].Picture = QImage(1, 1, QImage::Format_RGB32);
}

} // namespace

class TestJobParams : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before each test function and each data row, so a rate or picture left by
    // one row cannot reach the next.
    void init() { CreateJob(); }

    void materialArea_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("density");
        QTest::addColumn<QString>("mass");
        QTest::addColumn<QString>("area");
        QTest::addColumn<double>("materialArea");
        const auto rows = [](const char *name, const char *density, const char *mass,
                             const char *area, double materialArea) {
            AddSeparatorRows(name, [=](QTestData &row) {
                row << QString::fromUtf8(density) << QString::fromUtf8(mass)
                    << QString::fromUtf8(area) << materialArea;
            });
        };
        // 50 / 100 * 1000 = 500: mass over density, times a thousand.
        rows("from density and mass", "100", "50", "", 500);
        rows("fractional mass", "100", "0#3", "", 3);
        // A zero density, a missing mass or a quotient too large for a double (1E300 / 1E-300 =
        // 1E600) shows no message; the area becomes 1.
        rows("density zero", "0", "50", "", 1);
        rows("mass empty", "100", "", "", 1);
        rows("quotient beyond a double", "1E-300", "1E300", "", 1);
        rows("area alone", "", "", "20", 20);
        // A readable area is taken as it stands, and then even a density of zero does no harm. An
        // unreadable one, such as "20 m2", leads back to density and mass.
        rows("area wins", "100", "50", "20", 20);
        rows("area wins over a fault", "0", "50", "2#5", 2.5);
        rows("area unreadable", "100", "50", "20 m2", 500);
        // Under a comma the mass is "0.3", which is no number there, so the result is 1 and not
        // the 3 of the fractional mass.
        rows("foreign separator", "100", "0%3", "", 1);
    }

    void materialArea()
    {
        QFETCH(QChar, separator);
        QFETCH(QString, density);
        QFETCH(QString, mass);
        QFETCH(QString, area);
        QFETCH(double, materialArea);
        FakeMainWindow window;
        // Edits 1, 2 and 3 are density, mass and area. The size edits keep the fake's starting
        // texts, which can be read, so no message gets in the way.
        window.edits[1] = Typed(density, separator);
        window.edits[2] = Typed(mass, separator);
        window.edits[3] = Typed(area, separator);
        ReadJobParameters(window, separator);
        // QCOMPARE allows doubles a tiny relative difference, so the last bits of the arithmetic
        // do not matter.
        QCOMPARE(MaterialArea, materialArea);
        QVERIFY(window.messages.isEmpty());
        QCOMPARE(window.reportDialogs, 1);
    }

    void cellArea_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("verticalGap");
        QTest::addColumn<QString>("horizontalGap");
        QTest::addColumn<double>("cellArea");
        const auto rows = [](const char *name, const char *width, const char *height,
                             const char *verticalGap, const char *horizontalGap, double cellArea) {
            AddSeparatorRows(name, [=](QTestData &row) {
                row << QString::fromUtf8(width) << QString::fromUtf8(height)
                    << QString::fromUtf8(verticalGap) << QString::fromUtf8(horizontalGap)
                    << cellArea;
            });
        };
        // Each side is divided by 100 before the two are multiplied: 0.1 * 0.15 = 0.015.
        rows("start texts", "10", "15", "0", "0", 0.015);
        // The vertical gap widens the cell, the horizontal one heightens it.
        rows("gaps", "10", "15", "1", "2", 0.11 * 0.17);
        // (10.5 + 0.5) / 100 = 0.11 and 2.5 / 100 = 0.025.
        rows("fractional sizes", "10#5", "2#5", "0#5", "", 0.11 * 0.025);
        // Unlike a bad width or height, a gap that cannot be read counts as 0 and brings no
        // message.
        rows("gaps unreadable", "10", "15", "x", "1 5", 0.015);
        rows("gaps empty", "10", "15", "", "", 0.015);
        // Zero is a readable width, so it passes and gives an area of 0.
        rows("zero width", "0", "15", "0", "0", 0);
        rows("huge width", "1E308", "15", "0", "0", 1E306 * 0.15);
    }

    void cellArea()
    {
        QFETCH(QChar, separator);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, verticalGap);
        QFETCH(QString, horizontalGap);
        QFETCH(double, cellArea);
        FakeMainWindow window;
        // The edit numbers do not follow the columns: width is 11, height 10, vertical gap 13 and
        // horizontal gap 12.
        window.edits[11] = Typed(width, separator);
        window.edits[10] = Typed(height, separator);
        window.edits[13] = Typed(verticalGap, separator);
        window.edits[12] = Typed(horizontalGap, separator);
        ReadJobParameters(window, separator);
        QCOMPARE(CellArea, cellArea);
        QVERIFY(window.messages.isEmpty());
        QCOMPARE(window.reportDialogs, 1);
    }

    // No message belongs to the cell itself: a cell beyond a double is a failure for the
    // caller, and nothing is shown by this press.
    void cellAreaOverflowPropagates()
    {
        FakeMainWindow window;
        // Each side is 1E306 after the division by 100, and their product of 1E612 lies far past
        // the largest double, about 1.8E308.
        window.edits[11] = QStringLiteral("1E308");
        window.edits[10] = QStringLiteral("1E308");
        QVERIFY_THROWS_EXCEPTION(Overflow, ReadJobParameters(window, u','));
        QVERIFY(window.messages.isEmpty());
        QCOMPARE(window.reportDialogs, 0);
    }

    void messages_data()
    {
        QTest::addColumn<QChar>("separator");
        // The alias keeps the comma of QMap<int, QString> out of QFETCH, which would take it for
        // the end of a macro argument.
        QTest::addColumn<EditTexts>("edits");
        QTest::addColumn<QList<int>>("pictures");
        QTest::addColumn<QList<int>>("unused");
        QTest::addColumn<QString>("message");
        const auto rows = [](const char *name, QMap<int, QString> edits, QList<int> pictures,
                             QList<int> unused, const QString &message) {
            AddSeparatorRows(
                name, [=](QTestData &row) { row << edits << pictures << unused << message; });
        };
        rows("width empty", {{11, QString()}}, {}, {}, WidthMessage);
        // The width is checked first and ends the press, so the height brings no second message.
        rows("width and height empty", {{11, QString()}, {10, QString()}}, {}, {}, WidthMessage);
        rows("width with unit", {{11, QStringLiteral("10 cm")}}, {}, {}, WidthMessage);
        rows("height empty", {{10, QString()}}, {}, {}, HeightMessage);
        rows("height blank inside", {{10, QStringLiteral("1 5")}}, {}, {}, HeightMessage);
        // The rate of roller n is in edit n + 3, so edit 4 belongs to roller 1.
        rows("rate empty", {{4, QString()}}, {1}, {}, RateMessage);
        // Skipping roller 1 must not end the check: roller 2 is in use and its edit 5 is empty.
        rows("rate of a roller in use after one not in use",
             {{4, QStringLiteral("2")}, {5, QString()}}, {1, 2, 3}, {1}, RateMessage);
        // A roller that is not in use is not measured, so its rate is not asked for.
        rows("no rate for a roller not in use",
             {{4, QStringLiteral("2")}, {5, QStringLiteral("2")}}, {1, 2, 3}, {3}, QString());
        rows("no rate for any roller not in use", {}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6},
             QString());
        // Roller 1 has its rate; edit 9 of roller 6 keeps the fake's starting text, which does not
        // read as a number.
        rows("rate of the last roller in use", {{4, QStringLiteral("2")}}, {1, 6}, {2, 3, 4, 5},
             RateMessage);
        rows("width before rates", {{11, QString()}}, {1}, {}, WidthMessage);
        rows("no picture, no rate needed", {}, {}, {1, 2}, QString());
        rows("rates read", {{5, QStringLiteral("1#84")}, {9, QStringLiteral("6#66")}}, {2, 6}, {6},
             QString());
    }

    void messages()
    {
        QFETCH(QChar, separator);
        QFETCH(EditTexts, edits);
        QFETCH(QList<int>, pictures);
        QFETCH(QList<int>, unused);
        QFETCH(QString, message);
        FakeMainWindow window;
        for (auto it = edits.cbegin(); it != edits.cend(); ++it)
            window.edits[it.key()] = Typed(it.value(), separator);
        for (int roller : pictures)
            GivePicture(roller);
        for (int roller : unused)
            window.useBoxes[roller - 1] = false;
        ReadJobParameters(window, separator);
        QCOMPARE(window.messages, message.isEmpty() ? QStringList() : QStringList {message});
        // A press ends either in one message or in the report, not in both.
        QCOMPARE(window.reportDialogs, message.isEmpty() ? 1 : 0);
    }

    // 1.84 written with a point is no number where the comma separates.
    void rateWithForeignSeparator_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<bool>("reads");
        QTest::newRow("point under comma") << QChar(u',') << QStringLiteral("1.84") << false;
        QTest::newRow("comma under comma") << QChar(u',') << QStringLiteral("1,84") << true;
        QTest::newRow("comma under point") << QChar(u'.') << QStringLiteral("1,84") << false;
        QTest::newRow("point under point") << QChar(u'.') << QStringLiteral("1.84") << true;
    }

    void rateWithForeignSeparator()
    {
        QFETCH(QChar, separator);
        QFETCH(QString, rate);
        QFETCH(bool, reads);
        FakeMainWindow window;
        GivePicture(1);
        window.edits[4] = rate;
        ReadJobParameters(window, separator);
        QCOMPARE(window.messages,
                 reads ? QStringList() : QStringList {QStringLiteral("ВВЕДИТЕ РАСХОД КРАСКИ!")});
        if (reads)
            QCOMPARE(RollerSlots[0].Consumption, 1.84);
    }

    void ratesOfRollersWithPictures()
    {
        FakeMainWindow window;
        GivePicture(2);
        GivePicture(5);
        RollerSlots[0].Consumption = 7; // no picture: keeps its old rate
        // This text would stop the press if roller 1 had a picture.
        window.edits[4] = QStringLiteral("not read");
        window.edits[5] = QStringLiteral("2,212");
        window.edits[8] = QStringLiteral(" 6,66 ");
        ReadJobParameters(window, u',');
        QVERIFY(window.messages.isEmpty());
        QCOMPARE(RollerSlots[0].Consumption, 7.0);
        QCOMPARE(RollerSlots[1].Consumption, 2.212);
        QCOMPARE(RollerSlots[4].Consumption, 6.66);

        // Not in use: the rate is not read, even a readable one, and the old one stays.
        window.useBoxes[4] = false;
        window.edits[8] = QStringLiteral("9");
        ReadJobParameters(window, u',');
        QVERIFY(window.messages.isEmpty());
        QCOMPARE(RollerSlots[4].Consumption, 6.66);
        QCOMPARE(window.reportDialogs, 2);
    }

    // A stop leaves what was read before it; the rest keeps its old value.
    void stopKeepsEarlierValues()
    {
        FakeMainWindow window;
        // No text in this window gives 42, so it survives only if the press stops before the area
        // is stored.
        MaterialArea = 42;
        window.edits[10] = QString();
        ReadJobParameters(window, u',');
        QCOMPARE(JobWidth, 0.1);
        QCOMPARE(MaterialArea, 42.0);
        QCOMPARE(CellArea, 0.0);
    }

    void channelNames()
    {
        FakeMainWindow window;
        // Entries 0 to 4 of ChannelColors name CYAN, MAGENTA, YELLOW, BLACK and BACKGROUND. The
        // last panel's colour is none of them, so that roller keeps the name it had.
        window.panels = {ChannelColors[4], ChannelColors[0], ChannelColors[1],
                         ChannelColors[2], ChannelColors[3], ColorFromRgb(1, 2, 3)};
        // Every other roller is out of use, to show that naming does not depend on the use box.
        window.useBoxes = {false, true, false, true, false, true};
        RollerSlots[5].ChannelName = QStringLiteral("YELLOW");
        // Naming comes first: even a press that stops on the width names every roller.
        window.edits[11] = QString();
        ReadJobParameters(window, u',');
        const QStringList names
            = {QStringLiteral("BACKGROUND"), QStringLiteral("CYAN"),  QStringLiteral("MAGENTA"),
               QStringLiteral("YELLOW"),     QStringLiteral("BLACK"), QStringLiteral("YELLOW")};
        for (int i = 0; i < RollerCount; ++i)
            QCOMPARE(RollerSlots[i].ChannelName, names[i]);
        QCOMPARE(window.messages, QStringList {WidthMessage});
    }
};

// No GUI application is started. The .moc file is included below because the Q_OBJECT class is
// defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestJobParams)
#include "tst_calc_jobparams.moc"
