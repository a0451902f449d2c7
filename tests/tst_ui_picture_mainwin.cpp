/*
 * Clicks through the main window and its picture dialog, then checks what ended up in RollerSlots
 * and in the dialog's labels. Fresh forms are opened before a test and closed after it. Pressing a
 * roller's button enters the dialog's modal loop, and a ModalWaiter runs the test's closure inside
 * that loop. The closure loads a file by setting RunFileDialog and then clicking SpeedButton1. An
 * accepted picture outlives the dialog, so later openings in the same test build on earlier ones.
 */
#include "ColorPanel.h"
#include "FormsTesting.h"
#include "ImageControl.h"
#include "Unit2.h"
#include "bmpbytes.h"
#include "math1.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

// The picture dialog opened from the main window's roller groups, as the operator does it.
class TestPictureFromMainWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // The name carries the size but not the colour: a second call for 200 by 100 would overwrite
    // 200x100.bmp.
    QString PictureFile(int width, int height, QRgb color)
    {
        const QString path = m_dir.filePath(QStringLiteral("%1x%2.bmp").arg(width).arg(height));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write test picture");
        file.write(bmp::TrueColor(width, height, 24, [color](int, int) { return color; }));
        return path;
    }

    // Presses roller N's picture button; `inside` runs while the dialog is open.
    static void PressPictureButton(int roller, const std::function<void()> &inside)
    {
        // Runs once the dialog's modal loop is up, not during its showing.
        const ModalWaiter waiter(OKRightDlg, [&inside] {
            inside();
            // A closure that left the dialog open would keep the modal loop running, and the click
            // below would not return.
            if (OKRightDlg->isVisible())
                OKRightDlg->reject();
        });
        // The waiter has to exist before this click, as the click returns only when the dialog has
        // closed.
        QTest::mouseClick(
            Find<QPushButton>(QStringLiteral("Button%1").arg(roller).toLatin1().constData()),
            Qt::LeftButton);
    }

    static void LoadInDialog(const QString &fileName)
    {
        OKRightDlg->RunFileDialog = [fileName](QFileDialog &) { return fileName; };
        QTest::mouseClick(OKRightDlg->SpeedButton1, Qt::LeftButton);
    }

private Q_SLOTS:
    void init() { QVERIFY(OpenFreshForms()); }
    void cleanup() { CloseForms(); }

    void rollersKeepTheirOwnPictures()
    {
        for (const char *useBox : {"CheckBox1", "CheckBox2"})
            QTest::mouseClick(Find<QCheckBox>(useBox), Qt::LeftButton);
        const QString first = PictureFile(200, 100, qRgb(0, 255, 255));
        const QString second = PictureFile(50, 40, qRgb(255, 0, 255));

        PressPictureButton(1, [&] {
            LoadInDialog(first);
            QTest::mouseClick(OKRightDlg->SpeedButton3, Qt::LeftButton);
            // One zoom step is a factor of 1.7: 200 * 1.7 = 340 and 100 * 1.7 = 170.
            QCOMPARE(OKRightDlg->Image1->size(), QSize(340, 170));
            QTest::mouseClick(OKRightDlg->OKBtn, Qt::LeftButton);
        });
        PressPictureButton(2, [&] {
            QCOMPARE(OKRightDlg->Image1->size(), QSize(200, 100)); // the last one shown
            LoadInDialog(second);
            QTest::mouseClick(OKRightDlg->OKBtn, Qt::LeftButton);
        });
        PressPictureButton(1, [&] {
            // The picture comes back at its own size although it was accepted at level 1.
            QCOMPARE(ZoomLevel, 0);
            QCOMPARE(OKRightDlg->Image1->size(), QSize(200, 100));
            QTest::mouseClick(OKRightDlg->OKBtn, Qt::LeftButton);
        });

        // Slots count from 0, so roller 1 is slot 0.
        QCOMPARE(RollerSlots[0].HasPicture, 1);
        QCOMPARE(RollerSlots[0].Picture.size(), QSize(200, 100));
        // RGB_MASK drops the alpha byte, so only the colour is compared.
        QCOMPARE(RollerSlots[0].Picture.picture().pixel(0, 0) & RGB_MASK, qRgb(0, 255, 255) & RGB_MASK);
        QCOMPARE(RollerSlots[1].HasPicture, 1);
        QCOMPARE(RollerSlots[1].Picture.size(), QSize(50, 40));
        QCOMPARE(RollerSlots[1].Picture.picture().pixel(0, 0) & RGB_MASK, qRgb(255, 0, 255) & RGB_MASK);
    }

    // The dialog measures for the channel that the roller's panel shows when it opens.
    void coverageFollowsThePanelColour()
    {
        QTest::mouseClick(Find<QCheckBox>("CheckBox1"), Qt::LeftButton);
        const QString cyan = PictureFile(4, 2, qRgb(0, 255, 255));
        // The first click picks the roller's panel, the second gives it the swatch's colour.
        const auto choose = [](const char *swatch) {
            QTest::mouseClick(Find<TColorPanel>("Panel1"), Qt::LeftButton);
            QTest::mouseClick(Find<TColorPanel>(swatch), Qt::LeftButton);
        };
        const auto line
            = [] { return OKRightDlg->Label1->text() + u" "_qs + OKRightDlg->Label2->text(); };
        QString shown;
        PressPictureButton(1, [&] {
            shown = line();
            LoadInDialog(cyan);
            QTest::mouseClick(OKRightDlg->OKBtn, Qt::LeftButton);
        });
        QCOMPARE(shown, u"BLACK —"_qs); // panels start black
        // The picture was accepted in the first opening, so nothing is loaded from here on; the
        // coverage is measured anew for the panel's present colour.
        PressPictureButton(1, [&] { shown = line(); });
        QCOMPARE(shown, u"BLACK 0 % — в рисунке нет краски BLACK"_qs);
        choose("Panel8");
        PressPictureButton(1, [&] { shown = line(); });
        // All 8 pixels of the 4 by 2 picture are cyan.
        QCOMPARE(shown, u"CYAN 100 %"_qs);
        choose("Panel9");
        PressPictureButton(1, [&] { shown = line(); });
        QCOMPARE(shown, u"MAGENTA 0 % — в рисунке нет краски MAGENTA (в рисунке краски CYAN)"_qs);
    }

    // A window of the main window's: it cannot be minimised away from it.
    void dialogBelongsToTheMainWindow()
    {
        // A plain widget with a parent would be embedded in Form1; the dialog type keeps it a
        // window of its own.
        QCOMPARE(OKRightDlg->parentWidget(), Form1);
        QVERIFY(OKRightDlg->isWindow());
        QCOMPARE(OKRightDlg->windowType(), Qt::Dialog);
        QVERIFY(!(OKRightDlg->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(OKRightDlg->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(OKRightDlg->windowFlags() & Qt::WindowCloseButtonHint);
    }
};

QTEST_MAIN(TestPictureFromMainWindow)
#include "tst_ui_picture_mainwin.moc"
