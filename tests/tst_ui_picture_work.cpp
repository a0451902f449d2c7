/*
 * Runs loads and saves in the picture dialog and steps in while they are under way. The reading
 * goes on in a thread of its own, while the WatchWork hook is called on the dialog's side with the
 * progress window and the shared Progress, through which a test asks for a stop or reads how far
 * the work is. Stops and failures are checked against a snapshot of the state taken before, saves
 * against the bytes on disk. Message boxes are collected by a BoxAnswerer. The last tests cover
 * the keyboard, the accessible names and the file filters.
 */
#include "FormsTesting.h"
#include "ImageControl.h"
#include "Unit2.h"
#include "bmpbytes.h"
#include "failure.h"
#include "math1.h"
#include "picturefile.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

// The picture dialog while a picture loads or saves: a sign of life, a stop, nothing else taken;
// and its keyboard.

namespace {

// Neighbouring pixels differ, and x and y enter with different factors, so swapped or shifted rows
// and columns would change the picture. Each channel is kept below 256.
QRgb PatternAt(int x, int y)
{
    return qRgb((x * 7) % 256, (y * 13) % 256, (x + y) % 256);
}

// Counts the paints of a progress window's bar, with the value each showed.
class BarPaints : public QObject
{
public:
    // One entry for each paint, in order; it stays empty if the bar never got to paint.
    QList<int> values;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            if (auto *bar = qobject_cast<QProgressBar *>(watched))
                values << bar->value();
        }
        // False passes the event on, so the bar still paints itself.
        return false;
    }
};

// Writes a file, with a second name linked to it when `linked` (which makes a save write it in
// place).
bool WriteFile(const QString &path, const QByteArray &bytes, bool linked)
{
    // A link left from an earlier row of the same test would make ::link fail, as it doesn't
    // replace an existing name.
    QFile::remove(path + u".link"_qs);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    // Closed before linking, so that the bytes are on file when the second name appears.
    file.close();
    return !linked
        || ::link(QFile::encodeName(path).constData(),
                  QFile::encodeName(path + u".link"_qs).constData())
        == 0;
}

// An unreadable file gives a text of its own, so that a missing file is not taken for an empty one
// in a comparison.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Waits on the loading thread until `done` holds; a bound keeps a broken test from hanging.
void WaitFor(const std::function<bool()> &done)
{
    // At least 30 seconds in all. `done` is called on the loading thread, so it may only look at
    // things that can be read from there, such as atomics or Progress.
    for (int i = 0; i < 30000 && !done(); ++i)
        QThread::msleep(1);
}

} // namespace

