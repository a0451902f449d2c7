/*
 * Drives the picture dialog with simulated clicks and keys and checks what it shows, what it hands
 * to the rollers and what its failures leave untouched. OpenForRoller() stands in for the main
 * window: it sets CurrentRoller, runs the dialog modally and, on OK, copies WorkingBitmap into the
 * roller's slot. The checks work from inside that modal loop and read the globals the dialog
 * shares with the program, such as ZoomLevel and LoadedWidth. File dialogs are replaced in init()
 * by a function that returns m_chosenFile, except in the last test, which types into Qt's own.
 * Expected pixels come from PatternAt(), so a picture can be told from another by its seed.
 */
#include "FormsTesting.h"
#include "ImageControl.h"
#include "Unit2.h"
#include "bmpbytes.h"
#include "math1.h"
#include "picturefile.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

// The remainders keep each channel in 0..255, and the seed shifts all three, so pictures of equal
// size still differ. At (5, 5) with seed 3 the colour is (35 + 3, 65 + 9, 10 + 15) = (38, 74, 25).
QRgb PatternAt(int x, int y, int seed)
{
    return qRgb((x * 7 + seed) % 256, (y * 13 + seed * 3) % 256, (x + y + seed * 5) % 256);
}

// Closes every error box that opens while it lives, keeping their texts.
class ErrorBoxes
{
public:
    // A message box blocks the click that opened it in an event loop of its own. The timer still
    // fires in that loop, which is what lets a test close the box while its own code is waiting.
    // The cast leaves other modal windows, such as the picture dialog itself, alone.
    ErrorBoxes()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                m_texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start();
    }
    const QStringList &texts() const { return m_texts; }

private:
    QTimer m_timer;
    QStringList m_texts;
};

} // namespace

class TestPictureDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_chosenFile; // what the file dialog "chooses"
    int m_fileDialogRuns = 0;

    // Size and seed go into the name, so different pictures do not overwrite each other in the
    // shared directory: 200 x 100 with seed 1 is "p200x100-1.bmp". A write failure aborts the run,
    // as no later check would mean anything.
    QString PictureFile(int width, int height, int seed = 0)
    {
        const QString path
            = m_dir.filePath(QStringLiteral("p%1x%2-%3.bmp").arg(width).arg(height).arg(seed));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write test picture");
        file.write(bmp::TrueColor(width, height, 24,
                                  [seed](int x, int y) { return PatternAt(x, y, seed); }));
        return path;
    }

    QString RawFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write test file");
        file.write(bytes);
        return path;
    }

    // The main window's picture button: opens the dialog for the roller, lets `inside` work in
    // it, and on OK takes the working picture into the roller.
    int OpenForRoller(int roller, const std::function<void()> &inside)
    {
        // Set before the dialog is shown, because the picture it opens with depends on the current
        // roller.
        CurrentRoller = roller;
        // Runs once the dialog's modal loop is up, not during its showing.
        const ModalWaiter waiter(OKRightDlg, [&inside] {
            // A failed check returns from `inside` alone. The dialog is then rejected below, and
            // the test function carries on after OpenForRoller().
            inside();
            if (OKRightDlg->isVisible()) // a failed check inside must not leave it open
                OKRightDlg->reject();
        });
        const int result = OKRightDlg->exec();
        // Rollers count from 1 and slots from 0. After a cancel the slot stays as it was, while
        // WorkingBitmap keeps whatever was loaded or shown.
        if (result == QDialog::Accepted) {
            RollerSlots[roller - 1].Picture = WorkingBitmap;
            RollerSlots[roller - 1].HasPicture = 1;
        }
        return result;
    }

    static void Click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The path has to be set before the click, since the replaced file dialog returns it during
    // the click.
    void Load(const QString &file)
    {
        m_chosenFile = file;
        Click(OKRightDlg->SpeedButton1);
    }

    static QSize ShownSize() { return OKRightDlg->Image1->size(); }

