// The report dialog and the progress window, driven through a stand-in for the main window.
#include "FormsTesting.h"
#include "Unit3.h"
#include "Unit4.h"
#include "math1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QExposeEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr TColor Aqua = 0x00FFFF00;
constexpr TColor Black = 0x00000000;

// What the report reads of the main window: use boxes and panel colours.
struct FakeJobWindow : MainWindowView
{
    // Rollers count from 1 and the arrays from 0, so entry 0 belongs to roller 1. The accessors
    // use at(), which throws for a roller outside 1 to RollerCount.
    std::array<bool, RollerCount> useBoxes {};
    std::array<TColor, RollerCount> panels {};

    QString EditText(int) const override { return {}; }
    bool UseBoxChecked(int roller) const override { return useBoxes.at(roller - 1); }
    TColor PanelColor(int roller) const override { return panels.at(roller - 1); }
    void ShowMessageBox(const QString &) override { }
    // exec() blocks until the dialog closes, so whatever is to act on it must be arranged before
    // this call.
    void ShowReportDialog() override { OKBottomDlg->exec(); }
};

// Answers every error box that comes up while it lives, noting its text and whether the
// progress window was on screen at that moment.
struct ErrorBoxes
{
    QStringList texts;
    // Runs parallel to texts: entry i belongs to box i.
    QList<bool> progressVisible;
    QTimer timer;

    ErrorBoxes()
    {
        // A timer also fires inside the nested event loop of a modal box, so a box can be answered
        // while the tested call is still waiting for it. Form4 must exist as long as this object
        // lives.
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(window);
                // Hidden boxes are passed over, so one that was answered but not yet deleted is
                // not counted again at the next tick.
                if (!box || !box->isVisible())
                    continue;
                // Text and visibility are noted before the click, which may end the box's life.
                texts.append(box->text());
                progressVisible.append(Form4->isVisible());
                // value(0) gives null for a box without buttons, and such a box is closed instead.
                if (QAbstractButton *ok = box->buttons().value(0))
                    ok->click();
                else
                    box->close();
            }
        });
        timer.start(5);
    }
};

// Records the progress window's showings and hidings, and what the bar showed each time it
// was painted.
class ProgressRecorder : public QObject
{
public:
    QStringList visibility;
    QList<int> paintedPositions;

    ProgressRecorder()
    {
        // Form4 must already be set, and the recorder must be created before the dialog is opened
        // or the showing is missed. Qt drops the filters when the recorder is destroyed.
        Form4->installEventFilter(this);
        Form4->ProgressBar1->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == Form4 && event->type() == QEvent::Show)
            visibility.append(u"show"_s);
        else if (watched == Form4 && event->type() == QEvent::Hide)
            visibility.append(u"hide"_s);
        else if (watched == Form4->ProgressBar1 && event->type() == QEvent::Paint)
            paintedPositions.append(Form4->ProgressBar1->value());
        // Returning false lets the event go on to the widget, so watching changes nothing.
        return false;
    }
};

QImage Picture(int width, int height, QColor fill = Qt::white)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(fill);
    return picture;
}

// Windows-1251 bytes of texts made of ASCII and the Russian alphabet, each line ended by CR LF.
QByteArray Cp1251Lines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        for (const QChar c : line) {
            const char16_t u = c.unicode();
            // Letters from U+0410 to U+044F move down by 0x0350 onto 0xC0 to 0xFF: U+043E becomes
            // 0xEE. The two letters at U+0401 and U+0451 lie outside that run and get their own
            // bytes. Other characters abort the test instead of producing a wrong expectation.
            if (u < 0x80)
                bytes.append(char(u));
            else if (u >= 0x0410 && u <= 0x044F)
                bytes.append(char(u - 0x0350));
            else if (u == 0x0401)
                bytes.append(char(0xA8));
            else if (u == 0x0451)
                bytes.append(char(0xB8));
            else
                qFatal("no test encoding for U+%04X", unsigned(u));
        }
        // The last line gets its ending too, so one empty line gives two bytes while an empty list
        // gives none.
        bytes.append("\r\n");
    }
    return bytes;
}

