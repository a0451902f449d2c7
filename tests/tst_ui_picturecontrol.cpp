/*
 * Checks an image widget from outside: how auto-size sets its size, how it stretches a picture,
 * how a view stands in for the picture, and whether partial repaints match a full one. Each test
 * builds its own control, gives it a small generated picture and reads the outcome back through
 * size(), picture(), view() or a grab of the widget. Pixels are compared under RGB_MASK, so alpha
 * plays no part.
 */
#include "ImageControl.h"

#include <QTest>

namespace {

// Left half red, right half blue, one row.
QImage TwoColours()
{
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(0, 0, 255));
    return picture;
}

// In an Indexed8 image setPixel() takes a palette index, not a colour. The index grows by 3 across
// and 5 down, so neighbours differ: pixel (1, 0) has index 3, the colour (3, 252, 111).
QImage Pattern(int width, int height)
{
    QImage picture(width, height, QImage::Format_Indexed8);
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette << qRgb(i, 255 - i, (i * 37) % 256);
    picture.setColorTable(palette);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, uint((x * 3 + y * 5) % 256));
    }
    return picture;
}

} // namespace

class TestImageControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void autoSizeOnTakesThePictureSize()
    {
        ImageControl control;
        control.resize(40, 30);
        control.setAutoSize(true);
        QCOMPARE(control.size(), QSize(0, 0)); // no picture
        control.setPicture(TwoColours());
        QCOMPARE(control.size(), QSize(2, 1));
        control.setPicture(QImage()); // no pixels: the size stays
        QCOMPARE(control.size(), QSize(2, 1));
        QVERIFY(control.picture().isNull());
    }

    void autoSizeOffKeepsTheSize()
    {
        QWidget box; // as inside the dialog's scroll box
        // Declared after its parent so that it is destroyed first and detaches itself; otherwise
        // the box would delete an object on the stack.
        ImageControl control(&box);
        control.setPicture(Pattern(30, 20));
        QCOMPARE(control.size(), QSize(0, 0)); // starts empty, not auto-sized
        control.setAutoSize(true);
        QCOMPARE(control.size(), QSize(30, 20));
        control.setAutoSize(false);
        control.setPicture(TwoColours());
        QCOMPARE(control.size(), QSize(30, 20));
    }

    void drawsThePictureStretched()
    {
        ImageControl control;
        control.setPicture(TwoColours());
        control.resize(10, 6);
        const QImage shown = control.grab().toImage();
        // Two source pixels over 10 columns take 5 each: columns 0 to 4 are red, 5 to 9 blue.
        // Probing columns 4 and 5 also catches a blended border.
        QCOMPARE(shown.pixel(0, 0) & RGB_MASK, qRgb(255, 0, 0) & RGB_MASK);
        QCOMPARE(shown.pixel(4, 5) & RGB_MASK, qRgb(255, 0, 0) & RGB_MASK);
        QCOMPARE(shown.pixel(5, 0) & RGB_MASK, qRgb(0, 0, 255) & RGB_MASK);
        QCOMPARE(shown.pixel(9, 5) & RGB_MASK, qRgb(0, 0, 255) & RGB_MASK);
    }

    // A view drawn in the picture's place is stretched the same way and changes nothing else;
    // a new picture ends it.
    void drawsAViewInThePicturesPlace()
    {
        ImageControl control;
        control.setAutoSize(true);
        control.setPicture(TwoColours());
        QImage view(2, 1, QImage::Format_RGB32);
        view.setPixel(0, 0, qRgb(0, 255, 0));
        view.setPixel(1, 0, qRgb(255, 255, 255));
        control.setView(view);
        QCOMPARE(control.picture(), TwoColours());
        control.setAutoSize(false);
        control.resize(10, 6);
        const QImage shown = control.grab().toImage();
        QCOMPARE(shown.pixel(4, 5) & RGB_MASK, qRgb(0, 255, 0) & RGB_MASK);
        QCOMPARE(shown.pixel(5, 0) & RGB_MASK, qRgb(255, 255, 255) & RGB_MASK);
        control.setView(QImage());
        QCOMPARE(control.grab().toImage().pixel(4, 5) & RGB_MASK, qRgb(255, 0, 0) & RGB_MASK);
        control.setView(view);
        control.setPicture(TwoColours());
        QVERIFY(control.view().isNull());
        QCOMPARE(control.grab().toImage().pixel(5, 0) & RGB_MASK, qRgb(0, 0, 255) & RGB_MASK);
    }

    void partsDrawLikeTheWhole_data()
    {
        QTest::addColumn<QSize>("shownSize");
        QTest::newRow("enlarged") << QSize(310, 217);
        QTest::newRow("reduced") << QSize(32, 23);
        QTest::newRow("own size") << QSize(100, 70);
    }

    // Only the exposed part is drawn; drawn in pieces, the picture must look as drawn whole.
    void partsDrawLikeTheWhole()
    {
        QFETCH(QSize, shownSize);
        ImageControl control;
        control.setPicture(Pattern(100, 70));
        control.resize(shownSize);
        const QImage whole = control.grab().toImage();
        QImage pieces(shownSize, QImage::Format_RGB32);
        // No palette colour is black, so a spot that no piece covers counts as differing.
        pieces.fill(Qt::black);
        // Adding 1 keeps the steps above zero and lets the last pieces run past the edge: 310 x
        // 217 gives steps of 104 and 55, so 3 by 4 pieces.
        const int stepX = shownSize.width() / 3 + 1, stepY = shownSize.height() / 4 + 1;
        for (int y = 0; y < shownSize.height(); y += stepY) {
            for (int x = 0; x < shownSize.width(); x += stepX) {
                const QRect piece(x, y, stepX, stepY);
                // The offset is the piece's own corner, so it lands where it lies in the widget.
                control.render(&pieces, piece.topLeft(), QRegion(piece));
            }
        }
        // Differences are summed, so a failure tells how many pixels are off.
        int differing = 0;
        for (int y = 0; y < shownSize.height(); ++y) {
            for (int x = 0; x < shownSize.width(); ++x)
                differing += (pieces.pixel(x, y) & RGB_MASK) != (whole.pixel(x, y) & RGB_MASK);
        }
        QCOMPARE(differing, 0);
    }
};

QTEST_MAIN(TestImageControl)
#include "tst_ui_picturecontrol.moc"