private Q_SLOTS:
    void init()
    {
        OpenFreshPictureDialog();
        m_chosenFile.clear();
        m_fileDialogRuns = 0;
        // Loading and saving both go through this function, so the counter also shows that a click
        // opened no file dialog at all.
        OKRightDlg->RunFileDialog = [this](QFileDialog &) {
            ++m_fileDialogRuns;
            return m_chosenFile;
        };
    }

    void cleanup()
    {
        ClosePictureDialog();
    }

    void zoomedSide_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("zoomed");
        // 15 x 1.7 and 6 / 2.4 fall on .5 in decimal but not in binary: the exact product decides.
        QTest::newRow("15 at 1") << 15 << 1 << 25;
        // Decimal 46.5 would round to the even 46. The double nearest 3.1 lies slightly above it,
        // so the exact product is over the tie and gives 47. For 1.7 the double lies slightly
        // below, hence 25 and not 26 in the row before.
        QTest::newRow("15 at 3") << 15 << 3 << 47;
        QTest::newRow("6 at -2") << 6 << -2 << 3;
        QTest::newRow("200 at 1") << 200 << 1 << 340;
        QTest::newRow("100 at 1") << 100 << 1 << 170;
        // Negative levels divide: 200 / 1.7 = 117.6 gives 118, and 200 / 2.4 = 83.3 gives 83.
        QTest::newRow("200 at -1") << 200 << -1 << 118;
        QTest::newRow("100 at -1") << 100 << -1 << 59;
        QTest::newRow("200 at -2") << 200 << -2 << 83;
        QTest::newRow("100 at -2") << 100 << -2 << 42;
        QTest::newRow("200 at 3") << 200 << 3 << 620;
        QTest::newRow("100 at 0") << 100 << 0 << 100;
        QTest::newRow("0 at 5") << 0 << 5 << 0;
        QTest::newRow("20000 at -3") << 20000 << -3 << 6452;
        // 1 x 0.5 is an exact tie: to even.
        QTest::newRow("1 at -3") << 1 << -3 << 0;
    }

    void zoomedSide()
    {
        QFETCH(int, side);
        QFETCH(int, level);
        QFETCH(int, zoomed);
        QCOMPARE(ZoomedSide(side, ZoomFactor(level)), zoomed);
    }

    // Each level adds 0.7 to the factor, and a negative level takes the reciprocal: level 3 is 1 +
    // 3 x 0.7 = 3.1, level -3 is 1 / 3.1, and level 10 is 8.
    void zoomFactor_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("factor");
        QTest::newRow("-3") << -3 << 1 / 3.1;
        QTest::newRow("-2") << -2 << 1 / 2.4;
        QTest::newRow("-1") << -1 << 1 / 1.7;
        QTest::newRow("0") << 0 << 1.0;
        QTest::newRow("1") << 1 << 1.7;
        QTest::newRow("2") << 2 << 2.4;
        QTest::newRow("3") << 3 << 3.1;
        QTest::newRow("10") << 10 << 8.0;
    }

    void zoomFactor()
    {
        QFETCH(int, level);
        QFETCH(double, factor);
        QCOMPARE(ZoomFactor(level), factor); // bit for bit
    }

    void zoomStepsFromTheLoadedPicture()
    {
        OpenForRoller(1, [&] {
            Load(PictureFile(200, 100));
            QCOMPARE(ShownSize(), QSize(200, 100));
            Click(OKRightDlg->SpeedButton3);
            QCOMPARE(ShownSize(), QSize(340, 170));
            // From level 1 two steps out pass through 0 and end at -1, where 200 / 1.7 gives 118
            // and 100 / 1.7 gives 59.
            Click(OKRightDlg->SpeedButton4);
            Click(OKRightDlg->SpeedButton4);
            QCOMPARE(ZoomLevel, -1);
            QCOMPARE(ShownSize(), QSize(118, 59));
            Click(OKRightDlg->SpeedButton4);
            QCOMPARE(ZoomLevel, -2);
            // The size is worked out from the loaded 200 x 100, not from what was shown before.
            // Rescaling the rounded 118 by 1.7 / 2.4 would give 84, so rounding errors would add
            // up with each step.
            QCOMPARE(ShownSize(), QSize(83, 42));
        });
    }

    void showingResetsTheZoom()
    {
        OpenForRoller(1, [&] {
            Load(PictureFile(200, 100));
            Click(OKRightDlg->SpeedButton3);
            Click(OKRightDlg->SpeedButton3);
            Click(OKRightDlg->OKBtn);
        });
        // Roller 1 was left at level 2. Roller 2 has no picture of its own and shows the last one,
        // at level 0 and its own size again.
        OpenForRoller(2, [&] {
            QCOMPARE(ZoomLevel, 0);
            QCOMPARE(ShownSize(), QSize(200, 100));
            QVERIFY(!OKRightDlg->Image1->autoSize());
            Click(OKRightDlg->CancelBtn);
        });
    }

    void loadingAfterZoomShowsOwnSize()
    {
        OpenForRoller(1, [&] {
            Click(OKRightDlg->SpeedButton3);
            Click(OKRightDlg->SpeedButton3);
            Load(PictureFile(200, 100));
            // A load shows the picture at its own size but leaves the level at 2, so level and
            // shown size disagree until the next step. That step goes to level 3 and 200 x 3.1 =
            // 620, not to level 1.
            QCOMPARE(ZoomLevel, 2);
            QCOMPARE(ShownSize(), QSize(200, 100));
            Click(OKRightDlg->SpeedButton3);
            QCOMPARE(ZoomLevel, 3);
            QCOMPARE(ShownSize(), QSize(620, 310));
        });
    }

    void rollerWithoutPictureShowsTheLastShown()
    {
        const QString first = PictureFile(200, 100, 1);
        OpenForRoller(1, [&] {
            Load(first);
            Click(OKRightDlg->OKBtn);
        });
        OpenForRoller(2, [&] {
            Load(PictureFile(50, 40, 2));
            Click(OKRightDlg->OKBtn);
        });
        // The cancelled visit still matters: it makes roller 1's picture the last shown, although
        // roller 2's was the last loaded. Without it roller 3 would open with the 50 x 40 picture.
        OpenForRoller(1, [&] { Click(OKRightDlg->CancelBtn); });
        OpenForRoller(3, [&] {
            QCOMPARE(ShownSize(), QSize(200, 100));
            QCOMPARE(OKRightDlg->Image1->picture(), RollerSlots[0].Picture.picture());
            Click(OKRightDlg->OKBtn);
        });
        // Pressing OK without loading gives the roller the picture it was shown.
        QCOMPARE(RollerSlots[2].Picture.picture(), RollerSlots[0].Picture.picture());
    }

    // Reopening a roller and pressing OK gives it back its own picture, not the one loaded last
    // for another roller; zooming scales the picture that is shown.
    void reopenedRollerKeepsItsPicture()
    {
        OpenForRoller(1, [&] {
            Load(PictureFile(200, 100, 1));
            Click(OKRightDlg->OKBtn);
        });
        const QImage first = RollerSlots[0].Picture.picture();
        OpenForRoller(2, [&] {
            Load(PictureFile(50, 40, 2));
            Click(OKRightDlg->OKBtn);
        });
        OpenForRoller(1, [&] {
            QCOMPARE(OKRightDlg->Image1->picture(), first);
            // 340 x 170 is roller 1's 200 x 100 times 1.7. Had the loaded size stayed at roller
            // 2's 50 x 40, the step would give 85 x 68.
            Click(OKRightDlg->SpeedButton3);
            QCOMPARE(ShownSize(), QSize(340, 170));
            Click(OKRightDlg->OKBtn);
        });
        // OK was pressed while zoomed, so this also checks that zooming changes the display and
        // not the picture handed to the roller.
        QCOMPARE(RollerSlots[0].Picture.picture(), first);
        QCOMPARE(RollerSlots[1].Picture.size(), QSize(50, 40));
    }

    void saveIsOfferedOnlyWithAPicture()
    {
        const QString target = m_dir.filePath(QStringLiteral("never.bmp"));
        OpenForRoller(1, [&] {
            QVERIFY(!OKRightDlg->SpeedButton2->isEnabled());
            // A path is ready, so if the click on the disabled button got through, the file dialog
            // counter and the file itself would both show it.
            m_chosenFile = target;
            Click(OKRightDlg->SpeedButton2);
            QCOMPARE(m_fileDialogRuns, 0);
            ErrorBoxes boxes;
            // A failed load with nothing loaded before must leave saving off; the successful load
            // after it turns saving on.
            Load(m_dir.filePath(QStringLiteral("missing.bmp")));
            QCOMPARE(boxes.texts().size(), 1);
            QVERIFY(!OKRightDlg->SpeedButton2->isEnabled());
            Load(PictureFile(3, 2));
            QVERIFY(OKRightDlg->SpeedButton2->isEnabled());
        });
        QVERIFY(!QFile::exists(target));
    }

    void cancelKeepsTheRollerButNotTheWorkingPicture()
    {
        OpenForRoller(3, [&] {
            Load(PictureFile(20, 10));
            Click(OKRightDlg->CancelBtn);
        });
        QCOMPARE(RollerSlots[2].HasPicture, 0);
        QVERIFY(RollerSlots[2].Picture.isNull());
        // Cancel leaves the roller alone but does not undo the load. The next roller without a
        // picture, 5 here, opens with the 20 x 10 picture and takes it on OK.
        QCOMPARE(WorkingBitmap.size(), QSize(20, 10));
        QCOMPARE(OpenForRoller(5, [&] { Click(OKRightDlg->OKBtn); }), int(QDialog::Accepted));
        QCOMPARE(RollerSlots[4].Picture.picture(), WorkingBitmap.picture());
        QCOMPARE(RollerSlots[4].HasPicture, 1);
    }

    void closeBoxAndEscapeCancel()
    {
        QCOMPARE(OpenForRoller(1, [&] { OKRightDlg->close(); }), int(QDialog::Rejected));
        QCOMPARE(OpenForRoller(1, [&] { QTest::keyClick(OKRightDlg, Qt::Key_Escape); }),
                 int(QDialog::Rejected));
        // Return accepts because OK is the dialog's default button.
        QCOMPARE(OpenForRoller(1, [&] { QTest::keyClick(OKRightDlg, Qt::Key_Return); }),
                 int(QDialog::Accepted));
    }

    void okBeforeAnyLoadGivesAnEmptyPicture()
    {
        QCOMPARE(OpenForRoller(4, [&] { Click(OKRightDlg->OKBtn); }), int(QDialog::Accepted));
        // HasPicture records that OK was pressed, not that there are pixels. Code that reads a
        // slot can meet HasPicture 1 together with a null picture.
        QCOMPARE(RollerSlots[3].HasPicture, 1);
        QVERIFY(RollerSlots[3].Picture.isNull());
        // Shown again, the roller's empty picture leaves the dialog empty and saving off.
        OpenForRoller(4, [&] {
            QCOMPARE(ShownSize(), QSize(0, 0));
            QVERIFY(!OKRightDlg->SpeedButton2->isEnabled());
        });
    }

    void failedLoadChangesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // no file at all when null
        const QByteArray good
            = bmp::TrueColor(5, 4, 24, [](int x, int y) { return PatternAt(x, y, 9); });
        // A null array means that no file is written. An empty but non-null one would go through
        // RawFile() and make an empty file.
        QTest::newRow("missing") << QStringLiteral("missing.bmp") << QByteArray();
        // A row of five 24-bit pixels takes 15 bytes, padded to 16. Cutting 7 leaves the last
        // stored row incomplete while the header stays whole.
        QTest::newRow("truncated") << QStringLiteral("cut.bmp") << good.left(good.size() - 7);
        QTest::newRow("garbage") << QStringLiteral("notes.bmp") << QByteArray("just some text");
        QTest::newRow("zero size")
            << QStringLiteral("zero.bmp") << bmp::File(0, 0, 24, bmp::Rgb, {}, QByteArray(4, '\0'));
        // Left so by a save in place that a crash cut short: its first bytes are written last.
        QTest::newRow("save cut short")
            << QStringLiteral("cut-short.bmp") << QByteArray("INKCALC~") + good.mid(8);
    }

    void failedLoadChangesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // isNull() and not isEmpty() decides, so that a row with an empty file would still be
        // written.
        const QString path = bytes.isNull() ? m_dir.filePath(name) : RawFile(name, bytes);
        OpenForRoller(1, [&] {
            Load(PictureFile(30, 20));
            const QImage shown = OKRightDlg->Image1->picture();
            // Zoomed before the failure, so that a load that resets the view or the level on its
            // way to failing is noticed: 30 x 1.7 = 51 and 20 x 1.7 = 34.
            Click(OKRightDlg->SpeedButton3);
            QCOMPARE(ShownSize(), QSize(51, 34));
            ErrorBoxes boxes;
            Load(path);
            QCOMPARE(boxes.texts().size(), 1);
            QVERIFY2(boxes.texts().constFirst().contains(QDir::toNativeSeparators(path)),
                     qPrintable(boxes.texts().constFirst()));
            if (name == u"cut-short.bmp")
                QVERIFY(boxes.texts().constFirst().endsWith(
                    u"сохранение этого файла было прервано, он записан не полностью"_qs));
            QCOMPARE(WorkingBitmap.picture(), shown);
            QCOMPARE(LoadedWidth, 30);
            QCOMPARE(LoadedHeight, 20);
            QCOMPARE(OKRightDlg->Image1->picture(), shown);
            // Still at the zoom it had.
            QCOMPARE(ShownSize(), QSize(51, 34));
            QVERIFY(!OKRightDlg->Image1->autoSize());
            QCOMPARE(ZoomLevel, 1);
            QVERIFY(OKRightDlg->isVisible());
            // One more step shows that the size zooming starts from survived as well: 30 x 2.4 =
            // 72 and 20 x 2.4 = 48.
            Click(OKRightDlg->SpeedButton3);
            QCOMPARE(ZoomLevel, 2);
            QCOMPARE(ShownSize(), QSize(72, 48));
        });
    }

    void savedPictureReloadsIdentical()
    {
        // The target already exists with other content, so the save has to replace it and not
        // merely create a file.
        const QString target = RawFile(QStringLiteral("saved.bmp"), QByteArray("older file"));
        OpenForRoller(1, [&] {
            Load(PictureFile(31, 17, 4));
            for (int i = 0; i < 3; ++i)
                Click(OKRightDlg->SpeedButton3);
            // Saved while zoomed to 31 x 3.1 = 96 by 17 x 3.1 = 53. The file read back must be 31
            // x 17, the picture itself and not its scaled view.
            QCOMPARE(ShownSize(), QSize(96, 53));
            m_chosenFile = target;
            Click(OKRightDlg->SpeedButton2);
        });
        const QImage saved = ReadPictureFile(target);
        QCOMPARE(saved.size(), QSize(31, 17));
        for (int y = 0; y < 17; ++y) {
            // The mask drops the alpha byte, which may differ between image formats without the
            // colour being different.
            for (int x = 0; x < 31; ++x)
                QCOMPARE(saved.pixel(x, y) & RGB_MASK, PatternAt(x, y, 4) & RGB_MASK);
        }
    }

    void failedSaveNamesTheFile()
    {
        // The folder in this path is never created, so the file cannot be opened for writing. The
        // failure must bring up one box with the path and leave the dialog open.
        const QString target = m_dir.filePath(QStringLiteral("no folder/saved.bmp"));
        OpenForRoller(1, [&] {
            Load(PictureFile(3, 3));
            ErrorBoxes boxes;
            m_chosenFile = target;
            Click(OKRightDlg->SpeedButton2);
            QCOMPARE(boxes.texts().size(), 1);
            QVERIFY(boxes.texts().constFirst().contains(QDir::toNativeSeparators(target)));
            QVERIFY(OKRightDlg->isVisible());
        });
    }

    // Indexed layers stay indexed through the dialog into the roller.
    void loadedPictureKeepsItsFormat()
    {
        const QList<QRgb> palette = {qRgb(255, 255, 255), qRgb(0, 255, 255)};
        const QString path
            = RawFile(QStringLiteral("indexed.bmp"),
                      bmp::Indexed(9, 5, 8, palette, [](int x, int y) { return (x + y) % 2; }));
        OpenForRoller(2, [&] {
            Load(path);
            Click(OKRightDlg->OKBtn);
        });
        QCOMPARE(RollerSlots[1].Picture.picture().format(), QImage::Format_Indexed8);
        // Pixel (1, 0) has index (1 + 0) % 2 = 1, the cyan entry, so the palette's order is
        // checked along with the format.
        QCOMPARE(RollerSlots[1].Picture.picture().pixel(1, 0) & RGB_MASK, palette[1] & RGB_MASK);
    }

    void coversTheWorkArea()
    {
        OpenForRoller(1, [&] {
            const QScreen *screen = QGuiApplication::primaryScreen();
            QCOMPARE(OKRightDlg->frameGeometry(), screen->availableGeometry());
            QCOMPARE(OKRightDlg->minimumSize(), OKRightDlg->maximumSize()); // not resizable
            // The picture area is 70 pixels narrower than the screen and sits against the dialog's
            // right edge. On a screen 1920 wide, with the dialog as wide, it starts at x = 70,
            // which leaves the tool buttons, ending at x = 55, uncovered.
            const int scrollWidth = screen->geometry().width() - 70;
            QCOMPARE(
                OKRightDlg->ScrollBox1->geometry(),
                QRect(OKRightDlg->width() - scrollWidth, 0, scrollWidth, OKRightDlg->height()));
            QCOMPARE(OKRightDlg->windowTitle(), QStringLiteral("изображение"));
            QVERIFY(OKRightDlg->OKBtn->isDefault());
            QVERIFY(!(OKRightDlg->windowFlags() & Qt::WindowMaximizeButtonHint));
            QVERIFY(!(OKRightDlg->windowFlags() & Qt::WindowMinimizeButtonHint));
        });
    }

    void refitsWhenItsSizeIsChangedWhileShown()
    {
        // A window manager's late report of an old size must not leave the dialog in a corner
        // with its buttons under the picture area; a move by the user is kept.
        OpenForRoller(1, [&] {
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            OKRightDlg->setFixedSize(438, 327);
            // The refit may come with a later event, so the comparison is retried for a while
            // instead of being made once.
            QTRY_COMPARE(OKRightDlg->frameGeometry(), area);
            QVERIFY(OKRightDlg->ScrollBox1->x() > OKRightDlg->OKBtn->geometry().right());
            OKRightDlg->move(area.topLeft() + QPoint(40, 30));
            // Lets pending events run first. A refit set off by the move would otherwise come
            // after the check and go unnoticed.
            QCoreApplication::processEvents();
            QCOMPARE(OKRightDlg->pos(), area.topLeft() + QPoint(40, 30));
            QCOMPARE(OKRightDlg->frameGeometry().size(), area.size());
        });
    }

    void toolButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("hint");
        // The buttons stand in two columns at x = 8 and x = 32. Each is 23 wide, so the first
        // column ends at 31 and one pixel stays free between them.
        QTest::newRow("load") << u"SpeedButton1"_qs << QRect(8, 72, 23, 22)
                              << u"загрузить изображение"_qs;
        QTest::newRow("save") << u"SpeedButton2"_qs << QRect(32, 72, 23, 22)
                              << u"сохранить изображение"_qs;
        QTest::newRow("zoom in") << u"SpeedButton3"_qs << QRect(8, 104, 23, 22) << u"увеличить"_qs;
        QTest::newRow("zoom out") << u"SpeedButton4"_qs << QRect(32, 104, 23, 22)
                                  << u"уменьшить"_qs;
        QTest::newRow("ink view") << u"SpeedButton5"_qs << QRect(8, 136, 23, 22)
                                  << u"краска канала"_qs;
    }

    void toolButtons()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, hint);
        // Looked up by object name, so renaming a button's object in the dialog fails here even if
        // its member keeps its name.
        const auto *button = OKRightDlg->findChild<QToolButton *>(name);
        QVERIFY(button);
        QCOMPARE(button->geometry(), geometry);
        QCOMPARE(button->toolTip(), hint);
        QVERIFY(!button->icon().pixmap(16, 16).isNull());
        // The disabled state is greyed, not the same picture.
        QVERIFY(button->icon().pixmap(16, 16, QIcon::Disabled).toImage()
                != button->icon().pixmap(16, 16).toImage());
    }

    // Qt's own file dialog, typed into: a name without extension gets ".bmp".
    void realFileDialogLoads()
    {
        const QString path = PictureFile(12, 8, 3);
        const QString typed = QFileInfo(path).completeBaseName();
        // init() replaced this dialog's file dialog function, so a new dialog is made to get the
        // real one back. The global pointer must be set again at once, as the helpers and
        // cleanup() go through it.
        delete OKRightDlg;
        OKRightDlg = new TOKRightDlg; // with its real file dialogs
        // A bare name is typed, so the file dialog has to start in the directory that holds the
        // file.
        OKRightDlg->OpenDialog1->setDirectory(m_dir.path());
        QCOMPARE(OKRightDlg->OpenDialog1->nameFilters().value(0), u"точечный рисунок (*.bmp)"_qs);
        QCOMPARE(OKRightDlg->SaveDialog1->defaultSuffix(), u"bmp"_qs);
        bool typedIn = false;
        // The click on the load button does not return while the file dialog is open. The typing
        // therefore comes from a timer that runs in the file dialog's loop.
        QTimer fileDialogWatch;
        connect(&fileDialogWatch, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // Ticks before the file dialog opens find the picture dialog or nothing and do
            // nothing. The flag prevents a second round of typing if the file dialog is still open
            // at a later tick.
            if (!dialog || typedIn)
                return;
            // "fileNameEdit" is the object name Qt gives the name field in its own widget dialog;
            // a native platform dialog has no such child. If it is not found, the next tick tries
            // again.
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!edit)
                return;
            typedIn = true;
            edit->clear();
            QTest::keyClicks(edit, typed);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        fileDialogWatch.start(10);
        OpenForRoller(1, [&] {
            Click(OKRightDlg->SpeedButton1);
            Click(OKRightDlg->OKBtn);
        });
        // Shows that the picture came through the typed name, which has no extension: "p12x8-3"
        // has to be completed to "p12x8-3.bmp" to be found.
        QVERIFY(typedIn);
        QCOMPARE(RollerSlots[0].Picture.size(), QSize(12, 8));
        QCOMPARE(RollerSlots[0].Picture.picture().pixel(5, 5) & RGB_MASK, PatternAt(5, 5, 3) & RGB_MASK);
    }
};

QTEST_MAIN(TestPictureDialog)
#include "tst_ui_picture.moc"
