/*
 * Opens the help from the main window's button and checks both the viewer and its text. The
 * helpers find the visible viewers, press the button and return the plain text, which the tests
 * compare with the captions on the controls, the roller rates and a table of required phrases.
 * init() sets the help file and opens fresh forms. The help directory and the working directory
 * are global to the process, so cleanup() puts them back after tests that move them.
 */
#include "FormsTesting.h"
#include "HelpViewer.h"
#include "Unit2.h"
#include "Unit3.h"
#include "numbers.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Looks among the top-level windows and counts visible ones only, so a viewer that was closed but
// still exists doesn't count as open.
QList<QWidget *> HelpViewers()
{
    QList<QWidget *> viewers;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"HelpViewer"_qs && widget->isVisible())
            viewers.append(widget);
    }
    return viewers;
}

void PressHelp()
{
    QTest::mouseClick(Find<QPushButton>("Button8"), Qt::LeftButton);
}

// Returns an empty text unless exactly one viewer is open and has a text browser. A caller's
// search for words then fails instead of reading a null pointer.
QString HelpText()
{
    PressHelp();
    const QList<QWidget *> viewers = HelpViewers();
    if (viewers.size() != 1)
        return {};
    const auto *browser = viewers.first()->findChild<QTextBrowser *>();
    return browser ? browser->toPlainText() : QString();
}

// What the user reads on the windows' controls, so the help can call them by their names.
QStringList ControlTexts()
{
    // Collects trimmed texts without blanks or repeats, in the order found, so that each caption
    // is looked for once.
    QStringList texts;
    const auto add = [&texts](const QString &text) {
        if (!text.trimmed().isEmpty() && !texts.contains(text.trimmed()))
            texts.append(text.trimmed());
    };
    // The window() test keeps out labels of other windows that are children of Form1; the buttons
    // below are filtered likewise.
    for (const QLabel *label : Form1->findChildren<QLabel *>()) {
        if (label->window() == Form1)
            add(label->text());
    }
    for (const QAbstractButton *button : Form1->findChildren<QAbstractButton *>()) {
        if (button->window() == Form1)
            add(button->text());
    }
    for (const QDialog *dialog : std::initializer_list<QDialog *> {OKRightDlg, OKBottomDlg}) {
        add(dialog->windowTitle());
        for (const QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->window() == dialog)
                add(button->text());
        }
    }
    // These buttons are known by their tool tips. One that isn't found is passed over, so this
    // list doesn't prove that all four exist.
    for (int i = 1; i <= 4; ++i) {
        const auto *tool = OKRightDlg->findChild<QToolButton *>(u"SpeedButton%1"_s.arg(i));
        if (tool)
            add(tool->toolTip());
    }
    return texts;
}

} // namespace

