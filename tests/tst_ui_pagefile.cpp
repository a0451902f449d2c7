// A PDF page through the picture dialog: the page and resolution asked after the file is chosen,
// the page read at them, and a cancel that leaves the dialog as it was.
#include "FormsTesting.h"
#include "ImageControl.h"
#include "Unit2.h"
#include "testfiles.h"

#include <QFileDialog>
#include <QStandardPaths>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Two pages of 100 x 100 points: the first half black, the second a quarter cyan.
QByteArray TwoPages()
{
    // The k operator takes cyan, magenta, yellow, black, so page 1 fills half its width with black
    // and page 2 a quarter with cyan. A read of the wrong page therefore shows in both the plate
    // and the inked width.
    const QByteArrayList contents = {"0 0 0 1 k 0 0 50 100 re f", "1 0 0 0 k 0 0 25 100 re f"};
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const QByteArrayList objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(contents[0].size()) + " >>\nstream\n" + contents[0]
            + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
        "<< /Length " + QByteArray::number(contents[1].size()) + " >>\nstream\n" + contents[1]
            + "\nendstream",
    };
    // The list's order sets the object numbers: index 0 becomes object 1. The references above,
    // such as /Kids [3 0 R 5 0 R], break if an entry is inserted or moved.
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 7\n0000000000 65535 f \n";
    // A cross-reference entry is 20 bytes, with the offset padded to ten digits. "0 7" above
    // counts the free entry 0 and the six objects.
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref)
        + "\n%%EOF\n";
    return out;
}

} // namespace

class TestPageFile : public QObject, TestFiles
{
    Q_OBJECT

private:
    QString m_file;
    QList<int> m_asked; // the page counts the dialog was asked with

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the whole class, since the pages cannot be read without Ghostscript.
        if (QStandardPaths::findExecutable(u"gs"_s).isEmpty())
            QSKIP("Ghostscript (gs) is not installed");
        SetUpApplication();
        m_file = Write(u"two.pdf"_s, TwoPages());
    }

    void init()
    {
        OpenFreshPictureDialog();
        OKRightDlg->RunFileDialog = [this](QFileDialog &) { return m_file; };
        m_asked.clear();
    }

    void cleanup() { ClosePictureDialog(); }

    void pageAndResolutionAsked()
    {
        OKRightDlg->AskPage = [this](int pageCount, PageRender &page) {
            m_asked << pageCount << page.page << page.dpi;
            // 100 points at 144 dpi are 100 x 144 / 72 = 200 pixels. The cyan quarter, 25 points,
            // becomes 50 pixels, so column 49 is the last with ink (255) and column 50 the first
            // without.
            page = {2, 144};
            return true;
        };
        QTest::mouseClick(OKRightDlg->SpeedButton1, Qt::LeftButton);
        QCOMPARE(m_asked, QList<int>({2, 1, PageRender::DefaultDpi}));
        const Layer layer = OKRightDlg->Image1->layer();
        QCOMPARE(layer.size(), QSize(200, 200));
        QCOMPARE(layer.plateIndex(u"Cyan"_s), 0);
        QCOMPARE(layer.plates()[0].plane.pixelColor(49, 0).red(), 255);
        QCOMPARE(layer.plates()[0].plane.pixelColor(50, 0).red(), 0);
    }

    void cancelChangesNothing()
    {
        OKRightDlg->AskPage = [this](int pageCount, PageRender &) {
            m_asked << pageCount;
            return false;
        };
        QTest::mouseClick(OKRightDlg->SpeedButton1, Qt::LeftButton);
        QCOMPARE(m_asked, QList<int>({2}));
        // The dialog is fresh from init(), so a null layer shows that nothing was read after the
        // refusal.
        QVERIFY(OKRightDlg->Image1->layer().isNull());
    }
};

QTEST_MAIN(TestPageFile)
#include "tst_ui_pagefile.moc"
