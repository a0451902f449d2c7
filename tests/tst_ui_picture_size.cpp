/*
 * Checks how large the picture dialog shows a layer and how it states the layer's physical size.
 * Test files are written with a chosen resolution, loaded inside the dialog's modal loop, and the
 * result is read from ZoomLevel, the size of Image1 and the labels. The size tests first type an
 * image size into the main window's fields, since the dialog compares the layer with them and can
 * fill them in. Number texts follow the default QLocale, so a test sets it before the dialog
 * opens, and cleanup puts the system's back.
 */
#include "FormsTesting.h"
#include "ImageControl.h"
#include "Unit2.h"
#include "bmpbytes.h"
#include "math1.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>

#include <tiffio.h>

using namespace Qt::StringLiterals;

// The picture dialog's zoom keys, its fit, and the layer's size against the image typed in the
// main window, opened from roller 1 as the operator does it.
class TestPictureSize : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A 24-bit BMP with the given pixels per metre (0: none given).
    QString Bmp(int width, int height, quint32 perMetre)
    {
        // A checkerboard of 10-pixel squares: (0, 0) gives 0 and is white, (10, 0) gives 1 and is
        // magenta, (10, 10) gives 2 and is white again.
        QByteArray bytes = bmp::TrueColor(width, height, 24, [](int x, int y) {
            return (x / 10 + y / 10) % 2 ? qRgb(255, 0, 255) : qRgb(255, 255, 255);
        });
        // In a BMP the info header starts at byte 14, and its horizontal and vertical pixels per
        // metre lie 24 and 28 bytes into it, at 38 and 42.
        for (const int at : {38, 42}) {
            QByteArray field;
            bmp::Put32(field, perMetre);
            bytes.replace(at, 4, field);
        }
        // The resolution is in the name so that files of one size at two resolutions don't
        // overwrite each other.
        const QString path = m_dir.filePath(u"%1x%2-%3.bmp"_s.arg(width).arg(height).arg(perMetre));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write test picture");
        return path;
    }

    // A PNG with a pHYs chunk of the given pixels per metre.
    QString Png(int width, int height, int perMetre)
    {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(qRgb(0, 255, 255));
        // Qt writes these two values into the pHYs chunk. They are whole numbers, so a resolution
        // in dpi can be met only nearly: 30 dpi becomes 1181 per metre.
        picture.setDotsPerMeterX(perMetre);
        picture.setDotsPerMeterY(perMetre);
        const QString path = m_dir.filePath(u"%1x%2-%3.png"_s.arg(width).arg(height).arg(perMetre));
        if (!picture.save(path, "PNG"))
            qFatal("cannot write test picture");
        return path;
    }

    // A white 1-bit TIFF at the given dots per inch.
    QString Tiff(int width, int height, float dpi)
    {
        // The resolution is not in the name: two calls for the same size write the same file,
        // which does no harm while they ask for the same dpi.
        const QString path = m_dir.filePath(u"%1x%2.tif"_s.arg(width).arg(height));
        TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
        if (!tiff)
            qFatal("cannot write test picture");
        // The tags that describe the layout have to be set before the first scanline, as libtiff
        // lays out the strips by them.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_PACKBITS));
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(64));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi);
        // A row of 1-bit pixels is rounded up to whole bytes: 8000 pixels take 1000 bytes, 8001
        // would take 1001. Zero bits are white because the photometric tag says that the minimum
        // is white.
        std::vector<uchar> row(size_t((width + 7) / 8), 0);
        for (int y = 0; y < height; ++y) {
            if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0)
                qFatal("cannot write test picture");
        }
        // Closing writes the directory with the tags; before that the file can't be read back.
        TIFFClose(tiff);
        return path;
    }

    static QLineEdit *Field(const char *name) { return Find<QLineEdit>(name); }

    // The field numbers run against the argument order: the width is Edit11, the height Edit10.
    static void TypeImage(const QString &width, const QString &height)
    {
        Field("Edit11")->setText(width);
        Field("Edit10")->setText(height);
    }

    // Presses roller 1's picture button; `inside` runs once the dialog waits for the user.
    static void InDialog(const std::function<void()> &inside)
    {
        // Built before the click, which doesn't return until the dialog has closed. A dialog left
        // open by `inside` is rejected, so that the modal loop ends.
        const ModalWaiter waiter(OKRightDlg, [&inside] {
            inside();
            if (OKRightDlg->isVisible())
                OKRightDlg->reject();
        });
        QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
    }

    static void Load(const QString &fileName)
    {
        OKRightDlg->RunFileDialog = [fileName](QFileDialog &) { return fileName; };
        QTest::mouseClick(OKRightDlg->SpeedButton1, Qt::LeftButton);
    }

    // Sends only the first combination of the sequence. The modifiers go along unchanged, so the
    // keypad's plus stays distinct from the one on the main keys.
    static void Key(const QKeySequence &sequence)
    {
        const QKeyCombination key = sequence[0];
        QTest::keyClick(OKRightDlg, key.key(), key.keyboardModifiers());
    }

    // A line of the tool panel lies under `above`, in the panel, each text whole: every word
    // within the width, as word wrap breaks only between words.
    static void LineFits(const QLabel *line, const QWidget *above)
    {
        // A check that fails here ends only this helper; the calling test runs on but is already
        // marked as failed.
        QVERIFY(line->y() > above->geometry().bottom());
        QVERIFY(line->geometry().right() < OKRightDlg->ScrollBox1->x());
        QVERIFY2(line->heightForWidth(line->width()) <= line->height(), qPrintable(line->text()));
        // Splitting at any white space also cuts at the line breaks of a text with several lines,
        // so each word is measured alone.
        for (const QString &word : line->text().split(QRegularExpression(u"\\s+"_s)))
            QVERIFY2(line->fontMetrics().horizontalAdvance(word) <= line->width(),
                     qPrintable(word));
    }

    static QSize Shown() { return OKRightDlg->Image1->size(); }
    // The viewport's size as if there were no scroll bars, so the answer doesn't change when a
    // zoomed picture brings them up.
    static QSize View() { return OKRightDlg->ScrollBox1->maximumViewportSize(); }
    // Both sides must fit; a side exactly as long as the view's still does.
    static bool Inside(const QSize &shown, const QSize &view)
    {
        return shown.width() <= view.width() && shown.height() <= view.height();
    }

