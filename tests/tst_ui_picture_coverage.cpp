/*
 * Drives the picture dialog through its own buttons and checks the coverage text, the ink view and
 * the files it loads and saves. Before each test or data row, init makes a fresh dialog and
 * replaces two of its hooks, so that the roller's colour comes from m_panel and the file dialog's
 * answer from m_chosenFile. A test sets those two, then calls OpenWith, which puts a picture in
 * the roller's slot and runs the checks inside the modal dialog. The slots, CurrentRoller and the
 * default locale are global state, so the order of these steps matters.
 */
#include "FormsTesting.h"
#include "ImageControl.h"
#include "Unit2.h"
#include "bmpbytes.h"
#include "coverage.h"
#include "math1.h"
#include "picturefile.h"
#include "plates.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QProgressDialog>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstring>
#include <functional>

// The picture dialog's coverage line and ink view: what the report will count of the shown
// layer for the roller's channel.

namespace {

// Panel colours are TColor, with red in the low byte, while pixels are QRgb, with blue there. The
// two must not be swapped: use these constants for m_panel and qRgb values for pictures.
constexpr TColor Cyan = ChannelColors[0];
constexpr TColor Magenta = ChannelColors[1];
constexpr TColor Yellow = ChannelColors[2];
constexpr TColor Black = ChannelColors[3];
constexpr TColor Underlay = ChannelColors[4];

// `marked` of the `width` pixels of one row in the colour, the rest pure white.
QImage Row(int width, int marked, QRgb colour)
{
    // The marked pixels are the leftmost ones, so the expected share is marked / width when the
    // colour is full ink: Row(8, 3, CyanInk) gives 3 / 8 = 37.5 %.
    QImage picture(width, 1, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int x = 0; x < marked; ++x)
        picture.setPixel(x, 0, colour);
    return picture;
}

const QRgb CyanInk = qRgb(0, 255, 255);
// Equal components carry no cyan, magenta or yellow, only black at 255 - 128 = 127. This makes it
// the sample for a layer that has ink, but none for a coloured roller.
const QRgb Grey = qRgb(128, 128, 128);

} // namespace

class TestPictureCoverage : public QObject
{
    Q_OBJECT

private:
    // Holds the files that the tests write. It is removed together with the test object, so one
    // test's files are still there when the next one runs.
    QTemporaryDir m_dir;
    // Read by the RollerColor hook at the moment of the call, so a test may change it between two
    // showings without setting the hook again.
    TColor m_panel = Cyan;
    // The path that the replaced file dialog returns, for loading and saving alike. Set it before
    // each click that opens a file dialog; init does not clear it.
    QString m_chosenFile;

    // Opens the dialog for roller 1, which holds `picture` (none when null), and runs `inside`.
    void OpenWith(const QImage &picture, const std::function<void()> &inside)
    {
        // Rollers count from 1 and slots from 0, so roller 1 is RollerSlots[0].
        CurrentRoller = 1;
        // A null picture leaves the slot untouched. A second call in the same test therefore
        // starts from whatever the slot holds by then.
        if (!picture.isNull()) {
            RollerSlots[0].Picture = picture;
            RollerSlots[0].HasPicture = 1;
        }
        // The timer must be set before exec(), which blocks until the dialog closes. Its zero
        // delay makes the checks run from the dialog's own event loop. Capturing by reference is
        // sound because exec() returns only after that. A failing QCOMPARE returns from `inside`
        // alone, so reject() is still reached and the test cannot hang in the modal loop.
        QTimer::singleShot(0, OKRightDlg, [&inside] {
            inside();
            if (OKRightDlg->isVisible())
                OKRightDlg->reject();
        });
        OKRightDlg->exec();
    }

    QString File(const QImage &picture, const QString &name)
    {
        // The same name gives the same path, so a later call overwrites the earlier file. The
        // QFile closes on return, which means the data is on disk before the caller makes the
        // dialog read it.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write test picture");
        file.write(bmp::TrueColor(picture.width(), picture.height(), 24,
                                  [&picture](int x, int y) { return picture.pixel(x, y); }));
        return path;
    }

