/*
 * Drives the ink chooser of the main form with simulated clicks: the panel of a ticked roller
 * opens it, and a click on a swatch colours that roller and closes it. PaletteTarget holds the
 * number of the roller being coloured, 0 while the chooser is closed, and is checked along with
 * the chooser's visibility. Fresh forms are opened before each test and closed after it, so ticks
 * and colours do not carry over. Rollers count from 1 and channels from 0, which the helpers turn
 * into widget names.
 */
#include "ColorPanel.h"
#include "FormsTesting.h"
#include "Unit3.h"
#include "jobparams.h"
#include "math1.h"
#include "numbers.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolTip>

namespace {

TColorPanel *RollerPanel(int roller)
{
    return Form1->findChild<TColorPanel *>(QStringLiteral("Panel%1").arg(roller));
}

// Channel 0 is Panel8 and channel 4 is Panel12; the numbers below 8 belong to the rollers and to
// the chooser itself, Panel7.
TColorPanel *Swatch(int channel)
{
    return Form1->findChild<TColorPanel *>(QStringLiteral("Panel%1").arg(channel + 8));
}

QWidget *Chooser()
{
    return Find<QWidget>("Panel7");
}

// A click toggles, so a second Tick() of the same roller takes it out of use again.
void Tick(int roller)
{
    QTest::mouseClick(Form1->findChild<QCheckBox *>(QStringLiteral("CheckBox%1").arg(roller)),
                      Qt::LeftButton);
}

void Click(QWidget *widget, QPoint at = {})
{
    // QPoint(0, 0) counts as null and means the centre, so the very corner of a widget cannot be
    // asked for.
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// The job reading as the report button runs it, with the report dialog closed at once.
void ReadJob()
{
    // Both helpers must exist before the job is read, as the report dialog opens within that call
    // and would otherwise wait for a person.
    BoxAnswerer answerer;
    DialogCloser report(OKBottomDlg, QDialog::Accepted);
    ReadJobParameters(*Form1, DecimalSeparator());
    // A failure here leaves only this helper, but the running test is marked as failed all the
    // same.
    QCOMPARE(answerer.boxes.size(), 0);
}

} // namespace

class TestChooser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SetUpApplication(); }

    void init()
    {
        // Set before the forms open, so that the machine's own locale does not decide how numbers
        // are read.
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(OpenFreshForms());
    }

    void cleanup() { CloseForms(); }

    void layout()
    {
        QVERIFY(!Chooser()->isVisible());
        QCOMPARE(Chooser()->geometry(), QRect(144, 144, 113, 169));
        QCOMPARE(Find<QLabel>("Label31")->text(), QStringLiteral("ВЫБОР КАНАЛА"));
        const QStringList labels
            = {u"CYAN"_qs, u"MAGENTA"_qs, u"YELLOW"_qs, u"BLACK"_qs, u"подложка"_qs};
        for (int channel = 0; channel < ChannelCount; ++channel) {
            QCOMPARE(Swatch(channel)->tcolor(), ChannelColors[channel]);
            QCOMPARE(Swatch(channel)->focusPolicy(), Qt::NoFocus);
            // The captions run from Label22 for channel 0 to Label26 for channel 4.
            const auto *label
                = Form1->findChild<QLabel *>(QStringLiteral("Label%1").arg(channel + 22));
            QCOMPARE(label->text(), labels[channel]);
        }
        for (int roller = 1; roller <= RollerCount; ++roller)
            QCOMPARE(RollerPanel(roller)->focusPolicy(), Qt::NoFocus);
    }

    // Every swatch colours the roller it was opened for, names its channel at the next report
    // and closes the chooser; black on a black roller too.
    void pick_data()
    {
        QTest::addColumn<int>("roller");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("channelName");
        QTest::newRow("cyan") << 1 << 0 << u"CYAN"_qs;
        QTest::newRow("magenta") << 2 << 1 << u"MAGENTA"_qs;
        QTest::newRow("yellow") << 3 << 2 << u"YELLOW"_qs;
        // The roller is black already, so its colour cannot show the pick; the closed chooser and
        // the channel name in the job do.
        QTest::newRow("black on black") << 4 << 3 << u"BLACK"_qs;
        QTest::newRow("white underlay") << 6 << 4 << u"BACKGROUND"_qs;
    }

    void pick()
    {
        QFETCH(int, roller);
        QFETCH(int, channel);
        QFETCH(QString, channelName);

        // An unticked roller's panel is disabled and would not open the chooser.
        Tick(roller);
        Click(RollerPanel(roller));
        QVERIFY(Chooser()->isVisible());
        QCOMPARE(PaletteTarget, roller);
        Click(Swatch(channel));
        QVERIFY(!Chooser()->isVisible());
        QCOMPARE(PaletteTarget, 0);
        QCOMPARE(Form1->PanelColor(roller), ChannelColors[channel]);
        for (int other = 1; other <= RollerCount; ++other) {
            if (other != roller)
                QCOMPARE(Form1->PanelColor(other), ChannelColors[3]);
        }
        ReadJob();
        // The slots count from 0, the rollers from 1. The name is looked at only after the job has
        // been read.
        QCOMPARE(RollerSlots[roller - 1].ChannelName, channelName);
    }

    void otherPanelsWaitWhileOpen()
    {
        Tick(2);
        Tick(5);
        Click(RollerPanel(2));
        Click(RollerPanel(5));
        QCOMPARE(PaletteTarget, 2);
        QVERIFY(Chooser()->isVisible());
        Click(Swatch(2));
        QCOMPARE(Form1->PanelColor(2), ChannelColors[2]);
        QCOMPARE(Form1->PanelColor(5), ChannelColors[3]);
        QVERIFY(!Chooser()->isVisible());
    }

    // The rule, said: the chooser's tooltip names the roller it colours, whichever other panel
    // is clicked while it is open; hovering a swatch shows it.
    void chooserNamesItsRoller()
    {
        // Sends the tooltip event straight to the swatch, with no waiting for a hover delay, and
        // takes the text before hiding the tooltip. The expected text is the one set on the
        // chooser, the swatch's parent.
        const auto hovered = [] {
            QWidget *swatch = Swatch(0);
            const QPoint at = swatch->rect().center();
            QHelpEvent help(QEvent::ToolTip, at, swatch->mapToGlobal(at));
            QApplication::sendEvent(swatch, &help);
            const QString text = QToolTip::text();
            QToolTip::hideText();
            return text;
        };
        Tick(2);
        Tick(3);
        Click(RollerPanel(2));
        QCOMPARE(Chooser()->toolTip(), u"цвет краски: вал 2"_qs);
        QCOMPARE(hovered(), u"цвет краски: вал 2"_qs);
        Click(RollerPanel(3));
        QCOMPARE(hovered(), u"цвет краски: вал 2"_qs);
        Click(Swatch(0)); // CYAN
        QCOMPARE(Form1->PanelColor(2), ChannelColors[0]);
        QCOMPARE(Form1->PanelColor(3), ChannelColors[3]);
        // The pick has closed the chooser, so this click opens it anew and the text changes to
        // roller 3.
        Click(RollerPanel(3));
        QCOMPARE(hovered(), u"цвет краски: вал 3"_qs);
    }

    void rollerOutOfUseStillGetsItsColour()
    {
        Tick(3);
        Click(RollerPanel(3));
        // Unticking disables the panel but neither closes the chooser nor clears its target, so
        // the pick still lands on roller 3.
        Tick(3);
        QVERIFY(!RollerPanel(3)->isEnabled());
        QVERIFY(Chooser()->isVisible());
        Click(Swatch(2));
        QCOMPARE(Form1->PanelColor(3), ChannelColors[2]);
        QVERIFY(!Chooser()->isVisible());
        QCOMPARE(PaletteTarget, 0);
    }

    void disabledPanelTakesNoClick()
    {
        Click(RollerPanel(4));
        QVERIFY(!Chooser()->isVisible());
        QCOMPARE(PaletteTarget, 0);
    }

    void backgroundTitleAndLabelsDoNothing()
    {
        Tick(1);
        Click(RollerPanel(1));
        // The chooser is 113 by 169, so this point is inside it, near its bottom right corner.
        Click(Chooser(), QPoint(100, 160));
        Click(Find<QLabel>("Label31"));
        Click(Find<QLabel>("Label23"));
        QVERIFY(Chooser()->isVisible());
        QCOMPARE(PaletteTarget, 1);
        QCOMPARE(Form1->PanelColor(1), ChannelColors[3]);
    }

    // Not modal: the rest of the window works and leaves the chooser open.
    void otherControlsKeepWorking()
    {
        Tick(1);
        Click(RollerPanel(1));
        Tick(6);
        QTest::keyClicks(Form1->findChild<QLineEdit *>(u"Edit1"_qs), u"100"_qs);
        QVERIFY(Form1->UseBoxChecked(6));
        QVERIFY(Chooser()->isVisible());
        QCOMPARE(PaletteTarget, 1);
    }

    void showingTheWindowClosesIt()
    {
        Tick(1);
        Click(RollerPanel(1));
        // Hiding and showing must reset the target as well as the visibility; a target left at 1
        // would fail the last check.
        Form1->hide();
        Form1->show();
        QVERIFY(!Chooser()->isVisible());
        QCOMPARE(PaletteTarget, 0);
    }
};

QTEST_MAIN(TestChooser)
#include "tst_ui_chooser.moc"
