// Every box can be answered at once: one opened while a modal dialog is open is kept above it
// and takes the click; the "ошибка" box is kept above the main window without blocking it; no
// box opens off the screen, and each is wide enough for its title. And a broken pipe never ends
// the program.
#include "FormsTesting.h"
#include "Guard.h"
#include "MessageBox.h"
#include "Unit3.h"
#include "failure.h"
#include "math1.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <cerrno>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// What a box was like when it came up, and whether a real click on its OK button answered it.
struct SeenBox
{
    QString title;
    QString text;
    QWindow *transientParent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QRect frame;
    QRect freeArea;
    int titleWidth = 0;
    bool answeredByClick = false;
};

// Watches for a box, runs `whileOpen` with it open, then clicks its OK button with the mouse, as a
// person would: a click on a window that a modal dialog blocks is dropped. A box the click did not
// close is closed so that the test goes on.
class ClickingAnswerer
{
public:
    std::function<void(QMessageBox *)> whileOpen;
    QList<SeenBox> seen;

    ClickingAnswerer()
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { Look(); });
        timer.start(20);
    }

private:
    void Look()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible() || box->property("seen").toBool())
                continue;
            box->setProperty("seen", true);
            QFont bold = box->font();
            bold.setBold(true);
            bold.setPointSizeF(std::max(bold.pointSizeF(), 11.0));
            SeenBox noted {box->windowTitle(),
                           box->text(),
                           box->windowHandle() ? box->windowHandle()->transientParent() : nullptr,
                           box->windowModality(),
                           box->frameGeometry(),
                           box->screen()->availableGeometry(),
                           QFontMetrics(bold).horizontalAdvance(box->windowTitle())};
            if (whileOpen)
                whileOpen(box);
            // Through the box's window, as the window system brings a click: a widget-level
            // test click would reach a blocked window all the same.
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            if (ok && box->windowHandle()) {
                QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {},
                                  ok->mapTo(box, ok->rect().center()));
            }
            QApplication::processEvents();
            noted.answeredByClick = !box->isVisible();
            if (box->isVisible())
                box->done(QMessageBox::Ok);
            seen.append(noted);
        }
    }

    QTimer timer;
};

} // namespace

class TestBoxes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SetUpApplication(); }

    void init()
    {
        QVERIFY(OpenFreshForms());
        // A job whose report can be built, so the report dialog opens without a box of its own.
        MaterialArea = 3;
        CellArea = 0.015;
    }

    void cleanup() { CloseForms(); }

    // The refusal of a one-line paste of more than 100 000 characters, while the report dialog
    // is open modally: above the dialog, and a click answers it.
    void boxOverAModalDialogAnswers()
    {
        ClickingAnswerer answerer;
        QString pasted;
        WhenModal(OKBottomDlg, [&] {
            QGuiApplication::clipboard()->setText(QString(TMemo::MaxParagraphLength + 1, u'a'));
            OKBottomDlg->Memo1->setFocus();
            OKBottomDlg->Memo1->paste();
            pasted = OKBottomDlg->Memo1->toPlainText();
            OKBottomDlg->accept();
        });
        OKBottomDlg->exec();
        QCOMPARE(answerer.seen.size(), 1);
        const SeenBox &box = answerer.seen[0];
        QCOMPARE(box.title, u"ошибка"_s);
        QVERIFY(box.text.startsWith(u"Строка длиннее"_s));
        QVERIFY(box.answeredByClick);
        QCOMPARE(box.transientParent, OKBottomDlg->windowHandle());
        QVERIFY(pasted.size() < TMemo::MaxParagraphLength);
    }

    // "abc" in высота and the report button: the box is kept above the main window, which goes
    // on taking clicks while it is open; the box shows its whole title and lies on the screen.
    void errorBoxStaysAboveTheMainWindow()
    {
        ClickingAnswerer answerer;
        bool ticked = false;
        answerer.whileOpen = [&](QMessageBox *) {
            auto *useBox = Find<QCheckBox>("CheckBox1");
            const bool before = useBox->isChecked();
            QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {},
                              useBox->mapTo(Form1, useBox->rect().center()));
            ticked = useBox->isChecked() != before;
        };
        Find<QLineEdit>("Edit11")->setText(u"10"_s);
        Find<QLineEdit>("Edit10")->setText(u"abc"_s);
        QTest::mouseClick(Find<QPushButton>("Button7"), Qt::LeftButton);
        QCOMPARE(answerer.seen.size(), 1);
        const SeenBox &box = answerer.seen[0];
        QCOMPARE(box.title, u"ошибка"_s);
        QCOMPARE(box.text, u"ВВЕДИТЕ ВЫСОТУ!"_s);
        QCOMPARE(box.transientParent, Form1->windowHandle());
        QCOMPARE(box.modality, Qt::NonModal);
        QVERIFY(ticked);
        QVERIFY(box.answeredByClick);
        QVERIFY(box.frame.width() >= box.titleWidth + 100);
        QVERIFY(box.freeArea.contains(box.frame));
    }

    // Over a main window moved partly off the screen the box still opens wholly on it, its frame
    // (title bar and all) included.
    void noBoxOpensOffTheScreen_data()
    {
        QTest::addColumn<QPoint>("mainWindowAt");
        QTest::newRow("top left, off the screen") << QPoint(-500, -400);
        QTest::newRow("bottom right, off the screen") << QPoint(3000, 3000);
    }

    void noBoxOpensOffTheScreen()
    {
        QFETCH(QPoint, mainWindowAt);
        Form1->move(mainWindowAt);
        ClickingAnswerer answerer;
        ShowOwnerlessMessage(u"ошибка"_s, u"ВВЕДИТЕ ШИРИНУ!"_s, Form1);
        QCOMPARE(answerer.seen.size(), 1);
        const SeenBox &box = answerer.seen[0];
        QVERIFY2(box.freeArea.contains(box.frame),
                 qPrintable(u"%1,%2"_s.arg(box.frame.x()).arg(box.frame.y())));
    }

    // The last-resort error box, opened from a modal dialog, is kept above that dialog.
    void errorBoxOverAModalDialog()
    {
        ClickingAnswerer answerer;
        WhenModal(OKBottomDlg, [&] {
            RunGuarded([] { throw Failure(u"Файл \"x\": сохранить не удалось"_s); });
            OKBottomDlg->accept();
        });
        OKBottomDlg->exec();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].transientParent, OKBottomDlg->windowHandle());
        QVERIFY(answerer.seen[0].answeredByClick);
    }

    // A write to a pipe whose reader has gone is an error (EPIPE), not the program's end.
    void brokenPipeIsAWriteError()
    {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        ::close(ends[0]);
        errno = 0;
        QCOMPARE(::write(ends[1], "x", 1), ssize_t(-1));
        QCOMPARE(errno, EPIPE);
        ::close(ends[1]);
    }
};

QTEST_MAIN(TestBoxes)
#include "tst_ui_boxes.moc"