    // Both lines lie in the tool panel below the buttons, each text whole.
    static void LinesFit()
    {
        // Label1 holds the channel's name and Label2 the share with its explanation. The checks go
        // from top to bottom: button, name, share.
        const QLabel *name = OKRightDlg->Label1;
        const QLabel *share = OKRightDlg->Label2;
        const int panelRight = OKRightDlg->ScrollBox1->x();
        QVERIFY(name->y() > OKRightDlg->SpeedButton5->geometry().bottom());
        QVERIFY(share->y() > name->geometry().bottom());
        for (const QLabel *label : {name, share}) {
            QVERIFY(label->geometry().right() < panelRight);
            // The share may wrap, so its test is whether the height needed at the present width
            // fits into the label. A text that wraps to one line too many fails here and is
            // printed.
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(label->text()));
        }
        // A name is one word: word wrap cannot help it.
        if (!name->text().contains(u' '))
            QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->width());
    }

    // A real mouse click, so a disabled button does nothing. In these tests SpeedButton1 loads a
    // file, SpeedButton2 saves, SpeedButton3 zooms and SpeedButton5 toggles the ink view.
    static void Click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    static QString Line()
    {
        return OKRightDlg->Label1->text() + u" | "_qs + OKRightDlg->Label2->text();
    }