private Q_SLOTS:
    void init()
    {
        // Set before the forms open, so that their numbers have a decimal comma whatever the
        // machine's locale. The size tests replace it by the locale of their row.
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(OpenFreshForms());
        QTest::mouseClick(Find<QCheckBox>("CheckBox1"), Qt::LeftButton);
    }
    void cleanup()
    {
        CloseForms();
        QLocale::setDefault(QLocale::system());
    }

    // Every row starts from 200 by 100 at level 0 and makes one step. Up is times 1.7: 340 by 170.
    // Down is divided by 1.7: 117.6 by 58.8, rounded to 118 by 59, and 1 / 1.7 is shown as 58,8 %.
    void keysZoomAsTheButtons_data()
    {
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<int>("level");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QString>("zoom");
        // Ctrl+= is among them because plus shares its key with the equals sign on many keyboards
        // and would otherwise need Shift.
        const QKeySequence plus(Qt::CTRL | Qt::Key_Plus), equal(Qt::CTRL | Qt::Key_Equal),
            keypadPlus(Qt::KeypadModifier | Qt::Key_Plus), minus(Qt::CTRL | Qt::Key_Minus),
            keypadMinus(Qt::KeypadModifier | Qt::Key_Minus),
            ctrlKeypadPlus(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus);
        QTest::newRow("Ctrl++") << plus << 1 << QSize(340, 170) << u"170 %"_s;
        QTest::newRow("Ctrl+=") << equal << 1 << QSize(340, 170) << u"170 %"_s;
        QTest::newRow("keypad +") << keypadPlus << 1 << QSize(340, 170) << u"170 %"_s;
        QTest::newRow("Ctrl and keypad +") << ctrlKeypadPlus << 1 << QSize(340, 170) << u"170 %"_s;
        QTest::newRow("Ctrl+-") << minus << -1 << QSize(118, 59) << u"58,8 %"_s;
        QTest::newRow("keypad -") << keypadMinus << -1 << QSize(118, 59) << u"58,8 %"_s;
        QTest::newRow("+") << QKeySequence(Qt::Key_Plus) << 1 << QSize(340, 170) << u"170 %"_s;
        QTest::newRow("-") << QKeySequence(Qt::Key_Minus) << -1 << QSize(118, 59) << u"58,8 %"_s;
    }

    void keysZoomAsTheButtons()
    {
        QFETCH(QKeySequence, key);
        QFETCH(int, level);
        QFETCH(QSize, shown);
        QFETCH(QString, zoom);
        InDialog([&] {
            // A resolution of 0 leaves only the pixels to go by, and a layer this small opens at
            // its own size.
            Load(Bmp(200, 100, 0));
            QCOMPARE(Shown(), QSize(200, 100));
            QCOMPARE(OKRightDlg->Label3->text(), u"100 %"_s);
            Key(key);
            QCOMPARE(ZoomLevel, level);
            QCOMPARE(Shown(), shown);
            QCOMPARE(OKRightDlg->Label3->text(), zoom);
            // Ctrl+0: back to the picture's own size.
            Key(QKeySequence(Qt::CTRL | Qt::Key_0));
            QCOMPARE(ZoomLevel, 0);
            QCOMPARE(Shown(), QSize(200, 100));
            QCOMPARE(OKRightDlg->Label3->text(), u"100 %"_s);
            // The buttons from there step as before.
            QTest::mouseClick(OKRightDlg->SpeedButton4, Qt::LeftButton);
            // The step down counts from level 0, not from the level the key had reached: after a
            // plus key a step down from there would have ended at 0.
            QCOMPARE(ZoomLevel, -1);
            QCOMPARE(Shown(), QSize(118, 59));
        });
    }

    // A layer larger than the window opens whole; zooming out stops there; Ctrl+0 and Ctrl+9
    // go between its own size and the whole.
    void largeLayerOpensWhole_data()
    {
        // The proportions differ widely, so that the fit is limited by the width in one row and by
        // the height in another.
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide strip") << QSize(20000, 60);
        QTest::newRow("plate") << QSize(3000, 2000);
        QTest::newRow("tall") << QSize(500, 4000);
    }

    void largeLayerOpensWhole()
    {
        QFETCH(QSize, size);
        const QString file = Bmp(size.width(), size.height(), 0);
        InDialog([&] {
            Load(file);
            // The level depends on the room the view has, so no number is fixed here. It is
            // checked by what makes it the fit: the layer lies inside the view at this level and
            // not at the next.
            const int fit = ZoomLevel;
            QVERIFY(fit < 0);
            const QSize whole = Shown();
            QVERIFY(Inside(whole, View()));
            // The next level up would not fit.
            const double larger = ZoomFactor(fit + 1);
            QVERIFY(
                !Inside(QSize(ZoomedSide(size.width(), larger), ZoomedSide(size.height(), larger)),
                        View()));
            // Three significant digits in the locale's form: a factor of 1 / 2.4 is 41.666 per
            // cent and reads 41,7 %.
            QCOMPARE(OKRightDlg->Label3->text(),
                     QLocale().toString(ZoomFactor(fit) * 100, 'g', 3).append(u" %"_s));
            // Zooming out stops at the whole.
            QTest::mouseClick(OKRightDlg->SpeedButton4, Qt::LeftButton);
            Key(QKeySequence(Qt::CTRL | Qt::Key_Minus));
            // Neither the button nor the key may go below the fit, so both leave level and size
            // alone.
            QCOMPARE(ZoomLevel, fit);
            QCOMPARE(Shown(), whole);
            Key(QKeySequence(Qt::CTRL | Qt::Key_0));
            // At its own size the layer is larger than the view; the fit is where it opens, not a
            // limit on zooming in.
            QCOMPARE(Shown(), size);
            QCOMPARE(OKRightDlg->Label3->text(), u"100 %"_s);
            QTest::mouseClick(OKRightDlg->SpeedButton3, Qt::LeftButton);
            // Counted from the layer's own size, so one step gives 1 and not the fit's level plus
            // one.
            QCOMPARE(ZoomLevel, 1);
            Key(QKeySequence(Qt::CTRL | Qt::Key_9));
            QCOMPARE(ZoomLevel, fit);
            QCOMPARE(Shown(), whole);
            // Accepting keeps the picture for roller 1, which the second opening below relies on.
            QTest::mouseClick(OKRightDlg->OKBtn, Qt::LeftButton);
        });
        // Shown again for the roller: whole again.
        InDialog([&] {
            // The stored picture has its full size; only the size of the control is reduced. The
            // shown size must agree with whatever level this opening chose.
            QCOMPARE(OKRightDlg->Image1->picture().size(), size);
            QCOMPARE(Shown(),
                     QSize(ZoomedSide(size.width(), ZoomFactor(ZoomLevel)),
                           ZoomedSide(size.height(), ZoomFactor(ZoomLevel))));
            QVERIFY(ZoomLevel < 0);
            QVERIFY(Inside(Shown(), View()));
        });
    }

    // The level a fit chose belongs to the layer it fitted: a smaller layer loaded next counts
    // on from its own size.
    void smallLayerAfterAFitStartsAtItsOwnSize()
    {
        // Both files are written before the dialog opens. The large one makes the dialog choose a
        // negative level by itself, which the small one must not inherit.
        const QString large = Bmp(3000, 2000, 0), small = Bmp(200, 100, 0);
        InDialog([&] {
            Load(large);
            QVERIFY(ZoomLevel < 0);
            Load(small);
            QCOMPARE(Shown(), QSize(200, 100));
            QCOMPARE(ZoomLevel, 0);
            QCOMPARE(OKRightDlg->Label3->text(), u"100 %"_s);
            QTest::mouseClick(OKRightDlg->SpeedButton3, Qt::LeftButton);
            QCOMPARE(Shown(), QSize(340, 170));
            // Zoomed by hand, a level stays with the next layer, as it always has.
            Load(Bmp(20, 10, 0));
            // The level stays 1 while the new layer is shown at its own size, so level and size
            // disagree until the next step.
            QCOMPARE(ZoomLevel, 1);
            QCOMPARE(Shown(), QSize(20, 10));
            QTest::mouseClick(OKRightDlg->SpeedButton3, Qt::LeftButton);
            // The step goes from level 1 to level 2, where the factor is 2.4: 20 * 2.4 = 48 and 10
            // * 2.4 = 24. Each level adds 0.7 to the factor; multiplying by 1.7 twice would have
            // given 57.8 by 28.9.
            QCOMPARE(Shown(), QSize(48, 24));
        });
    }

    // Ctrl+9 also fits a small picture, enlarged; it still zooms out below its own size.
    void smallLayerFitsEnlarged()
    {
        InDialog([&] {
            Load(Bmp(60, 40, 0));
            Key(QKeySequence(Qt::CTRL | Qt::Key_9));
            QVERIFY(ZoomLevel > 0);
            QVERIFY(Inside(Shown(), View()));
            // One level more would leave the view, so the fit is the largest level that still lies
            // inside.
            QVERIFY(!Inside(QSize(ZoomedSide(60, ZoomFactor(ZoomLevel + 1)),
                                  ZoomedSide(40, ZoomFactor(ZoomLevel + 1))),
                            View()));
            Key(QKeySequence(Qt::CTRL | Qt::Key_0));
            for (int i = 0; i < 3; ++i)
                Key(QKeySequence(Qt::CTRL | Qt::Key_Minus));
            QCOMPARE(ZoomLevel, -3);
            // Below 0 the sides are divided by the factor, which is 3.1 at level -3: 60 / 3.1 =
            // 19.35 gives 19, and 40 / 3.1 = 12.9 gives 13.
            QCOMPARE(Shown(), QSize(19, 13));
        });
    }

    void sizeLine_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("button");
        const QLocale comma(QLocale::Russian), point(QLocale::English);
        // 8000 / 300 inches * 2.54 = 67.73 cm and 6000 / 300 * 2.54 = 50.8 cm. The next row has
        // the same file and differs only in the decimal sign.
        QTest::newRow("TIFF at 300 dpi")
            << Tiff(8000, 6000, 300) << comma << u"8000 × 6000 пикс.\n300 dpi\n67,73 × 50,8 см"_s
            << true;
        QTest::newRow("TIFF at 300 dpi, point")
            << Tiff(8000, 6000, 300) << point << u"8000 × 6000 пикс.\n300 dpi\n67.73 × 50.8 см"_s
            << true;
        // 3000 pixels per metre are 3000 * 0.0254 = 76.2 dpi; 800 / 3000 m is 26.67 cm and 600 /
        // 3000 m is 20 cm.
        QTest::newRow("PNG with pHYs, metric")
            << Png(800, 600, 3000) << comma << u"800 × 600 пикс.\n76,2 dpi\n26,67 × 20 см"_s
            << true;
        // 2835 * 0.0254 = 72.009, shown as 72 dpi; 720 pixels are then 10 inches, which is 25.4
        // cm.
        QTest::newRow("BMP at 72 dpi")
            << Bmp(720, 360, 2835) << comma << u"720 × 360 пикс.\n72 dpi\n25,4 × 12,7 см"_s << true;
        // Without a resolution there is no size in centimetres, so the line ends after the pixels
        // and the button has nothing to offer.
        QTest::newRow("BMP without resolution")
            << Bmp(200, 100, 0) << comma << u"200 × 100 пикс."_s << false;
    }

    void sizeLine()
    {
        QFETCH(QString, file);
        QFETCH(QLocale, locale);
        QFETCH(QString, line);
        QFETCH(bool, button);
        // Replaces the Russian locale from init; it has to be in place before the load, when the
        // line's text is made.
        QLocale::setDefault(locale);
        // None of the layers measures 10 by 15 cm, so the mismatch note can be up as well, and the
        // button has to keep clear of it.
        TypeImage(u"10"_s, u"15"_s);
        InDialog([&] {
            QVERIFY(OKRightDlg->Label4->isHidden()); // no picture yet
            Load(file);
            QCOMPARE(OKRightDlg->Label4->text(), line);
            QVERIFY(OKRightDlg->Label4->isVisible());
            QCOMPARE(OKRightDlg->Button1->isVisible(), button);
            // Under the coverage lines, whole, in the tool panel.
            LineFits(OKRightDlg->Label4, OKRightDlg->Label2);
            if (button)
                QVERIFY(OKRightDlg->Button1->y() > OKRightDlg->Label5->geometry().bottom()
                        || OKRightDlg->Label5->isHidden());
        });
    }

    // 800 x 600 at 30 dpi: 67,73 x 50,8 cm, a 4:3 layer.
    void mismatchNote_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("note");
        QTest::newRow("3:2 image")
            << u"30"_s << u"20"_s << u"рисунок 67,73 × 50,8 см, а в полях 30 × 20 см"_s;
        // The fields are typed with the decimal comma of the locale that init sets.
        QTest::newRow("the same") << u"67,73"_s << u"50,8"_s << QString();
        // A layer turned by 90 degrees counts as matching: its width is compared with the typed
        // height and its height with the typed width.
        QTest::newRow("turned") << u"50,8"_s << u"67,73"_s << QString();
        // Each side is measured by itself: 66.5 is 1.8 % below 67.73 and 51.8 is just under 2 %
        // above 50.8. The proportions are off by more than 3 %, which doesn't matter.
        QTest::newRow("within 2 %") << u"66,5"_s << u"51,8"_s << QString();
        // 69.5 is 2.6 % above 67.73, so one side out of bounds is enough for the note although the
        // other matches exactly.
        QTest::newRow("width 2,5 % off")
            << u"69,5"_s << u"50,8"_s << u"рисунок 67,73 × 50,8 см, а в полях 69,5 × 50,8 см"_s;
        // Turned, 65.7 stands against 67.73 and is 3 % below it.
        QTest::newRow("turned, height 3 % off")
            << u"50,8"_s << u"65,7"_s << u"рисунок 67,73 × 50,8 см, а в полях 50,8 × 65,7 см"_s;
        // With one field empty there is no image size to compare with, so no note appears.
        QTest::newRow("width not typed") << QString() << u"20"_s << QString();
    }

    void mismatchNote()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, note);
        TypeImage(width, height);
        // 1181 per metre is 29.997 dpi. The expected 67,73 needs this taken as 30: 800 / 30 * 2.54
        // = 67.73, whereas 800 / 1181 m would be 67.74.
        const QString file = Png(800, 600, 1181);
        InDialog([&] {
            Load(file);
            QCOMPARE(OKRightDlg->Label5->isVisible(), !note.isEmpty());
            QCOMPARE(OKRightDlg->Label5->text(), note);
            if (!note.isEmpty()) {
                LineFits(OKRightDlg->Label5, OKRightDlg->Label4);
                QVERIFY(OKRightDlg->Button1->y() > OKRightDlg->Label5->geometry().bottom());
            }
        });
    }

    void sizeButtonFillsTheFields_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("typedWidth");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        // The numbers go into the fields with the decimal sign of the current locale, as the
        // operator would type them.
        QTest::newRow("comma") << QLocale(QLocale::Russian) << u"30"_s << u"67,73"_s << u"50,8"_s;
        QTest::newRow("point") << QLocale(QLocale::English) << u"30"_s << u"67.73"_s << u"50.8"_s;
        QTest::newRow("width not typed")
            << QLocale(QLocale::Russian) << QString() << u"67,73"_s << u"50,8"_s;
    }

    void sizeButtonFillsTheFields()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, typedWidth);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QLocale::setDefault(locale);
        // 30 by 20 doesn't match the layer, so in the rows with a typed width the note is up until
        // the button makes the fields agree.
        TypeImage(typedWidth, u"20"_s);
        // A value of its own in a field that the button has no business with; it must still be
        // there at the end.
        Field("Edit12")->setText(u"1"_s);
        const QString file = Png(800, 600, 1181);
        InDialog([&] {
            Load(file);
            QVERIFY(OKRightDlg->Button1->isVisible());
            QTest::mouseClick(OKRightDlg->Button1, Qt::LeftButton);
            QVERIFY(OKRightDlg->Label5->isHidden());
            QVERIFY(OKRightDlg->isVisible());
            // Cancel gives up the picture but not the sizes: the fields were filled when the
            // button was pressed, and they stay filled while slot 0 remains empty.
            QTest::mouseClick(OKRightDlg->CancelBtn, Qt::LeftButton);
        });
        QCOMPARE(Field("Edit11")->text(), width);
        QCOMPARE(Field("Edit10")->text(), height);
        QCOMPARE(Field("Edit12")->text(), u"1"_s); // nothing else
        QCOMPARE(Field("Edit13")->text(), u"0"_s);
        QCOMPARE(RollerSlots[0].HasPicture, 0);
    }
};

QTEST_MAIN(TestPictureSize)
#include "tst_ui_picture_size.moc"
