#include "ColorPanel.h"
#include "ImageControl.h"
#include "FormsTesting.h"
#include "Unit2.h"
#include "Unit3.h"
#include "layer.h"
#include "plates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

using namespace Qt::StringLiterals;

// A layer of plates through the windows: the plate list of the picture dialog, each roller's own
// choice of plate, a roller left at its default following its channel, and the report.

namespace {

// 10 x 2 plates: Cyan inks 4 of 10 points, Magenta 2, no Yellow, Black 1 at 255; White 8 of 10.
Layer CmykAndWhite()
{
    QImage cmyk(10, 2, QImage::Format_RGBA8888);
    cmyk.fill(0);
    for (int y = 0; y < 2; ++y) {
        uchar *row = cmyk.scanLine(y);
        for (int x = 0; x < 10; ++x) {
            row[4 * x] = x < 4 ? 255 : 0;
            row[4 * x + 1] = x < 2 ? 255 : 0;
            row[4 * x + 3] = x < 1 ? 255 : 0;
        }
    }
    MarkAsPlates(cmyk);
    QImage white(10, 2, QImage::Format_Grayscale8);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 10; ++x)
            white.scanLine(y)[x] = x < 8 ? 255 : 0;
    }
    QList<Plate> plates = Layer(cmyk).plates();
    plates.append({u"White"_s, white});
    return Layer::FromPlates(plates);
}

} // namespace

class TestPlates : public QObject
{
    Q_OBJECT

private:
    Layer m_layer;

    static QString Share() { return OKRightDlg->Label2->text(); }

    static QString Current()
    {
        const QListWidgetItem *item = OKRightDlg->ListBox1->currentItem();
        return item ? item->text() : QString();
    }

    static QStringList Entries()
    {
        QStringList entries;
        for (int i = 0; i < OKRightDlg->ListBox1->count(); ++i)
            entries << OKRightDlg->ListBox1->item(i)->text();
        return entries;
    }

    static void Choose(int entry)
    {
        // As the person does it: a click on the entry.
        QListWidget *list = OKRightDlg->ListBox1;
        const QRect place = list->visualItemRect(list->item(entry));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
        QCOMPARE(list->currentRow(), entry);
    }

    // Sets roller `roller`'s channel with the colour chooser.
    static void SetChannel(int roller, int channel)
    {
        QTest::mouseClick(Find<TColorPanel>("Panel" + QByteArray::number(roller)), Qt::LeftButton);
        QTest::mouseClick(Find<TColorPanel>("Panel" + QByteArray::number(8 + channel)),
                          Qt::LeftButton);
        QCOMPARE(Form1->PanelColor(roller), ChannelColors[channel]);
    }