private Q_SLOTS:
    void init()
    {
        // The default locale decides the decimal sign in the share, so it is fixed here rather
        // than taken from the machine. Tests that need another one set it again before opening the
        // dialog.
        QLocale::setDefault(QLocale(QLocale::Russian));
        OpenFreshPictureDialog();
        m_panel = Cyan;
        // The hooks belong to the dialog, so they have to be set after OpenFreshPictureDialog and
        // again for each test. Both lambdas read the members when called, not now.
        OKRightDlg->RollerColor = [this] { return m_panel; };
        OKRightDlg->RunFileDialog = [this](QFileDialog &) { return m_chosenFile; };
    }

    void cleanup()
    {
        ClosePictureDialog();
        QLocale::setDefault(QLocale::c());
    }

    // Each row gives the picture, the roller's colour, the locale and the whole expected text as
    // Line() joins it. Shares have up to six significant digits, as in 33,3333.
    void coverageLine_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<TColor>("panel");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("line");
        const QImage cyanThreeOfEight = Row(8, 3, CyanInk);
        QTest::newRow("cyan on CYAN")
            << cyanThreeOfEight << Cyan << u"ru"_qs << u"CYAN | 37,5 %"_qs;
        QTest::newRow("cyan on CYAN, point")
            << cyanThreeOfEight << Cyan << u"en"_qs << u"CYAN | 37.5 %"_qs;
        QTest::newRow("one third")
            << Row(3, 1, CyanInk) << Cyan << u"ru"_qs << u"CYAN | 33,3333 %"_qs;
        QTest::newRow("full cyan") << Row(4, 4, CyanInk) << Cyan << u"ru"_qs << u"CYAN | 100 %"_qs;
        // A layer of other inks names them; only a grey one is asked about.
        QTest::newRow("cyan on MAGENTA")
            << cyanThreeOfEight << Magenta << u"ru"_qs
            << u"MAGENTA | 0 % — в рисунке нет краски MAGENTA (в рисунке краски CYAN)"_qs;
        QTest::newRow("magenta on CYAN")
            << Row(4, 4, qRgb(255, 0, 255)) << Cyan << u"ru"_qs
            << u"CYAN | 0 % — в рисунке нет краски CYAN (в рисунке краски MAGENTA)"_qs;
        // Red 200 leaves 255 - 200 = 55 for black, and the missing green and blue give magenta and
        // yellow. Three inks are named and cyan is not.
        QTest::newRow("dark red on CYAN")
            << Row(4, 4, qRgb(200, 0, 0)) << Cyan << u"ru"_qs
            << u"CYAN | 0 % — в рисунке нет краски CYAN (в рисунке краски MAGENTA, YELLOW, "
               "BLACK)"_qs;
        QTest::newRow("grey on YELLOW")
            << Row(2, 1, Grey) << Yellow << u"ru"_qs
            << u"YELLOW | 0 % — в рисунке нет краски YELLOW (серый слой? выберите форму «весь рисунок»)"_qs;
        // Grey is black ink: 127 of 255.
        QTest::newRow("grey on BLACK")
            << Row(2, 2, Grey) << Black << u"ru"_qs << u"BLACK | 49,8039 %"_qs;
        QTest::newRow("cyan on BLACK") << cyanThreeOfEight << Black << u"ru"_qs
                                       << u"BLACK | 0 % — в рисунке нет краски BLACK"_qs;
        // An all-white layer has no ink to name, so its zero stands without an explanation.
        QTest::newRow("white on MAGENTA")
            << Row(5, 0, CyanInk) << Magenta << u"ru"_qs << u"MAGENTA | 0 %"_qs;
        QTest::newRow("white on BACKGROUND")
            << Row(5, 0, CyanInk) << Underlay << u"ru"_qs << u"BACKGROUND | 0 %"_qs;
        QTest::newRow("underlay") << cyanThreeOfEight << Underlay << u"ru"_qs
                                  << u"BACKGROUND | 37,5 %"_qs;
        // The smallest strength that can be counted: one pixel at 1 / 255 is 0,392157 %. It must
        // not be rounded down to zero.
        QTest::newRow("nearly white")
            << Row(1, 1, qRgb(254, 255, 255)) << Cyan << u"ru"_qs << u"CYAN | 0,392157 %"_qs;
        // A colour that is none of the channel colours stands for a roller without a channel. The
        // share is then a dash even though there is a picture.
        QTest::newRow("no channel")
            << cyanThreeOfEight << TColor(0x00123456) << u"ru"_qs << u"канал не выбран | —"_qs;
        QTest::newRow("no picture") << QImage() << Cyan << u"ru"_qs << u"CYAN | —"_qs;
    }

    void coverageLine()
    {
        QFETCH(QImage, picture);
        QFETCH(TColor, panel);
        QFETCH(QString, locale);
        QFETCH(QString, line);
        // Replaces the locale set by init and has to come before OpenWith, because the text is
        // already formatted when the checks run.
        QLocale::setDefault(QLocale(locale));
        m_panel = panel;
        // On showing, and again when the same layer is loaded from a file.
        OpenWith(picture, [&] {
            QCOMPARE(Line(), line);
            LinesFit();
            // The row without a picture has nothing to write to a file, so only the first showing
            // is checked.
            if (picture.isNull())
                return;
            // Empties the slot's picture so that the layer comes from the file during the load
            // that follows.
            RollerSlots[0].Picture = QImage();
            m_chosenFile = File(picture, u"layer.bmp"_qs);
            Click(OKRightDlg->SpeedButton1);
            QCOMPARE(Line(), line);
        });
    }

    // A CMYK file on a CYAN roller: the line gives the cyan plate's share, the ink view shows
    // the plate, and the layer is saved as a CMYK TIFF that loads back the same.
    void cmykLayer()
    {
        // Four bytes per pixel in the order C, M, Y, K, kept in an RGBA image. One row of four
        // pixels is exactly 16 bytes without padding, so it can be copied and later compared as
        // one block. MarkAsPlates is what tells such an image from an ordinary RGBA picture.
        QImage plates(4, 1, QImage::Format_RGBA8888);
        const uchar points[16] = {255, 0, 0, 0, 51, 200, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0};
        std::memcpy(plates.bits(), points, sizeof points);
        MarkAsPlates(plates);
        const QString file = m_dir.filePath(u"plates.tif"_qs);
        WritePictureFile(file, plates);
        const QString saved = m_dir.filePath(u"saved.tif"_qs);
        QStringList filters;
        // Replaces the hook from init to record the offered filters as well. Each file dialog
        // overwrites the list, so after the load and the save it holds those of the save.
        OKRightDlg->RunFileDialog = [&](QFileDialog &dialog) {
            filters = dialog.nameFilters();
            return m_chosenFile;
        };
        OpenWith(QImage(), [&] {
            m_chosenFile = file;
            Click(OKRightDlg->SpeedButton1);
            // (255 + 51) / 255 / 4 = 30 %; no grey-layer hint.
            QCOMPARE(Line(), u"CYAN | 30 %"_qs);
            Click(OKRightDlg->SpeedButton5);
            const QImage view = OKRightDlg->Image1->view();
            // pixelIndex works only on a paletted image, so the view is one whose index is the ink
            // strength itself. The third pixel is full black, yet has index 0 because its cyan
            // byte is 0.
            QCOMPARE(view.pixelIndex(0, 0), 255);
            QCOMPARE(view.pixelIndex(1, 0), 51);
            QCOMPARE(view.pixelIndex(2, 0), 0);
            m_chosenFile = saved;
            Click(OKRightDlg->SpeedButton2);
        });
        QCOMPARE(filters, QStringList {u"рисунок CMYK TIFF (*.tif *.tiff)"_qs});
        const QImage loaded = ReadPictureFile(saved);
        QVERIFY(IsCmykPicture(loaded));
        // Compares all four plates, not just the cyan one on view, so a save that dropped the
        // magenta 200 or the black 255 would fail.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(loaded.constBits()), 16),
                 QByteArray(reinterpret_cast<const char *>(points), 16));
    }

    void lineFollowsLoadsAndTheRollersColour()
    {
        OpenWith(Row(8, 3, CyanInk), [&] {
            QCOMPARE(Line(), u"CYAN | 37,5 %"_qs);
            m_chosenFile = File(Row(8, 8, qRgb(255, 255, 255)), u"white.bmp"_qs);
            Click(OKRightDlg->SpeedButton1);
            QCOMPARE(Line(), u"CYAN | 0 %"_qs);
        });
        // Changed while the dialog is closed: the next showing must ask for the roller's colour
        // again. One magenta pixel of four gives 25 %.
        m_panel = Magenta;
        OpenWith(Row(4, 1, qRgb(255, 0, 255)), [&] { QCOMPARE(Line(), u"MAGENTA | 25 %"_qs); });
    }

    // A large layer is measured once the dialog is on screen, with the loading's progress.
    void largeLayerMeasuredAfterShowing()
    {
        // 2100 x 2000 is 4.2 million pixels, enough for the dialog to put off the measuring. The
        // 525 cyan columns of 2100 make 25 %.
        QImage picture(2100, 2000, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < 525; ++x)
                picture.setPixel(x, y, CyanInk);
        }
        int works = 0;
        OKRightDlg->WatchWork = [&](QProgressDialog &, const Progress &) { ++works; };
        OpenWith(picture, [&] {
            // Must be the first check: the measuring has not run yet. QTRY_COMPARE then keeps
            // processing events, which lets it run, until the text changes or the wait times out.
            QCOMPARE(Line(), u"CYAN | …"_qs);
            QTRY_COMPARE(Line(), u"CYAN | 25 %"_qs);
            QVERIFY(works > 0);
        });
        // Measured once: the next showing has the number at once.
        works = 0;
        // Passes the same unchanged image, and no event processing comes before the check, so the
        // number has to be known already. The zero in `works` confirms that nothing was measured
        // again.
        OpenWith(picture, [&] { QCOMPARE(Line(), u"CYAN | 25 %"_qs); });
        QCOMPARE(works, 0);
    }

    // The ink view toggles the image control's drawing, nothing else.
    void toggleTwiceGivesBackThePicture()
    {
        const QImage picture = Row(8, 3, CyanInk);
        OpenWith(picture, [&] {
            ImageControl *image = OKRightDlg->Image1;
            QVERIFY(OKRightDlg->SpeedButton5->isEnabled());
            QCOMPARE(OKRightDlg->SpeedButton5->focusPolicy(), Qt::NoFocus);
            // Grabbed before the first toggle as the reference for what the control draws without
            // the view.
            const QImage before = image->grab().toImage();
            Click(OKRightDlg->SpeedButton5);
            QVERIFY(OKRightDlg->SpeedButton5->isChecked());
            QVERIFY(!image->view().isNull());
            QCOMPARE(image->view().size(), picture.size());
            // Copies of a QImage share a cache key, and a newly made image gets another one. Equal
            // keys after the third click thus prove that the view was reused, not just made again
            // with equal pixels.
            const qint64 view = image->view().cacheKey();
            Click(OKRightDlg->SpeedButton5);
            QVERIFY(image->view().isNull());
            QCOMPARE(image->picture(), picture);
            QCOMPARE(image->grab().toImage(), before);
            // Made once per picture and channel, not at every toggle.
            Click(OKRightDlg->SpeedButton5);
            QCOMPARE(image->view().cacheKey(), view);
            QCOMPARE(WorkingBitmap.picture(), picture);
            QCOMPARE(Line(), u"CYAN | 37,5 %"_qs);
        });
    }

    void zoomAppliesToTheInkView()
    {
        // Scaling without smoothing keeps the pixels pure, so the left half is full cyan and the
        // right half white. The two corners compared below therefore differ, and a mirrored or
        // unstretched view would fail.
        const QImage picture = Row(10, 5, CyanInk).scaled(10, 4);
        OpenWith(picture, [&] {
            Click(OKRightDlg->SpeedButton5);
            Click(OKRightDlg->SpeedButton3);
            QCOMPARE(OKRightDlg->Image1->size(), QSize(17, 7));
            const QImage shown = OKRightDlg->Image1->grab().toImage();
            QCOMPARE(shown.size(), QSize(17, 7));
            // The view, stretched: its left pixel on the left, its right pixel on the right.
            const QImage view = OKRightDlg->Image1->view();
            // The mask drops the alpha byte, so only the colours count and not how each image
            // format fills its alpha.
            QCOMPARE(shown.pixel(0, 0) & RGB_MASK, view.pixel(0, 0) & RGB_MASK);
            QCOMPARE(shown.pixel(16, 6) & RGB_MASK, view.pixel(9, 3) & RGB_MASK);
            Click(OKRightDlg->SpeedButton5);
            QCOMPARE(OKRightDlg->Image1->size(), QSize(17, 7));
            QCOMPARE(OKRightDlg->Image1->grab().toImage().pixel(0, 0) & RGB_MASK,
                     CyanInk & RGB_MASK);
        });
    }

    void viewFollowsALoadAndIsNeverSaved()
    {
        const QImage first = Row(6, 2, CyanInk);
        const QImage second = Row(6, 4, Grey);
        const QString target = m_dir.filePath(u"saved.bmp"_qs);
        m_panel = Black;
        OpenWith(first, [&] {
            Click(OKRightDlg->SpeedButton5);
            m_chosenFile = File(second, u"second.bmp"_qs);
            Click(OKRightDlg->SpeedButton1);
            // Loading keeps the button pressed, so the view must be made anew from the loaded
            // picture rather than left showing the first one.
            QVERIFY(OKRightDlg->SpeedButton5->isChecked());
            QCOMPARE(OKRightDlg->Image1->view(),
                     InkViewPicture(Channel::Black, OKRightDlg->Image1->picture()));
            m_chosenFile = target;
            Click(OKRightDlg->SpeedButton2);
        });
        const QImage saved = ReadPictureFile(target);
        QCOMPARE(saved.size(), second.size());
        for (int x = 0; x < second.width(); ++x)
            QCOMPARE(saved.pixel(x, 0) & RGB_MASK, second.pixel(x, 0) & RGB_MASK);
        // A new showing starts with the picture.
        OpenWith(QImage(), [&] {
            QVERIFY(!OKRightDlg->SpeedButton5->isChecked());
            QVERIFY(OKRightDlg->Image1->view().isNull());
        });
    }

    void noInkViewWithoutPictureOrChannel()
    {
        // The showing without a picture comes first because OpenWith does not empty the slot;
        // after the other one it would find a picture there.
        OpenWith(QImage(), [&] { QVERIFY(!OKRightDlg->SpeedButton5->isEnabled()); });
        m_panel = 0x00123456;
        OpenWith(Row(2, 1, CyanInk), [&] { QVERIFY(!OKRightDlg->SpeedButton5->isEnabled()); });
    }

    // Each pixel the channel's colour at the strength that the scan counts, k / 255, over white.
    void inkViewTints_data()
    {
        QTest::addColumn<TColor>("panel");
        QTest::addColumn<int>("channel"); // 0..3: which of C, M, Y, K gives the strength
        QTest::newRow("CYAN") << Cyan << 0;
        QTest::newRow("MAGENTA") << Magenta << 1;
        QTest::newRow("YELLOW") << Yellow << 2;
        QTest::newRow("BLACK") << Black << 3;
    }

    void inkViewTints()
    {
        QFETCH(TColor, panel);
        QFETCH(int, channel);
        // Covers no ink, each full ink, grey, a mixed colour and the weakest strength, where (254,
        // 255, 255) has cyan 1.
        const QList<QRgb> colours
            = {qRgb(255, 255, 255), qRgb(0, 255, 255),   qRgb(255, 0, 255),  qRgb(255, 255, 0),
               qRgb(0, 0, 0),       qRgb(128, 128, 128), qRgb(10, 100, 200), qRgb(254, 255, 255)};
        QImage picture(colours.size(), 1, QImage::Format_RGB32);
        for (int x = 0; x < colours.size(); ++x)
            picture.setPixel(x, 0, colours[x]);
        m_panel = panel;
        OpenWith(picture, [&] {
            Click(OKRightDlg->SpeedButton5);
            const QImage view = OKRightDlg->Image1->view();
            QCOMPARE(view.size(), picture.size());
            for (int x = 0; x < colours.size(); ++x) {
                std::uint8_t ink[4];
                RGBToCMYK(qRed(colours[x]), qGreen(colours[x]), qBlue(colours[x]), ink[0], ink[1],
                          ink[2], ink[3]);
                // The strengths come from RGBToCMYK in the order C, M, Y, K, which is why the data
                // row gives the channel as an index.
                const int k = ink[channel];
                // The channel's own colour, 0x00BBGGRR, mixed with white by k / 255.
                const auto over = [k](int component) { return 255 - k * (255 - component) / 255; };
                const QRgb expected = qRgb(over(int(panel & 0xFF)), over(int(panel >> 8 & 0xFF)),
                                           over(int(panel >> 16 & 0xFF)));
                QCOMPARE(view.pixel(x, 0) & RGB_MASK, expected & RGB_MASK);
            }
        });
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below it.
QTEST_MAIN(TestPictureCoverage)
#include "tst_ui_picture_coverage.moc"