// The marker text keeps a file that cannot be opened apart from one that is empty, which
// failedReportOpensEmpty() relies on.
QByteArray FileBytes(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Types text the way a keyboard does; QTest::keyClicks passes only Latin-1 characters.
void TypeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        // A line break is sent as the Return key. Other characters travel as the text of the key
        // event, which is what the text area inserts, so letters need no key code of their own.
        if (c == u'\n')
            QTest::keyClick(widget, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, widget, c == u' ' ? Qt::Key_Space : Qt::Key_unknown,
                                QString(c), Qt::NoModifier);
    }
}

QString Dash(int count)
{
    return QString(count, u'-');
}

} // namespace

class TestReportDialog : public QObject
{
    Q_OBJECT

private:
    FakeJobWindow job;
    std::unique_ptr<TForm4> progress;
    std::unique_ptr<TOKBottomDlg> dialog;
    // Lives as long as the test object, so files written by one test are still there for the next;
    // a reused name means overwriting.
    QTemporaryDir dir;

    // The worked example: 3 m2 of material, 10 x 15 cm images, roller 1 cyan at 1.84 ml/m2 with
    // a picture half cyan, half white.
    void SetUpCyanJob()
    {
        // Expected results: 3 / 0.015 gives 200 images, half the picture inked gives 1.5 m2, and
        // 1.5 x 1.84 gives 2.76 ml.
        MaterialArea = 3;
        // The product is taken in long double and rounded to double once, so its last bit may
        // differ from a product of two doubles.
        CellArea = double(0.10L * 0.15L);
        QImage picture = Picture(2, 1);
        picture.setPixelColor(0, 0, QColor(0, 255, 255));
        RollerSlots[0].Picture = picture;
        RollerSlots[0].HasPicture = 1;
        RollerSlots[0].ChannelName = u"CYAN"_s;
        RollerSlots[0].Consumption = 1.84;
        // Without the checked box the roller is left out of the report, even with a picture;
        // noMeasuredRoller() depends on that.
        job.useBoxes[0] = true;
        job.panels[0] = Aqua;
    }

    // Memo1's text as the report wrote it: one line per line break.
    QStringList MemoLines() const
    {
        // A text ending in a line break splits into one extra empty piece, so "a" plus a break
        // gives two. Just that one piece is dropped; blank lines further up stay. split() returns
        // at least one piece, so constLast() is valid for an empty memo too.
        QStringList lines = dialog->Memo1->toPlainText().split(u'\n');
        if (lines.constLast().isEmpty())
            lines.removeLast();
        return lines;
    }

