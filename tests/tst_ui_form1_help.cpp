#include "FormsTesting.h"
#include "HelpViewer.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>

namespace {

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

} // namespace

class TestForm1Help : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SetUpApplication(); }

    void init()
    {
        SetHelpFile(u"/usr/share/inkcalc/tirvo.HLP"_qs);
        QVERIFY(OpenFreshForms());
    }

    void cleanup()
    {
        CloseForms();
        SetHelpDirectory({});
        QDir::setCurrent(QCoreApplication::applicationDirPath());
    }

    // The help file is looked up beside the program, wherever the program was started from.
    void opensTheHelpFile()
    {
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
        QVERIFY(!browser->openLinks());
        QVERIFY(!browser->openExternalLinks());
        const QString text = browser->toPlainText();
        QVERIFY2(text.contains(u"Валы"_qs) && text.contains(u"Отчет"_qs), qPrintable(text));

        // A link that leads out of the file goes nowhere.
        Q_EMIT const_cast<QTextBrowser *>(browser)->anchorClicked(QUrl(u"https://example.com/"_qs));
        QCOMPARE(browser->source(), QUrl());
        QCOMPARE(browser->toPlainText(), text);

        PressHelp();
        QCOMPARE(HelpViewers().size(), 1);
    }

    void closesWithTheProgram()
    {
        PressHelp();
        QCOMPARE(HelpViewers().size(), 1);
        Form1->close();
        QCOMPARE(HelpViewers().size(), 0);
    }

    void missingHelpFile()
    {
        QTemporaryDir empty;
        SetHelpDirectory(empty.path());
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