    // Opens the picture dialog of `roller` with its button, runs `inside` and presses OK.
    static void InDialog(int roller, const std::function<void()> &inside)
    {
        const ModalWaiter waiter(OKRightDlg, [&] {
            inside();
            QTest::mouseClick(OKRightDlg->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(Find<QPushButton>("Button" + QByteArray::number(roller)),
                          Qt::LeftButton);
        QCOMPARE(waiter.shown, 1);
    }

private Q_SLOTS:
    void initTestCase() { SetUpApplication(); }

    void init()
    {
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(OpenFreshForms());
        m_layer = CmykAndWhite();
        OKRightDlg->RunFileDialog = [](QFileDialog &) { return u"plates.tif"_s; };
        OKRightDlg->ReadPicture = [this](const QString &, const Progress &) { return m_layer; };
    }

    void cleanup()
    {
        CloseForms();
        m_layer = Layer();
    }

    void eachRollerMeasuresItsPlate()
    {
        for (const char *box : {"CheckBox1", "CheckBox2", "CheckBox3"})
            QTest::mouseClick(Find<QCheckBox>(box), Qt::LeftButton);
        SetChannel(1, 0); // CYAN
        SetChannel(2, 1); // MAGENTA
        SetChannel(3, 4); // BACKGROUND
        InDialog(1, [&] {
            QTest::mouseClick(OKRightDlg->SpeedButton1, Qt::LeftButton);
            QVERIFY(OKRightDlg->ListBox1->isVisible());
            QCOMPARE(OKRightDlg->Label6->text(), u"форма:"_s);
            QCOMPARE(Entries(), QStringList({u"Cyan"_s, u"Magenta"_s, u"Yellow"_s, u"Black"_s,
                                             u"White"_s}));
            QCOMPARE(Current(), u"Cyan"_s);
            QCOMPARE(Share(), u"40 %"_s);
            // The list lies in the tool panel under the coverage line.
            QVERIFY(OKRightDlg->Label6->y() > OKRightDlg->Label2->geometry().bottom());
            QVERIFY(OKRightDlg->ListBox1->y() > OKRightDlg->Label6->geometry().bottom());
            QVERIFY(OKRightDlg->ListBox1->geometry().right() < OKRightDlg->ScrollBox1->x());
            // Every name whole, the list as high as its lines.
            for (int row = 0; row < OKRightDlg->ListBox1->count(); ++row) {
                const QRect place = OKRightDlg->ListBox1->visualItemRect(
                    OKRightDlg->ListBox1->item(row));
                QVERIFY(OKRightDlg->ListBox1->viewport()->rect().contains(place));
            }
            Choose(4);
            QCOMPARE(Share(), u"80 %"_s);
            // The ink view shows the plate measured.
            QTest::mouseClick(OKRightDlg->SpeedButton5, Qt::LeftButton);
            const QImage view = OKRightDlg->Image1->view();
            QCOMPARE(view.size(), QSize(10, 2));
            QCOMPARE(view.pixelIndex(7, 0), 255);
            QCOMPARE(view.pixelIndex(8, 0), 0);
        });
        QCOMPARE(RollerSlots[0].Plate.kind, PlateChoice::Kind::Plate);
        QCOMPARE(RollerSlots[0].Plate.plate, u"White"_s);
        // The closed dialog holds no ink view: it is as large as its layer.
        QVERIFY(OKRightDlg->Image1->view().isNull());
        // The same layer on two more rollers, each at its channel's default.
        for (int roller : {2, 3}) {
            InDialog(roller, [&] { QTest::mouseClick(OKRightDlg->SpeedButton1, Qt::LeftButton); });
            QCOMPARE(RollerSlots[roller - 1].Plate.kind, PlateChoice::Kind::Channel);
            QVERIFY(RollerSlots[roller - 1].Picture == RollerSlots[0].Picture);
        }
        InDialog(2, [&] {
            QCOMPARE(Current(), u"Magenta"_s);
            QCOMPARE(Share(), u"20 %"_s);
        });
        InDialog(3, [&] {
            QCOMPARE(Current(), u"White"_s);
            QCOMPARE(Share(), u"80 %"_s);
        });
        // Roller 1 keeps its choice; roller 2, left at its default, follows its new channel.
        SetChannel(1, 2); // YELLOW
        SetChannel(2, 3); // BLACK
        InDialog(1, [&] {
            QCOMPARE(Current(), u"White"_s);
            QCOMPARE(Share(), u"80 %"_s);
        });
        InDialog(2, [&] {
            QCOMPARE(Current(), u"Black"_s);
            QCOMPARE(Share(), u"10 %"_s);
        });

        // The report lists each roller's ink under its channel.
        for (const char *type : {"ComboBox1", "ComboBox2", "ComboBox3"})
            Find<QComboBox>(type)->setCurrentIndex(0);
        QTest::keyClicks(Find<QLineEdit>("Edit3"), u"10"_s);
        QString report;
        const ModalWaiter reader(OKBottomDlg, [&] {
            report = OKBottomDlg->Memo1->toPlainText();
            OKBottomDlg->accept();
        });
        BoxAnswerer answerer;
        QTest::mouseClick(Find<QPushButton>("Button7"), Qt::LeftButton);
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(reader.shown, 1);
        QCOMPARE(RollerSlots[0].Coverage, 0.8); // YELLOW roller, White plate
        QCOMPARE(RollerSlots[1].Coverage, 0.1); // BLACK
        QCOMPARE(RollerSlots[2].Coverage, 0.8); // BACKGROUND, the white plate
        QVERIFY2(report.contains(u"      YELLOW - "_s), qPrintable(report));
        QVERIFY2(report.contains(u"      BLACK - "_s), qPrintable(report));
        QVERIFY2(report.contains(u"      BACKGROUND - "_s), qPrintable(report));
    }

    // A picture offers its colour (the default) and its darkness as the plate of the roller's ink.
    void greyPictureTakenAsAPlate()
    {
        QImage grey(4, 1, QImage::Format_Grayscale8);
        grey.fill(0); // black: full ink
        grey.scanLine(0)[3] = 255;
        m_layer = Layer(grey);
        QTest::mouseClick(Find<QCheckBox>("CheckBox1"), Qt::LeftButton);
        SetChannel(1, 0);
        InDialog(1, [&] {
            QTest::mouseClick(OKRightDlg->SpeedButton1, Qt::LeftButton);
            QCOMPARE(Entries(), QStringList({u"цвет рисунка"_s,
                                             u"весь рисунок — форма краски CYAN"_s}));
            QVERIFY2(Share().startsWith(u"0 % — в рисунке нет краски CYAN (серый слой?"_s),
                     qPrintable(Share()));
            QVERIFY2(Share().contains(u"«весь рисунок»"_s), qPrintable(Share()));
            Choose(1);
            QCOMPARE(Share(), u"75 %"_s);
        });
        QCOMPARE(RollerSlots[0].Plate.kind, PlateChoice::Kind::Darkness);
        // A new layer starts at the channel's default.
        InDialog(1, [&] {
            QCOMPARE(OKRightDlg->ListBox1->currentRow(), 1);
            QTest::mouseClick(OKRightDlg->SpeedButton1, Qt::LeftButton);
            QCOMPARE(OKRightDlg->ListBox1->currentRow(), 0);
        });
        QCOMPARE(RollerSlots[0].Plate.kind, PlateChoice::Kind::Channel);
    }
};

QTEST_MAIN(TestPlates)
#include "tst_ui_plates.moc"