    // A failed QVERIFY here leaves just this helper; the calling test goes on and has to notice by
    // its own checks.
    void OpenDialog()
    {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Replaces the question for a file name, so no file dialog opens. The path is returned whether
    // or not the save worked. The lambda copies it because the dialog keeps the function after
    // this call ends.
    QString SaveThroughButton(const QString &name)
    {
        const QString fileName = dir.filePath(name);
        dialog->AskSaveFileName = [fileName] { return fileName; };
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        return fileName;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void init()
    {
        // The job and the window pointers are globals, so they are built anew for each test and
        // each data row.
        CreateJob();
        // A job that reports without measuring anything.
        MaterialArea = 3;
        // Must not be 0, as a cell area of 0 makes the report fail.
        CellArea = 0.015;
        job = FakeJobWindow();
        // The expected texts with a decimal comma depend on this default locale.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        progress = std::make_unique<TForm4>();
        // The globals only point to the windows; the unique_ptr members own them. Form4 is set
        // before any dialog is opened, since the report shows its progress there.
        Form4 = progress.get();
        dialog = std::make_unique<TOKBottomDlg>();
        OKBottomDlg = dialog.get();
        dialog->JobWindow = &job;
    }

    // Also runs after a test that stopped at a failed check. The windows go before the job, and
    // the globals are cleared so that none keeps pointing to a deleted window.
    void cleanup()
    {
        dialog.reset();
        progress.reset();
        OKBottomDlg = nullptr;
        Form4 = nullptr;
        DestroyJob();
        QLocale::setDefault(QLocale::c());
    }

    void layout()
    {
        QCOMPARE(dialog->windowTitle(), u"отчет"_s);
        // Equal minimum and maximum sizes make the dialog fixed in size.
        QCOMPARE(dialog->minimumSize(), QSize(373, 296));
        QCOMPARE(dialog->maximumSize(), QSize(373, 296));
        QCOMPARE(dialog->Bevel1->geometry(), QRect(8, 8, 361, 241));
        QCOMPARE(dialog->Memo1->geometry(), QRect(16, 16, 345, 225));
        QCOMPARE(dialog->Button2->geometry(), QRect(96, 260, 75, 25));
        QCOMPARE(dialog->Button2->text(), u"сохранить"_s);
        QCOMPARE(dialog->OKBtn->geometry(), QRect(191, 260, 75, 25));
        QVERIFY(dialog->OKBtn->isDefault());
        QVERIFY(!dialog->Memo1->isReadOnly());
        QCOMPARE(dialog->Memo1->toPlainText(), QString());

        QCOMPARE(Form4->windowTitle(), u" "_s);
        QCOMPARE(Form4->pos(), QPoint(272, 248));
        const Qt::WindowFlags flags = Form4->windowFlags();
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(!(flags
                  & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                     | Qt::WindowMinMaxButtonsHint)));
        // The caption from construction, which stays until a roller is measured.
        QCOMPARE(Form4->Label1->text(), u"Label1"_s);
        QCOMPARE(Form4->Label1->pos(), QPoint(88, 8));
        QCOMPARE(Form4->ProgressBar1->geometry(), QRect(8, 48, 289, 16));
        QCOMPARE(Form4->ProgressBar1->minimum(), 0);
        QCOMPARE(Form4->ProgressBar1->maximum(), 100);
        QVERIFY(!Form4->ProgressBar1->isTextVisible());

        // The report dialog's title bar has a close box and nothing else.
        const Qt::WindowFlags dialogFlags = dialog->windowFlags();
        // Window types share bits: Qt::Dialog includes the bit of Qt::Window. The type is
        // therefore masked out and compared whole.
        QCOMPARE(dialogFlags & Qt::WindowType_Mask, Qt::Dialog);
        // This hint switches off the default title bar buttons, leaving just those asked for by
        // name.
        QVERIFY(dialogFlags & Qt::CustomizeWindowHint);
        QVERIFY(dialogFlags & Qt::WindowCloseButtonHint);
        QVERIFY(!(dialogFlags & (Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint)));
    }

    // A screen reader names the text area and follows the bar by the label's text.
    void accessibleNames()
    {
        QCOMPARE(dialog->Memo1->accessibleName(), u"отчет"_s);
        QCOMPARE(Form4->ProgressBar1->accessibleName(), u"Label1"_s);
        SetUpCyanJob();
        OpenDialog();
        QCOMPARE(Form4->ProgressBar1->accessibleName(), u"ОБРАБОТКА - СЛОЙ1"_s);
    }

    void workedExample_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("cyanLine");
        QTest::newRow("comma") << QLocale(QLocale::Russian, QLocale::Russia)
                               << u"      CYAN - 2,76 мл,  (1,5) м2"_s;
        QTest::newRow("point") << QLocale(QLocale::English, QLocale::UnitedStates)
                               << u"      CYAN - 2.76 мл,  (1.5) м2"_s;
    }

