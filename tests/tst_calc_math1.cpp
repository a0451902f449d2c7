/*
 * Checks the job's global state and its colour rules. CreateJob, called by init() before each test
 * and row, must leave empty roller slots and no working bitmap. The other tests look up channels
 * by colour, follow a layer's pixels as the dialog and the rollers share them, and split RGB into
 * CMYK bytes.
 */
#include "math1.h"

#include <QTest>

class TestMath1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { CreateJob(); }

    void startState()
    {
        for (const TRollerSlot &slot : RollerSlots) {
            QCOMPARE(slot.HasPicture, 0);
            QVERIFY(slot.Picture.isNull());
            QVERIFY(slot.ChannelName.isEmpty());
            QCOMPARE(slot.Consumption, 0.0);
        }
        QVERIFY(WorkingBitmap.isNull());
    }

    void channelLookup_data()
    {
        QTest::addColumn<TColor>("color");
        QTest::addColumn<int>("index");
        QTest::newRow("white") << TColor(0x00FFFFFF) << 4;
        QTest::newRow("black") << TColor(0x00000000) << 3;
        QTest::newRow("aqua") << ColorFromRgb(0, 255, 255) << 0;
        QTest::newRow("fuchsia") << ColorFromRgb(255, 0, 255) << 1;
        QTest::newRow("yellow") << ColorFromRgb(255, 255, 0) << 2;
        // Only the exact channel colours match. Any in between, like this grey, gives no index,
        // which the test writes as -1.
        QTest::newRow("grey") << TColor(0x00808080) << -1;
    }

    void channelLookup()
    {
        QFETCH(TColor, color);
        QFETCH(int, index);
        QCOMPARE(ChannelIndexOfColor(color).value_or(-1), index);
    }

    void channelNames()
    {
        QCOMPARE(ChannelNames[4], QStringLiteral("BACKGROUND"));
        // The label ends in a space, and the comparison includes it.
        QCOMPARE(RollerTypeLabels[5], QStringLiteral("Velmar 6 "));
    }

    // The rollers keep the layer they were given when the dialog's moves on, and a layer's
    // memory goes with the last roller that holds it.
    void rollersHoldTheirLayers()
    {
        QImage red(2, 2, QImage::Format_RGB32);
        red.fill(Qt::red);
        WorkingBitmap = red;
        // Gives up the local share of the pixels, so that the layers must keep them alive.
        red = QImage();
        RollerSlots[0].Picture = WorkingBitmap;
        RollerSlots[1].Picture = WorkingBitmap;
        // A weak handle does not keep the layer alive, so it shows when the last owner lets go.
        const Layer::Weak held = WorkingBitmap.weak();
        WorkingBitmap = QImage(5, 5, QImage::Format_RGB32);
        QCOMPARE(RollerSlots[0].Picture.picture().pixelColor(0, 0), QColor(Qt::red));
        // Two rollers given the same layer hold its pixels once, not a copy each.
        QCOMPARE(RollerSlots[1].Picture.picture().constBits(),
                 RollerSlots[0].Picture.picture().constBits());
        QCOMPARE(RollerSlots[1].Picture.size(), QSize(2, 2));
        RollerSlots[0].Picture = Layer();
        QVERIFY(!held.expired());
        RollerSlots[1].Picture = Layer();
        QVERIFY(held.expired());
    }

    void separation_data()
    {
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<QList<int>>("cmyk");
        QTest::newRow("black") << 0 << 0 << 0 << QList<int> {0, 0, 0, 255};
        QTest::newRow("grey") << 128 << 128 << 128 << QList<int> {0, 0, 0, 127};
        QTest::newRow("aqua") << 0 << 255 << 255 << QList<int> {255, 0, 0, 0};
        QTest::newRow("red") << 255 << 0 << 0 << QList<int> {0, 255, 255, 0};
        QTest::newRow("white") << 255 << 255 << 255 << QList<int> {0, 0, 0, 0};
        // The largest component decides black: K = 255 - 200 = 55. The others are the distance to
        // it, C = 200 - 10 = 190, M = 200 - 100 = 100 and Y = 0, with no scaling afterwards.
        QTest::newRow("mixed") << 10 << 100 << 200 << QList<int> {190, 100, 0, 55};
    }

    void separation()
    {
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QFETCH(QList<int>, cmyk);
        std::uint8_t c, m, y, k;
        RGBToCMYK(r, g, b, c, m, y, k);
        // The four bytes widen to int here, to match the type of the column.
        QCOMPARE((QList<int> {c, m, y, k}), cmyk);
    }
};

QTEST_GUILESS_MAIN(TestMath1)
#include "tst_calc_math1.moc"
