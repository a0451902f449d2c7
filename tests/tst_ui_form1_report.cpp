/*
 * Follows one roller from picture to report line: it ticks roller 2, gives it a half-covered
 * picture, a type and a colour, enters an area and opens the report. Each step depends on the one
 * before, as the roller's controls are disabled until it is ticked.
 */
#include "ColorPanel.h"
#include "FormsTesting.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>

// From the main window's controls to the report's lines: the picture button, the type box, the
// colour chooser and the report button together.
class TestForm1Report : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SetUpApplication(); }

    void init()
    {
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(OpenFreshForms());
    }

    void cleanup() { CloseForms(); }

    void fuchsiaRollerReportsInTheMagentaLine()
    {
        const auto *memo = OKBottomDlg->findChild<QPlainTextEdit *>(u"Memo1"_qs);
        if (!memo)
            QSKIP("the report dialog has no text area in this build");

        // One fuchsia and one white pixel: half of the picture carries ink, which is the coverage
        // of 0.5 expected below.
        QImage picture(2, 1, QImage::Format_RGB32);
        picture.setPixel(0, 0, qRgb(255, 0, 255));
        picture.setPixel(1, 0, qRgb(255, 255, 255));
        WorkingBitmap = picture;

        QTest::mouseClick(Find<QCheckBox>("CheckBox2"), Qt::LeftButton);
        {
            // The inner scope ends this closer before the report part begins.
            DialogCloser accept(OKRightDlg, QDialog::Accepted);
            QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
            QCOMPARE(accept.shown, 1);
        }
        QCOMPARE(RollerSlots[1].HasPicture, std::uint8_t(1));
        Find<QComboBox>("ComboBox2")->setCurrentIndex(0);
        QCOMPARE(Find<QLineEdit>("Edit5")->text(), u"1,84"_qs);
        // The order matters: the first click chooses roller 2, the second gives it the colour of
        // Panel9, which is ChannelColors[1].
        QTest::mouseClick(Find<TColorPanel>("Panel2"), Qt::LeftButton);
        QTest::mouseClick(Find<TColorPanel>("Panel9"), Qt::LeftButton);
        QCOMPARE(Form1->PanelColor(2), ChannelColors[1]);
        QTest::keyClicks(Find<QLineEdit>("Edit3"), u"20"_qs);

        QString report;
        // Runs while the report is open, copies its text and then accepts it, so that the dialog
        // closes. It must exist before Button7 is pressed.
        const ModalWaiter reader(OKBottomDlg, [&] {
            report = memo->toPlainText();
            OKBottomDlg->accept();
        });
        BoxAnswerer answerer;
        QTest::mouseClick(Find<QPushButton>("Button7"), Qt::LeftButton);
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(reader.shown, 1);

        QCOMPARE(RollerSlots[1].ChannelName, u"MAGENTA"_qs);
        QCOMPARE(RollerSlots[1].Consumption, 1.84);
        QCOMPARE(RollerSlots[1].Coverage, 0.5);
        QStringList channelLines;
        // Channel lines are told apart by six leading spaces. Only roller 2 is in use, so one such
        // line is expected, and a new line with that indent would upset the count.
        for (const QString &line : report.split(u'\n')) {
            if (line.startsWith(u"      "))
                channelLines.append(line.trimmed());
        }
        QCOMPARE(channelLines.size(), 1);
        QVERIFY2(channelLines.first().startsWith(u"MAGENTA - "), qPrintable(report));
    }
};

QTEST_MAIN(TestForm1Report)
#include "tst_ui_form1_report.moc"