    void workedExample()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, cyanLine);
        // Set before opening, because the numbers are turned into text while the report is
        // written.
        QLocale::setDefault(locale);
        SetUpCyanJob();
        ProgressRecorder recorder;
        OpenDialog();
        // Six lines come with every successful report; each measured channel adds one. The heading
        // is 20 dashes, 5 letters and 18 dashes.
        QCOMPARE(MemoLines(),
                 QStringList({Dash(20) + u"ОТЧЕТ"_s + Dash(18), QString(),
                              u"общая площадь материала - 3 м2"_s,
                              u"всего разместиться       - 200 изображений"_s, QString(),
                              u"РАСХОД КРАСОК РАЗНЫХ ЦВЕТОВ"_s, cyanLine}));
        // Exactly one showing and one hiding: the window must neither flicker nor stay behind the
        // report.
        QCOMPARE(recorder.visibility, QStringList({u"show"_s, u"hide"_s}));
        QVERIFY(!Form4->isVisible());
        QCOMPARE(Form4->Label1->text(), u"ОБРАБОТКА - СЛОЙ1"_s);
    }

    // The report button's way: a modal showing that returns when OK is pressed.
    void modalShowingEndsWithOk()
    {
        SetUpCyanJob();
        QStringList seen;
        // Arranged before the showing, because ShowReportDialog() does not return until the dialog
        // closes. The memo is read while the dialog is still open.
        WhenModal(dialog.get(), [&] {
            seen = MemoLines();
            QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
        });
        job.ShowReportDialog();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(seen.size(), 7);
        QVERIFY(!dialog->isVisible());
    }

    void noMeasuredRoller_data()
    {
        QTest::addColumn<bool>("pictureOutOfUse");
        QTest::newRow("no pictures") << false;
        QTest::newRow("picture out of use") << true;
    }

    void noMeasuredRoller()
    {
        QFETCH(bool, pictureOutOfUse);
        if (pictureOutOfUse) {
            SetUpCyanJob();
            job.useBoxes[0] = false;
        }
        // An arbitrary mark: finding 42 afterwards shows that nothing moved the bar, although the
        // progress window was shown and hidden.
        Form4->ProgressBar1->setValue(42);
        ProgressRecorder recorder;
        OpenDialog();
        QCOMPARE(MemoLines().size(), 6);
        QCOMPARE(MemoLines().constLast(), u"РАСХОД КРАСОК РАЗНЫХ ЦВЕТОВ"_s);
        QCOMPARE(recorder.visibility, QStringList({u"show"_s, u"hide"_s}));
        QCOMPARE(Form4->ProgressBar1->value(), 42);
        QCOMPARE(Form4->Label1->text(), u"Label1"_s);
    }

    void secondShowingReplacesReport()
    {
        SetUpCyanJob();
        OpenDialog();
        const QStringList first = MemoLines();
        // The dialog has to be hidden first, since show() on a visible window would bring no new
        // showing and no new report.
        dialog->accept();
        QVERIFY(!dialog->isVisible());
        // Twice the former 1.84, so 1.5 x 3.68 gives 5.52 ml; area and image count do not depend
        // on it.
        RollerSlots[0].Consumption = 3.68;
        OpenDialog();
        const QStringList second = MemoLines();
        QCOMPARE(second.size(), 7);
        QCOMPARE(second.mid(0, 6), first.mid(0, 6));
        QCOMPARE(second[6], u"      CYAN - 5,52 мл,  (1,5) м2"_s);
    }

    void progressCaptionPerRoller_data()
    {
        QTest::addColumn<QList<int>>("rollers");
        QTest::addColumn<QString>("caption");
        QTest::newRow("roller 2") << QList<int> {2} << u"ОБРАБОТКА - СЛОЙ2"_s;
        // With several rollers the caption left at the end is that of the last one measured.
        QTest::newRow("rollers 1 and 6") << QList<int> {1, 6} << u"ОБРАБОТКА - СЛОЙ6"_s;
    }

    void progressCaptionPerRoller()
    {
        QFETCH(QList<int>, rollers);
        QFETCH(QString, caption);
        // One image of 1 m2, fully inked at 1 ml/m2, makes each roller add exactly 1 ml and 1 m2.
        MaterialArea = 1;
        CellArea = 1;
        for (const int roller : rollers) {
            TRollerSlot &slot = RollerSlots[roller - 1];
            slot.Picture = Picture(4, 4, Qt::black);
            slot.HasPicture = 1;
            slot.ChannelName = u"BLACK"_s;
            slot.Consumption = 1;
            job.useBoxes[roller - 1] = true;
            job.panels[roller - 1] = Black;
        }
        OpenDialog();
        QCOMPARE(Form4->Label1->text(), caption);
        // The label grows to show its whole text.
        QVERIFY(Form4->Label1->width() >= Form4->Label1->sizeHint().width());
        // Rollers with the same channel name share a line: rollers 1 and 6 give 2 ml and 2 m2. One
        // arg() call fills both places marked %1.
        QCOMPARE(MemoLines().constLast(), u"      BLACK - %1 мл,  (%1) м2"_s.arg(rollers.size()));
    }

    void progressPositions_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<int>>("positions");
        // Each column sets the bar to 100 x index / columns, rounded: 0, 33.3 and 66.7 become 0,
        // 33 and 67. Index 0 comes first, so a narrow picture ends below 100.
        QTest::newRow("3 columns") << 3 << QList<int> {0, 33, 67};
        // Halves go to the even neighbour: 12.5 becomes 12, 37.5 becomes 38, 62.5 becomes 62 and
        // 87.5 becomes 88.
        QTest::newRow("8 columns") << 8 << QList<int> {0, 12, 25, 38, 50, 62, 75, 88};
    }

    void progressPositions()
    {
        QFETCH(int, columns);
        QFETCH(QList<int>, positions);
        SetUpCyanJob();
        RollerSlots[0].Picture = Picture(columns, 2, Qt::cyan);
        // Nothing resets the bar between reports: start from where a previous one left it.
        Form4->ProgressBar1->setValue(99);
        // valueChanged is sent only when the value differs, so the first column's 0 is seen
        // because the bar stands at 99.
        QSignalSpy spy(Form4->ProgressBar1, &QProgressBar::valueChanged);
        OpenDialog();
        QList<int> seen;
        for (const QList<QVariant> &arguments : spy)
            seen.append(arguments.at(0).toInt());
        QCOMPARE(seen, positions);
        QCOMPARE(Form4->ProgressBar1->value(), positions.constLast());
    }

    // A single wide picture: the bar is painted as it advances, while the scan runs.
    void barPaintsDuringScan()
    {
        SetUpCyanJob();
        RollerSlots[0].Picture = Picture(2000, 50, Qt::cyan);
        ProgressRecorder recorder;
        OpenDialog();
        QList<int> during = recorder.paintedPositions;
        // Paints at 0 may come from the mere showing of the window and prove nothing about the
        // scan.
        during.removeAll(0);
        QVERIFY2(during.size() >= 10, qPrintable(u"painted %1 times"_s.arg(during.size())));
        QVERIFY(std::is_sorted(during.cbegin(), during.cend()));
        // The last of 2000 columns gives 99.95, which rounds to 100.
        QCOMPARE(during.constLast(), 100);
    }

    void progressPaintedBeforeMeasuring_data()
    {
        QTest::addColumn<bool>("late");
        QTest::newRow("exposed at once") << false;
        QTest::newRow("exposed late, as under a window manager") << true;
    }

    // The progress window is on the screen and painted, label and bar, before the first column
    // of the first layer is measured: the measuring lets no event through, so a window exposed
    // only after the report's first event processing would stay an empty frame for the whole
    // layer. A window manager maps a new window a moment after it is shown; here its expose is
    // held back that moment.
    void progressPaintedBeforeMeasuring()
    {
        QFETCH(bool, late);
        SetUpCyanJob();
        RollerSlots[0].Picture = Picture(400, 20, Qt::cyan);

        struct LateExpose : QObject
        {
            bool holding = false;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                // The showing starts the delay. Until the 50 ms are over, expose events for the
                // progress window are swallowed by the return value below.
                if (watched == Form4 && event->type() == QEvent::Show && holding) {
                    QTimer::singleShot(50, this, [this] {
                        // Cleared before the event is sent, or this same filter would swallow it.
                        // The event covers the whole window, standing in for those held back.
                        holding = false;
                        QExposeEvent expose(QRect(QPoint(), Form4->size()));
                        QCoreApplication::sendEvent(Form4->windowHandle(), &expose);
                    });
                }
                return holding && event->type() == QEvent::Expose
                    && watched == Form4->windowHandle();
            }
        } lateExpose;
        lateExpose.holding = late;
        // Application filters see an event before the window and its own filters do.
        qApp->installEventFilter(&lateExpose);

        struct ScreenPaints : QObject
        {
            QSet<QObject *> painted;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                // Painting counts only once the window is mapped; drawing before that does not
                // reach the screen.
                if (event->type() == QEvent::Paint && Form4->testAttribute(Qt::WA_Mapped))
                    painted.insert(watched);
                return false;
            }
        } screenPaints;
        Form4->Label1->installEventFilter(&screenPaints);
        Form4->ProgressBar1->installEventFilter(&screenPaints);

        // The first column moves the bar to 0: by then the window must be painted.
        Form4->ProgressBar1->setValue(50);
        bool measuring = false;
        QSet<QObject *> paintedAtStart;
        QString captionAtStart;
        // Connected after the bar was set to 50, so that change is not taken for the first column.
        // The state is copied at the first 0 only; a paint later in the scan must not make up for
        // one missing at the start.
        connect(Form4->ProgressBar1, &QProgressBar::valueChanged, this, [&](int value) {
            if (value != 0 || measuring)
                return;
            measuring = true;
            paintedAtStart = screenPaints.painted;
            captionAtStart = Form4->Label1->text();
        });
        OpenDialog();
        qApp->removeEventFilter(&lateExpose);
        QVERIFY(measuring);
        QVERIFY(paintedAtStart.contains(Form4->Label1));
        QVERIFY(paintedAtStart.contains(Form4->ProgressBar1));
        QCOMPARE(captionAtStart, u"ОБРАБОТКА - СЛОЙ1"_s);
    }

    // Shown on its own, the window is on the screen when the call returns.
    void progressShownPainted()
    {
        Form4->ShowPainted();
        QVERIFY(Form4->isVisible());
        QVERIFY(Form4->testAttribute(Qt::WA_Mapped));
        // A close box drawn by the window manager closes nothing.
        QCloseEvent fromWindowManager;
        // Sent to the window handle, the way a close request from the window system arrives,
        // whereas close() below is the program's own call.
        QCoreApplication::sendEvent(Form4->windowHandle(), &fromWindowManager);
        QVERIFY(Form4->isVisible());
        // The program's own hide still works.
        QVERIFY(Form4->close());
        QVERIFY(!Form4->isVisible());
    }

    void failedReportOpensEmpty_data()
    {
        QTest::addColumn<bool>("emptyPicture");
        QTest::newRow("cell area 0") << false;
        QTest::newRow("picture without pixels") << true;
    }

    void failedReportOpensEmpty()
    {
        QFETCH(bool, emptyPicture);
        SetUpCyanJob();
        if (emptyPicture)
            RollerSlots[0].Picture = QImage();
        else
            CellArea = 0;
        // A previous report must not survive a failed one.
        dialog->AppendLine(u"old"_s);
        // Must be alive before the dialog opens, so that an error box raised while the report is
        // written gets answered.
        ErrorBoxes boxes;
        OpenDialog();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(!boxes.texts[0].isEmpty());
        // One entry, false: the progress window was already hidden when the error box was found.
        QCOMPARE(boxes.progressVisible, QList<bool> {false});
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->Memo1->toPlainText(), QString());
        QCOMPARE(dialog->DisplayedLines(), QStringList());
        const QString fileName = SaveThroughButton(u"empty.txt"_s);
        QCOMPARE(FileBytes(fileName), QByteArray());
    }

    void savesEditedText()
    {
        SetUpCyanJob();
        OpenDialog();
        QStringList expected = MemoLines();
        QCOMPARE(dialog->DisplayedLines(), expected);

        dialog->Memo1->setFocus();
        // Ctrl+Home and Shift+End select the first displayed line, so the typed text replaces it.
        // That is the whole heading, as the check above found no line wrapped.
        QTest::keyClick(dialog->Memo1, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(dialog->Memo1, Qt::Key_End, Qt::ShiftModifier);
        TypeText(dialog->Memo1, u"заказ 17"_s);
        // The report ends with a line break, so the cursor stands on an empty last line and the
        // typed word becomes a line of its own.
        QTest::keyClick(dialog->Memo1, Qt::Key_End, Qt::ControlModifier);
        TypeText(dialog->Memo1, u"итого"_s);
        expected[0] = u"заказ 17"_s;
        expected.append(u"итого"_s);

        const QString fileName = SaveThroughButton(u"edited.txt"_s);
        QCOMPARE(FileBytes(fileName), Cp1251Lines(expected));
        QVERIFY(dialog->isVisible());

        // Saving again under the same name replaces the file.
        dialog->Memo1->selectAll();
        // Shorter than the first version, so leftover bytes of the old file would show.
        TypeText(dialog->Memo1, u"коротко"_s);
        SaveThroughButton(u"edited.txt"_s);
        QCOMPARE(FileBytes(fileName), Cp1251Lines({u"коротко"_s}));
    }

    void longLineIsSavedAsDisplayed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("words") << u"расход краски "_s.repeated(12).trimmed();
        QTest::newRow("one long word") << Dash(150);
        // Further down than the text area shows.
        QTest::newRow("below the visible lines")
            << u"строка\n"_s.repeated(30) + u"расход краски "_s.repeated(12).trimmed();
    }

    void longLineIsSavedAsDisplayed()
    {
        QFETCH(QString, text);
        OpenDialog();
        dialog->Memo1->setFocus();
        dialog->Memo1->selectAll();
        TypeText(dialog->Memo1, text);
        QCOMPARE(dialog->Memo1->toPlainText(), text);

        const QStringList pieces = dialog->DisplayedLines();
        // More pieces than line breaks allow means that at least one line was wrapped; without
        // that the test would prove nothing.
        QVERIFY2(pieces.size() > text.count(u'\n') + 1, qPrintable(pieces.join(u'|')));
        // Joined again, the pieces must give every typed character, including the spaces at which
        // lines were wrapped.
        QCOMPARE(pieces.join(QString()), QString(text).remove(u'\n'));
        const QFontMetrics metrics(dialog->Memo1->font());
        // Trimmed, because a space at a wrapping point may hang past the edge.
        for (const QString &piece : pieces)
            QVERIFY(metrics.horizontalAdvance(piece.trimmed())
                    <= dialog->Memo1->viewport()->width());

        const QString fileName = SaveThroughButton(u"long.txt"_s);
        QCOMPARE(FileBytes(fileName), Cp1251Lines(pieces));
    }

    void emptyLastLineIsNotSaved()
    {
        OpenDialog();
        // Five lines, the last two empty: only the final one is dropped, so the blank line before
        // it remains as the fourth.
        dialog->Memo1->setPlainText(u"а\n\nб\n\n"_s);
        QCOMPARE(dialog->DisplayedLines(), QStringList({u"а"_s, QString(), u"б"_s, QString()}));
    }

    void failedSaveKeepsDialogOpen()
    {
        SetUpCyanJob();
        OpenDialog();
        ErrorBoxes boxes;
        // The folder does not exist, so the file cannot be opened for writing.
        SaveThroughButton(u"missing-folder/report.txt"_s);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains(u"report.txt"_s));
        QVERIFY(dialog->isVisible());
        QCOMPARE(MemoLines().size(), 7);
    }

    void saveDialog()
    {
        SetUpCyanJob();
        OpenDialog();
        const QString base = dir.filePath(u"через-диалог"_s);
        QStringList filters;
        QString suffix;
        // Looks the file dialog up afresh at each call, so it may be created as late as the click
        // on the button.
        const auto saveDialog
            = [this] { return dialog->findChild<QFileDialog *>(u"SaveDialog1"_s); };
        WhenModal(dialog.get(), saveDialog, [&] {
            QFileDialog *fileDialog = saveDialog();
            filters = fileDialog->nameFilters();
            suffix = fileDialog->defaultSuffix();
            // Chosen without an ending; the default suffix makes it end in .txt.
            fileDialog->selectFile(base);
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // call through the base still runs the file dialog's own version.
            static_cast<QDialog *>(fileDialog)->accept();
        });
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        QCOMPARE(filters, QStringList {u"текстовый файл (*txt)"_s});
        QCOMPARE(suffix, u"txt"_s);
        QCOMPARE(FileBytes(base + u".txt"_s), Cp1251Lines(MemoLines()));

        // Cancelling writes nothing.
        WhenModal(dialog.get(), saveDialog, [&] { saveDialog()->reject(); });
        ErrorBoxes boxes;
        // The first half of the test wrote this file; it must be gone for its absence to show that
        // cancelling writes nothing.
        QFile::remove(base + u".txt"_s);
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        QVERIFY(!QFile::exists(base + u".txt"_s));
        QVERIFY(boxes.texts.isEmpty());
    }

    void keyboard()
    {
        OpenDialog();
        QCOMPARE(dialog->focusWidget(), dialog->OKBtn);
        QTest::keyClick(dialog->OKBtn, Qt::Key_Tab);
        QCOMPARE(dialog->focusWidget(), dialog->Memo1);
        // Tab moves the focus on instead of putting a tab character into the text.
        QTest::keyClick(dialog->Memo1, Qt::Key_Tab);
        QCOMPARE(dialog->focusWidget(), dialog->Button2);
        QTest::keyClick(dialog->Button2, Qt::Key_Tab);
        QCOMPARE(dialog->focusWidget(), dialog->OKBtn);

        // Enter in the text area starts a new line.
        dialog->Memo1->setFocus();
        TypeText(dialog->Memo1, u"а"_s);
        QTest::keyClick(dialog->Memo1, Qt::Key_Return);
        TypeText(dialog->Memo1, u"б"_s);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->Memo1->toPlainText().endsWith(u"а\nб"_s));

        // No cancel button: Esc leaves the dialog open.
        QTest::keyClick(dialog->Memo1, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());

        // Enter on "сохранить" saves, as the focused button takes Enter.
        int asked = 0;
        dialog->AskSaveFileName = [&asked] {
            ++asked;
            return QString();
        };
        dialog->Button2->setFocus();
        QTest::keyClick(dialog->Button2, Qt::Key_Return);
        QCOMPARE(asked, 1);
        // Still open, so Enter did not press the default button as well.
        QVERIFY(dialog->isVisible());

        // Enter elsewhere presses the default button, "OK".
        dialog->OKBtn->setFocus();
        QTest::keyClick(dialog->OKBtn, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    void placement()
    {
        OpenDialog();
        // Centred as far as the frame is known before the window first appears.
        const QRect frame = dialog->frameGeometry();
        const QRect client = dialog->geometry();
        // The offset may be as large as the frame's share of the size: borders adding 2 across and
        // 30 down allow 2 and, with 1 for rounding, 31.
        const QPoint offCentre
            = client.center() - QGuiApplication::primaryScreen()->geometry().center();
        QVERIFY2(qAbs(offCentre.x()) <= frame.width() - client.width()
                     && qAbs(offCentre.y()) <= frame.height() - client.height() + 1,
                 qPrintable(u"%1 %2"_s.arg(offCentre.x()).arg(offCentre.y())));
        // The user drags it away; it reopens there.
        dialog->windowHandle()->setFramePosition(QPoint(30, 40));
        // Read back rather than assumed to be (30, 40), so the check is only that reopening does
        // not move the dialog.
        const QPoint left = dialog->pos();
        dialog->accept();
        OpenDialog();
        QCOMPARE(dialog->pos(), left);
    }
};

QTEST_MAIN(TestReportDialog)
#include "tst_ui_report.moc"