class TestForm1Help : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SetUpApplication(); }

    void init()
    {
        // The path given here points away from the program on purpose: opensTheHelpFile() expects
        // only the file name to be kept and the program's directory to be used.
        SetHelpFile(u"/usr/share/inkcalc/tirvo.HLP"_qs);
        QVERIFY(OpenFreshForms());
    }

    // Runs after a failed test too, so a changed help directory or working directory doesn't reach
    // the next one.
    void cleanup()
    {
        CloseForms();
        SetHelpDirectory({});
        QDir::setCurrent(QCoreApplication::applicationDirPath());
    }

    // The help file is looked up beside the program, wherever the program was started from.
    void opensTheHelpFile()
    {
        // An empty directory becomes the current one, so a lookup relative to it would find no
        // help file.
        QTemporaryDir elsewhere;
        QDir::setCurrent(elsewhere.path());
        PressHelp();
        QCOMPARE(HelpFile(), u"tirvo.HLP"_qs);
        QCOMPARE(HelpFilePath(),
                 QDir(QCoreApplication::applicationDirPath()).filePath(u"tirvo.HLP"_qs));
        const QList<QWidget *> viewers = HelpViewers();
        QCOMPARE(viewers.size(), 1);
        const auto *browser = viewers.first()->findChild<QTextBrowser *>();
        QVERIFY(browser);
        QVERIFY(browser->isReadOnly());
        // With both settings off the browser doesn't follow links itself; a click only arrives as
        // anchorClicked. The test emits that signal directly and expects source and text to stay
        // the same.
        QVERIFY(!browser->openLinks());
        QVERIFY(!browser->openExternalLinks());
        const QString text = browser->toPlainText();
        QVERIFY2(text.contains(u"Валы"_qs) && text.contains(u"Отчет"_qs), qPrintable(text));

        // A link that leads out of the file goes nowhere.
        Q_EMIT const_cast<QTextBrowser *>(browser)->anchorClicked(QUrl(u"https://example.com/"_qs));
        QCOMPARE(browser->source(), QUrl());
        QCOMPARE(browser->toPlainText(), text);

        // A second press while the viewer is open must not add another window.
        PressHelp();
        QCOMPARE(HelpViewers().size(), 1);
    }

    void closesWithEsc()
    {
        PressHelp();
        const QList<QWidget *> viewers = HelpViewers();
        QCOMPARE(viewers.size(), 1);
        // Waits until the window is active, since Qt matches shortcuts only in the active window.
        // Esc is sent to the text browser inside, so it has to take effect from there.
        QVERIFY(QTest::qWaitForWindowActive(viewers.first()));
        QTest::keyClick(viewers.first()->findChild<QTextBrowser *>(), Qt::Key_Escape);
        QCOMPARE(HelpViewers().size(), 0);
        // It opens again on the next press.
        PressHelp();
        QCOMPARE(HelpViewers().size(), 1);
    }

    void namesTheControls()
    {
        const QString help = HelpText();
        // Checked first, so that a viewer that failed to open isn't reported as a missing caption.
        QVERIFY(!help.isEmpty());
        // Captions are searched in the raw text, so one that the help file breaks across two lines
        // isn't found. The rates below are searched with white space collapsed.
        for (const QString &text : ControlTexts())
            QVERIFY2(help.contains(text), qPrintable(text));
        for (const QString &name : ChannelNames)
            QVERIFY2(help.contains(name), qPrintable(name));
        // The rates as the type boxes write them with a comma.
        for (int row = 0; row < RollerTypeCount; ++row) {
            // The label "Velmar 6 " has a space at its end. Untrimmed, it would give two spaces
            // before the rate and never match the simplified text; trimmed, the search is for
            // "Velmar 6 5,194".
            const QString label = RollerTypeLabels[row].trimmed();
            const QString rate = FormatFieldNumber(RollerTypeRates[row], u',');
            QVERIFY2(help.simplified().contains(label + u' ' + rate),
                     qPrintable(label + u' ' + rate));
        }
    }

    // Each row holds a phrase that the help must contain word for word, so rewording the help file
    // means changing its row as well. Line breaks in a phrase don't matter, because explains()
    // collapses white space on both sides.
    void explains_data()
    {
        QTest::addColumn<QString>("words");
        QTest::newRow("grey layer on a colour roller") << u"серый или чёрный слой"_s;
        QTest::newRow("underlay in the report") << u"называется BACKGROUND"_s;
        QTest::newRow("vertical gap widens") << u"прибавляется к ширине"_s;
        QTest::newRow("horizontal gap heightens") << u"прибавляется к\nвысоте"_s;
        QTest::newRow("fractional image count") << u"может быть дробным"_s;
        QTest::newRow("file encoding") << u"Windows-1251"_s;
        QTest::newRow("file replaced") << u"перезаписывается без вопроса"_s;
        QTest::newRow("no rate when not in use") << u"расхода не требует"_s;
        QTest::newRow("TIFF pages") << u"по первой странице"_s;
        QTest::newRow("CMYK plates") << u"хранится как четыре формы"_s;
        QTest::newRow("plate list") << u"список форма:"_s;
        QTest::newRow("white plate") << u"форму белой краски"_s;
        QTest::newRow("picture as a plate") << u"«весь рисунок — форма краски …»"_s;
        QTest::newRow("separation pages") << u"по форме на страницу"_s;
        QTest::newRow("formats") << u"BMP, TIFF, PNG, JPEG, GIF и WebP"_s;
        QTest::newRow("pages") << u"раскладывает на формы программа Ghostscript"_s;
        QTest::newRow("samples") << u"значения точек приводятся к 8 битам"_s;
        QTest::newRow("alpha") << u"прозрачность на цвет не влияет"_s;
        QTest::newRow("empty layer note")
            << u"«0 % — в рисунке нет краски CYAN (серый слой? выберите форму «весь рисунок»)»"_s;
        QTest::newRow("other inks note")
            << u"«0 % — в рисунке нет краски CYAN (в рисунке краски MAGENTA)»"_s;
        QTest::newRow("chooser's roller") << u"«цвет краски: вал 2»"_s;
        QTest::newRow("chooser's rule")
            << u"щелчок по цветной панели другого вала ничего не делает"_s;
        QTest::newRow("no channel") << u"«канал не выбран»"_s;
        QTest::newRow("ink view") << u"Пятая кнопка"_s;
        QTest::newRow("Esc") << u"закрывается клавишей Esc"_s;
    }

    // What the help has to tell a new user, each in its own words.
    void explains()
    {
        QFETCH(QString, words);
        // If the viewer doesn't open the text is empty, and every row fails on its phrase.
        const QString help = HelpText().simplified();
        QVERIFY2(help.contains(QString(words).simplified()), qPrintable(words));
    }

    void closesWithTheProgram()
    {
        PressHelp();
        QCOMPARE(HelpViewers().size(), 1);
        // The viewer is a top-level window of its own, so closing the main window has to take it
        // along.
        Form1->close();
        QCOMPARE(HelpViewers().size(), 0);
    }

    void missingHelpFile()
    {
        QTemporaryDir empty;
        SetHelpDirectory(empty.path());
        // Has to exist before the press to record the message box, which must name the full path
        // that was tried, in the platform's separators.
        BoxAnswerer answerer;
        PressHelp();
        QTest::qWait(50);
        QCOMPARE(answerer.boxes.size(), 1);
        QVERIFY2(answerer.boxes.first().text.contains(
                     QDir::toNativeSeparators(QDir(empty.path()).filePath(u"tirvo.HLP"_qs))),
                 qPrintable(answerer.boxes.first().text));
        QCOMPARE(HelpViewers().size(), 0);
        // The program goes on.
        QVERIFY(Form1->isVisible());
    }
};

QTEST_MAIN(TestForm1Help)
#include "tst_ui_form1_help.moc"