// Tests steer the dialog through its hooks: RunFileDialog names the file, ReadPicture stands in
// for the reader on the loading thread, and WatchWork looks on from the dialog's side. A hook
// applies to every later load or save, so tests that need an undisturbed first load install
// WatchWork after it.
class TestPictureWork : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The answer to the next file dialog, for opening and saving alike; it has to be set before
    // the button is clicked.
    QString m_chosenFile;

    QString PictureFile(int width, int height)
    {
        const QString path = m_dir.filePath(QStringLiteral("p%1x%2.bmp").arg(width).arg(height));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write test picture");
        file.write(bmp::TrueColor(width, height, 24, PatternAt));
        return path;
    }

    // Shows the dialog for roller 1 without going through the main window, runs `inside` in its
    // modal loop and returns how it ended. A dialog that `inside` leaves open is rejected, so the
    // result is Accepted only if the test accepted it.
    int Open(const std::function<void()> &inside)
    {
        CurrentRoller = 1;
        // Runs once the dialog's modal loop is up, not during its showing.
        const ModalWaiter waiter(OKRightDlg, [&inside] {
            OKRightDlg->activateWindow();
            // Focus and key presses reach the dialog's controls reliably only once its window is
            // active.
            QVERIFY(QTest::qWaitForWindowActive(OKRightDlg));
            inside();
            if (OKRightDlg->isVisible())
                OKRightDlg->reject();
        });
        return OKRightDlg->exec();
    }

    static void Click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The click comes back when the load has finished, failed or been stopped, so a test can check
    // the outcome on the next line.
    void Load(const QString &file)
    {
        m_chosenFile = file;
        Click(OKRightDlg->SpeedButton1);
    }

    // OK and Cancel have to stay the first two: the tab test skips them by position to get at the
    // rest.
    static QList<QWidget *> Controls()
    {
        return {OKRightDlg->OKBtn,        OKRightDlg->CancelBtn,    OKRightDlg->SpeedButton1,
                OKRightDlg->SpeedButton2, OKRightDlg->SpeedButton3, OKRightDlg->SpeedButton4,
                OKRightDlg->SpeedButton5, OKRightDlg->Button1,      OKRightDlg->ScrollBox1};
    }

    // The state a stopped or failed load must leave as it was.
    struct Before
    {
        // The initialisers read the dialog when the object is created, so declaring a Before takes
        // the snapshot. The images are shared copies: if the dialog changes its own later, these
        // keep the old pixels.
        QImage working = WorkingBitmap.picture();
        QSize loaded {LoadedWidth, LoadedHeight};
        int zoom = ZoomLevel;
        QImage shown = OKRightDlg->Image1->picture();
        QSize shownSize = OKRightDlg->Image1->size();
        bool autoSize = OKRightDlg->Image1->autoSize();
        QString line = OKRightDlg->Label2->text();
        // In the order of Controls(), so that two lists can be compared entry by entry.
        QList<bool> enabled = Enabled();
    };

    static QList<bool> Enabled()
    {
        QList<bool> enabled;
        for (const QWidget *control : Controls())
            enabled << control->isEnabled();
        return enabled;
    }

    // Besides the snapshot it checks three things that must hold whatever the state before: the
    // dialog is still open, OK can be pressed and no wait cursor is left over.
    static void CompareWith(const Before &before)
    {
        QCOMPARE(WorkingBitmap.picture(), before.working);
        QCOMPARE(QSize(LoadedWidth, LoadedHeight), before.loaded);
        QCOMPARE(ZoomLevel, before.zoom);
        QCOMPARE(OKRightDlg->Image1->picture(), before.shown);
        QCOMPARE(OKRightDlg->Image1->size(), before.shownSize);
        QCOMPARE(OKRightDlg->Image1->autoSize(), before.autoSize);
        QCOMPARE(OKRightDlg->Label2->text(), before.line);
        QVERIFY(OKRightDlg->isVisible());
        QCOMPARE(Enabled(), before.enabled);
        QVERIFY(OKRightDlg->OKBtn->isEnabled());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

private Q_SLOTS:
    void init()
    {
        OpenFreshPictureDialog();
        OKRightDlg->RollerColor = [] { return ChannelColors[3]; };
        // Reads m_chosenFile at the time of the click, so the hook needs setting only once for
        // each test.
        OKRightDlg->RunFileDialog = [this](QFileDialog &) { return m_chosenFile; };
    }

    void cleanup()
    {
        ClosePictureDialog();
    }

    // Esc pressed at once, before the progress window shows.
    void escapeStopsALoadAndChangesNothing()
    {
        Open([&] {
            Load(PictureFile(30, 20));
            // Zoomed in, so that the level and the shown size differ from those of a fresh load
            // and a reset would be noticed.
            Click(OKRightDlg->SpeedButton3);
            const Before before;
            int watched = 0;
            // Installed after the first load, so it sees only the second. The key click is handled
            // before it returns, which is why the stop can be checked at once.
            OKRightDlg->WatchWork = [&](QProgressDialog &, const Progress &progress) {
                if (watched++ == 0) {
                    QTest::keyClick(OKRightDlg, Qt::Key_Escape);
                    QVERIFY(progress.StopAsked());
                }
            };
            // Has to exist before the load, since a box would come up while the click is still
            // running. Stopping is the user's own wish, so no box is expected.
            BoxAnswerer boxes;
            Load(PictureFile(40, 10));
            QVERIFY(watched >= 2); // at the start and at the end
            QVERIFY(boxes.boxes.isEmpty());
            CompareWith(before);
        });
    }

    // The stop button of the progress window, halfway through a load that waits for it.
    void stopButtonEndsALoadHalfway()
    {
        // With no delay the progress window appears at once; otherwise a short load could end
        // before there was a button to press.
        OKRightDlg->ProgressDelay = 0;
        // Atomic because it is set on the loading thread and read here.
        std::atomic<bool> reachedEnd = false;
        // Stands in for the reader: it reports half of the work, then holds the load there until
        // the stop arrives. ThrowIfStopAsked leaves it by an exception, so reachedEnd turns true
        // only if no stop came in time.
        OKRightDlg->ReadPicture = [&](const QString &name, const Progress &progress) {
            progress.Report(500, 1000);
            WaitFor([&progress] { return progress.StopAsked(); });
            progress.ThrowIfStopAsked();
            reachedEnd = true;
            return ReadPictureFile(name);
        };
        Open([&] {
            const Before before;
            bool pressed = false;
            OKRightDlg->WatchWork = [&](QProgressDialog &window, const Progress &) {
                // 500 is the half that the reader reported, so the press surely falls in the
                // middle of the load. `pressed` limits it to one click, as the hook is called
                // again and again.
                if (!pressed && window.isVisible() && window.value() == 500) {
                    pressed = true;
                    auto *stop = window.findChild<QPushButton *>();
                    QVERIFY(stop);
                    QCOMPARE(stop->text(), u"стоп"_qs);
                    QCOMPARE(window.windowModality(), Qt::WindowModal);
                    Click(stop);
                }
            };
            BoxAnswerer boxes;
            Load(PictureFile(4, 4));
            QVERIFY(pressed);
            QVERIFY(!reachedEnd);
            QVERIFY(boxes.boxes.isEmpty());
            CompareWith(before);
        });
    }

    // While it runs, only the stop is taken; a wait cursor from the start.
    void onlyTheStopIsTakenWhileLoading()
    {
        Open([&] {
            bool checked = false;
            OKRightDlg->WatchWork = [&](QProgressDialog &, const Progress &) {
                // The hook is called several times in a load; the state is looked at once, at the
                // first call.
                if (checked)
                    return;
                checked = true;
                for (QWidget *control : Controls())
                    QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
                QVERIFY(QApplication::overrideCursor());
                QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
                // Enter does not accept the dialog meanwhile.
                QTest::keyClick(OKRightDlg, Qt::Key_Return);
                QVERIFY(OKRightDlg->isVisible());
            };
            Load(PictureFile(6, 5));
            QVERIFY(checked);
            // The refused Enter didn't disturb the load: the picture arrives, and controls and
            // cursor are back to normal.
            QCOMPARE(WorkingBitmap.size(), QSize(6, 5));
            QCOMPARE(QApplication::overrideCursor(), nullptr);
            QVERIFY(OKRightDlg->OKBtn->isEnabled());
        });
    }

    void progressReachesItsEnd()
    {
        Open([&] {
            QList<int> values;
            OKRightDlg->WatchWork
                = [&](QProgressDialog &window, const Progress &) { values << window.value(); };
            Load(PictureFile(7, 3));
            QVERIFY(!values.isEmpty());
            // The bar's range ends at 1000, and the last call of the hook has to see it full.
            QCOMPARE(values.constLast(), 1000);
            QCOMPARE(WorkingBitmap.size(), QSize(7, 3));
        });
    }

    // The progress window paints while the load goes on.
    void progressPaintsDuringALoad()
    {
        OKRightDlg->ProgressDelay = 0;
        std::atomic<bool> painted = false;
        std::atomic<bool> ended = false;
        // Holds the load until the bar has painted. If the dialog's side were blocked by the load,
        // no paint could come and the wait would run into its bound.
        OKRightDlg->ReadPicture = [&](const QString &name, const Progress &progress) {
            progress.Report(250, 1000);
            WaitFor([&] { return painted.load(); });
            ended = true;
            return ReadPictureFile(name, progress);
        };
        // Declared outside the dialog's closure, so that it outlives the window whose bar it
        // watches.
        BarPaints paints;
        Open([&] {
            OKRightDlg->WatchWork = [&](QProgressDialog &window, const Progress &) {
                // Installing the same filter again only moves it to the front, so repeated calls
                // don't count a paint twice.
                if (auto *bar = window.findChild<QProgressBar *>(); bar && !ended)
                    bar->installEventFilter(&paints);
                // Only a paint with the reported 250 counts; one that showed the starting value
                // would not prove that progress gets through.
                if (!ended && paints.values.contains(250))
                    painted = true;
            };
            Load(PictureFile(5, 5));
            QVERIFY2(painted, "the progress window never painted while loading");
            QCOMPARE(WorkingBitmap.size(), QSize(5, 5));
        });
    }

    void failedLoadLeavesEverythingAsItWas()
    {
        Open([&] {
            Load(PictureFile(30, 20));
            Click(OKRightDlg->SpeedButton3);
            const Before before;
            BoxAnswerer boxes;
            // The file was never written, so the reading fails. Unlike a stop, this is told to the
            // user, in exactly one box.
            Load(m_dir.filePath(u"missing.bmp"_qs));
            QCOMPARE(boxes.boxes.size(), 1);
            CompareWith(before);
        });
    }

    void saveStopsWithoutAWord()
    {
        const QString target = m_dir.filePath(u"stopped.bmp"_qs);
        Open([&] {
            Load(PictureFile(8, 8));
            // Set after the load, which would otherwise be stopped too. The stop is asked for at
            // the first call, before the save has got to its file.
            OKRightDlg->WatchWork
                = [](QProgressDialog &, const Progress &progress) { progress.AskStop(); };
            BoxAnswerer boxes;
            m_chosenFile = target;
            Click(OKRightDlg->SpeedButton2);
            QVERIFY(boxes.boxes.isEmpty());
            QVERIFY(OKRightDlg->isVisible());
            QVERIFY(OKRightDlg->SpeedButton2->isEnabled());
        });
    }

    // A stop pressed before the save got to the file keeps the old file byte for byte, without
    // a word; both ways of saving: a new file renamed over the old one, and in place (a file of
    // two links).
    void stoppedSaveKeepsTheFile_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("new file") << false;
        QTest::newRow("in place") << true;
    }

    void stoppedSaveKeepsTheFile()
    {
        QFETCH(bool, linked);
        const QString target = m_dir.filePath(u"kept.bmp"_qs);
        const QByteArray old = "older picture";
        // Something old has to be there first; its bytes differ from what a save would write, so a
        // partly written file can't pass.
        QVERIFY(WriteFile(target, old, linked));
        Open([&] {
            Load(PictureFile(64, 64));
            OKRightDlg->WatchWork
                = [](QProgressDialog &, const Progress &progress) { progress.AskStop(); };
            BoxAnswerer boxes;
            m_chosenFile = target;
            Click(OKRightDlg->SpeedButton2);
            QCOMPARE(boxes.boxes.size(), 0);
            QVERIFY(OKRightDlg->SpeedButton2->isEnabled());
        });
        // Read after the dialog has closed, when nothing can still be writing to it.
        QCOMPARE(ReadFile(target), old);
    }

    // A stop that comes when the save can no longer be stopped (its file renamed into place, or
    // the old file already being written over) leaves a finished save, and the box says so.
    void lateStopIsAFinishedSave_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("new file, stop at the end") << false;
        QTest::newRow("in place, stop after the first bytes") << true;
    }

    void lateStopIsAFinishedSave()
    {
        QFETCH(bool, linked);
        const QString target = m_dir.filePath(u"late.bmp"_qs);
        const QString reference = m_dir.filePath(u"reference.bmp"_qs);
        QVERIFY(WriteFile(target, "older picture", linked));
        // The BoxAnswerer lives only inside the closure, so its boxes are copied out for the
        // checks after the dialog has closed.
        QList<BoxAnswerer::Box> seen;
        Open([&] {
            Load(PictureFile(300, 200));
            // The same picture written directly and without a stop. Equal bytes show that the
            // stopped save is complete and not just reported so.
            WritePictureFile(reference, OKRightDlg->Image1->picture());
            OKRightDlg->WatchWork = [linked](QProgressDialog &, const Progress &progress) {
                // In place, anything above 0 means that the old file is already being overwritten.
                // With a new file the old one can still be kept until the rename, so the stop
                // waits for the full 1000.
                if (linked ? progress.Permille() > 0 : progress.Permille() == 1000)
                    progress.AskStop();
            };
            BoxAnswerer boxes;
            m_chosenFile = target;
            Click(OKRightDlg->SpeedButton2);
            seen = boxes.boxes;
        });
        QCOMPARE(ReadFile(target), ReadFile(reference));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].text,
                 u"Файл \"%1\" сохранён полностью: остановить сохранение было "
                 "уже нельзя."_qs.arg(target));
    }

    // A named pipe is refused at once, whether or not anything reads it: the dialog never waits.
    void saveToAPipeIsRefused()
    {
        const QString pipe = m_dir.filePath(u"pipe.bmp"_qs);
        // Opening a named pipe for writing normally blocks until a reader opens it, and there is
        // none here: a save that simply opened it would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
        QList<BoxAnswerer::Box> seen;
        Open([&] {
            Load(PictureFile(8, 8));
            BoxAnswerer boxes;
            m_chosenFile = pipe;
            Click(OKRightDlg->SpeedButton2);
            seen = boxes.boxes;
            // The refusal must leave the dialog usable, so the operator can choose another name.
            QVERIFY(OKRightDlg->SpeedButton2->isEnabled());
            QVERIFY(OKRightDlg->OKBtn->isEnabled());
        });
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].text,
                 u"Файл \"%1\": сохранить не удалось: это не обычный файл (канал или "
                 "сокет), в него нельзя записать"_qs.arg(pipe));
        ::unlink(QFile::encodeName(pipe).constData());
    }

    void enterOnCancelCancels()
    {
        // Enter has to go to the button with the focus, not to OK as the dialog's default. A wrong
        // choice would show in the result that Open returns.
        QCOMPARE(Open([&] {
                     QVERIFY(OKRightDlg->OKBtn->hasFocus());
                     QTest::keyClick(OKRightDlg, Qt::Key_Tab);
                     QVERIFY(OKRightDlg->CancelBtn->hasFocus());
                     QTest::keyClick(OKRightDlg->CancelBtn, Qt::Key_Return);
                 }),
                 int(QDialog::Rejected));
        // Nothing was loaded, and cancelling must not leave a picture behind either.
        QCOMPARE(WorkingBitmap.picture(), QImage());
        QCOMPARE(Open([&] { QTest::keyClick(OKRightDlg->OKBtn, Qt::Key_Return); }),
                 int(QDialog::Accepted));
    }

    // Tab goes between the two push buttons only.
    void tabVisitsOkAndCancel()
    {
        Open([&] {
            Load(PictureFile(4, 4));
            QList<QWidget *> visited;
            for (int i = 0; i < 4; ++i) {
                // Noted before each Tab, so four rounds show the way there and back: from Cancel
                // the focus returns to OK.
                visited << QApplication::focusWidget();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QCOMPARE(visited,
                     QList<QWidget *>({OKRightDlg->OKBtn, OKRightDlg->CancelBtn, OKRightDlg->OKBtn,
                                       OKRightDlg->CancelBtn}));
            // From the third entry on, these are the controls after OK and Cancel. They take no
            // focus at all, not even by a click, so Enter and Esc keep their meaning.
            for (QWidget *control : Controls().mid(2))
                QCOMPARE(control->focusPolicy(), Qt::NoFocus);
        });
    }

    void everyControlHasAnAccessibleName()
    {
        Open([&] {
            Load(PictureFile(4, 4));
            // The search goes down through all levels, so it also finds parts that Qt builds
            // inside its own widgets. Hidden widgets, separate windows and scroll bars are skipped
            // here, unnamed ones and those with Qt's internal names below.
            for (QWidget *control : OKRightDlg->findChildren<QWidget *>()) {
                if (!control->isVisibleTo(OKRightDlg) || control->isWindow()
                    || qobject_cast<QScrollBar *>(control))
                    continue;
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
                if (!accessible || control->objectName().isEmpty()
                    || control->objectName().startsWith(u"qt_"_qs))
                    continue;
                QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                         qPrintable(control->objectName()));
            }
            QCOMPARE(OKRightDlg->SpeedButton5->accessibleName(), u"краска канала"_qs);
            QCOMPARE(OKRightDlg->SpeedButton5->toolTip(), u"краска канала"_qs);
        });
    }

    void openDialogOffersBmpFirstThenEveryPicture()
    {
        const QStringList filters = OKRightDlg->OpenDialog1->nameFilters();
        QCOMPARE(filters.size(), 2);
        QCOMPARE(filters[0], u"точечный рисунок (*.bmp)"_qs);
        QVERIFY(filters[1].startsWith(u"все рисунки (*."_qs));
        QVERIFY(filters[1].endsWith(u")"_qs));
        // The formats offered may be more than these, so only three that must be there are looked
        // for.
        for (const char *suffix : {"*.bmp", "*.png", "*.jpg"})
            QVERIFY2(filters[1].contains(QLatin1String(suffix)), qPrintable(filters[1]));
        // BMP is preselected for opening, and it is the only format offered for saving.
        QCOMPARE(OKRightDlg->OpenDialog1->selectedNameFilter(), filters[0]);
        QCOMPARE(OKRightDlg->SaveDialog1->nameFilters(), QStringList(filters[0]));
    }
};

QTEST_MAIN(TestPictureWork)
#include "tst_ui_picture_work.moc"
