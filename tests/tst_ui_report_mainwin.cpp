// The report from the main window's "отчет" button to the report dialog and its file.
#include "FormsTesting.h"
#include "Unit3.h"
#include "Unit4.h"
#include "math1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// What the report dialog held when it was up, and how it was closed.
struct ReportSeen
{
    // The defaults are values that fail the tests: if the dialog never comes up, shown stays 0 and
    // progressVisible stays true.
    int shown = 0;
    QStringList memoLines;
    bool progressVisible = true;
};

// Once the report dialog waits for the user, notes what it shows, runs the action and closes it.
void WhenReportUp(ReportSeen &seen, std::function<void()> action = {})
{
    // The lambda runs after this function has returned, so action is copied into it, while seen is
    // a reference and must outlive the click that brings the report up.
    WhenModal(OKBottomDlg, [&seen, action] {
        ++seen.shown;
        QStringList lines = OKBottomDlg->Memo1->toPlainText().split(u'\n');
        // Text ending in a newline splits into one extra empty string, and empty text splits into
        // a single one. Dropping it turns "a\nb\n" into two lines and an empty memo into an empty
        // list.
        if (lines.constLast().isEmpty())
            lines.removeLast();
        seen.memoLines = lines;
        seen.progressVisible = Form4->isVisible();
        if (action)
            action();
        // OK is clicked last, because the action needs the dialog still open.
        QTest::mouseClick(OKBottomDlg->OKBtn, Qt::LeftButton);
    });
}

} // namespace

class TestReportFromMainWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // Roller 1 in use, cyan, type "Velmar 1", with a picture half cyan and half white.
    void SetUpCyanRoller()
    {
        // Use, type and colour go through the widgets as a user would set them. The picture is put
        // straight into RollerSlots[0], so no file dialog is involved.
        QTest::mouseClick(Find<QCheckBox>("CheckBox1"), Qt::LeftButton);
        Find<QComboBox>("ComboBox1")->setCurrentIndex(0);
        QTest::mouseClick(Find<QWidget>("Panel1"), Qt::LeftButton);
        QTest::mouseClick(Find<QWidget>("Panel8"), Qt::LeftButton);
        QImage picture(2, 1, QImage::Format_RGB32);
        picture.fill(Qt::white);
        picture.setPixelColor(0, 0, QColor(0, 255, 255));
        RollerSlots[0].Picture = picture;
        RollerSlots[0].HasPicture = 1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        SetUpApplication();
    }

    void init()
    {
        // The locale is set before the forms open and decides whether a typed or printed decimal
        // has a comma or a point.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        QVERIFY(OpenFreshForms());
    }

    void cleanup()
    {
        CloseForms();
        // The default locale belongs to the whole process, so it is put back after the forms are
        // gone.
        QLocale::setDefault(QLocale::c());
    }

    void workedExample_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("mass");
        QTest::addColumn<QString>("cyanLine");
        // One pixel of two is cyan, so 3 m2 of material gives 1.5 m2 of cyan. The expected 2.76 ml
        // over that area is 1.84 ml per m2.
        QTest::newRow("comma") << QLocale(QLocale::Russian, QLocale::Russia) << u"0,3"_s
                               << u"      CYAN - 2,76 мл,  (1,5) м2"_s;
        QTest::newRow("point") << QLocale(QLocale::English, QLocale::UnitedStates) << u"0.3"_s
                               << u"      CYAN - 2.76 мл,  (1.5) м2"_s;
    }

    void workedExample()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, mass);
        QFETCH(QString, cyanLine);
        // The forms are already open under the Russian locale here, so the "point" row passes only
        // if numbers follow the locale in force when they are read and printed.
        QLocale::setDefault(locale);
        QTest::keyClicks(Find<QLineEdit>("Edit1"), u"100"_s);
        QTest::keyClicks(Find<QLineEdit>("Edit2"), mass);
        // Edit3 is not typed here: the form fills it from the other two fields, and the report
        // repeats it as the area of 3 m2.
        QCOMPARE(Find<QLineEdit>("Edit3")->text(), u"3"_s);
        SetUpCyanRoller();

        ReportSeen seen;
        WhenReportUp(seen);
        QTest::mouseClick(Find<QPushButton>("Button7"), Qt::LeftButton);
        QCOMPARE(seen.shown, 1);
        QCOMPARE(seen.memoLines,
                 QStringList({u"--------------------ОТЧЕТ------------------"_s, QString(),
                              u"общая площадь материала - 3 м2"_s,
                              u"всего разместиться       - 200 изображений"_s, QString(),
                              u"РАСХОД КРАСОК РАЗНЫХ ЦВЕТОВ"_s, cyanLine}));
        // The progress window is hidden by the time the report shows, but its label still holds
        // the text of the last layer handled.
        QVERIFY(!seen.progressVisible);
        QCOMPARE(Form4->Label1->text(), u"ОБРАБОТКА - СЛОЙ1"_s);
        QVERIFY(!OKBottomDlg->isVisible());

        // A second press gives one report again, and this time it is saved.
        const QString fileName = dir.filePath(u"second.txt"_s);
        // Replacing this function supplies the file name without opening a real save dialog.
        OKBottomDlg->AskSaveFileName = [fileName] { return fileName; };
        WhenReportUp(seen, [] { QTest::mouseClick(OKBottomDlg->Button2, Qt::LeftButton); });
        QTest::mouseClick(Find<QPushButton>("Button7"), Qt::LeftButton);
        // The same seen is reused: shown adds up to 2, while memoLines is replaced. Seven lines,
        // not fourteen, prove that the first report was cleared.
        QCOMPARE(seen.shown, 2);
        QCOMPARE(seen.memoLines.size(), 7);
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Seven line ends for seven lines: the last line is terminated too.
        QCOMPARE(file.readAll().count("\r\n"), 7);
    }

    // Width 0 with no vertical gap: the cell has no area.
    void zeroWidth()
    {
        QTest::keyClicks(Find<QLineEdit>("Edit3"), u"3"_s);
        Find<QLineEdit>("Edit11")->setText(u"0"_s);
        SetUpCyanRoller();

        const QString fileName = dir.filePath(u"empty.txt"_s);
        OKBottomDlg->AskSaveFileName = [fileName] { return fileName; };
        // It must exist before the click, since the message box comes up while the click is still
        // being handled.
        BoxAnswerer boxes;
        ReportSeen seen;
        WhenReportUp(seen, [] { QTest::mouseClick(OKBottomDlg->Button2, Qt::LeftButton); });
        QTest::mouseClick(Find<QPushButton>("Button7"), Qt::LeftButton);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(seen.shown, 1);
        // The report still opens after the box, only with nothing in it, and saving it makes a
        // file of zero bytes.
        QCOMPARE(seen.memoLines, QStringList());
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), 0);
    }
};

QTEST_MAIN(TestReportFromMainWindow)
#include "tst_ui_report_mainwin.moc"
