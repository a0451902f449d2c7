// Saves through the real file dialogs and the boxes they bring up, boxes that fit their screen and
// title, the file dialogs' typed names and folders, and the report's text area given very long
// text.
#include "FileDialog.h"
#include "Guard.h"
#include "MessageBox.h"
#include "Unit3.h"
#include "Unit4.h"
#include "failure.h"
#include "math1.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <new>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Takes the place of the main window for the dialog under test: no roller is in use, the fields
// are empty and messages are dropped. Only ShowReportDialog does something real, running the
// dialog modally.
struct FakeJobWindow : MainWindowView
{
    QString EditText(int) const override { return {}; }
    bool UseBoxChecked(int) const override { return false; }
    TColor PanelColor(int) const override { return 0; }
    void ShowMessageBox(const QString &) override { }
    void ShowReportDialog() override { OKBottomDlg->exec(); }
};

// Notes every message box that comes up while it lives, as it is on screen, and answers it.
class Boxes
{
public:
    // Everything is copied out of the message box while it is visible, because the box may be
    // destroyed as soon as it is answered and the tests look at these values afterwards.
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        qsizetype buttons;
        bool owned;
        Qt::WindowFlags flags;
        QRect frame;
        QRect okButton; // in screen coordinates
        QRect freeArea;
        Qt::Alignment alignment;
    };
    // In the order the boxes came up, so tests can match entries by index with the actions that
    // caused them.
    QList<Box> seen;

    Boxes()
    {
        // A modal box blocks the code that opened it but runs its own event loop, in which this
        // timer keeps firing. That lets a test call something that shows a box and simply carry on
        // after it.
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(window);
                if (!box || !box->isVisible())
                    continue;
                // Gives null for a box without buttons, which is then closed instead of clicked.
                QAbstractButton *ok = box->buttons().value(0);
                // This is the object name Qt itself gives to the label holding a message box's
                // text; its alignment cannot be read through QMessageBox.
                const auto *label = box->findChild<QLabel *>(u"qt_msgbox_label"_s);
                seen.append({box->windowTitle(), box->text(), box->icon(), box->buttons().size(),
                             box->parentWidget() != nullptr, box->windowFlags(),
                             box->frameGeometry(),
                             ok ? QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size()) : QRect(),
                             box->screen()->availableGeometry(),
                             label ? label->alignment() : Qt::Alignment()});
                // Answering comes after the record is taken. It also hides the box, so the next
                // tick does not note the same box twice.
                if (ok)
                    ok->click();
                else
                    box->close();
            }
        });
        timer.start(5);
    }

    QStringList texts() const
    {
        QStringList result;
        for (const Box &box : seen)
            result.append(box.text);
        return result;
    }

private:
    QTimer timer;
};

// An unreadable file gives a marker text rather than empty bytes, so a comparison can tell a
// missing file from an empty one.
QByteArray ReadAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A short write counts as failure. The file is closed when the function returns, so the bytes can
// be read back through another handle at once.
bool WriteBytes(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Differs from any report the tests write, so finding exactly these bytes after a failed save
// shows that the older file was left untouched.
const QByteArray OldBytes = "older report\r\n";

} // namespace

// Each test gets a new job, progress window and dialog from init, while the temporary folder and
// the list of mounts last for the whole run. Tests therefore use different file names or remove
// what they are about to create.
class TestSaves : public QObject
{
    Q_OBJECT

private:
    FakeJobWindow job;
    // These two own the windows; the globals Form4 and OKBottomDlg only point at them and are
    // cleared in cleanup.
    std::unique_ptr<TForm4> progress;
    std::unique_ptr<TOKBottomDlg> dialog;
    QTemporaryDir dir;
    QStringList mounts;

    void OpenDialog()
    {
        // Shown with show() rather than exec(), so the test keeps control and can drive the dialog
        // step by step.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Presses "сохранить" and gives the save dialog the name, as a person would type it.
    void SaveThroughDialog(const QString &fileName)
    {
        // The timer has to be running before the button is pressed: the click does not return
        // until the file dialog is closed, so the name can only be given from inside that dialog's
        // event loop.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto *fileDialog = dialog->findChild<QFileDialog *>(u"SaveDialog1"_s);
            if (!fileDialog || QApplication::activeModalWidget() != fileDialog)
                return;
            // Stopped before accepting, since accepting can run further event loops in which
            // another tick would accept the dialog a second time.
            poll.stop();
            fileDialog->selectFile(fileName);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs, with its checks of the name.
            static_cast<QDialog *>(fileDialog)->accept();
        });
        poll.start(5);
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
    }

    // Mounts a 16 KB memory file system on a folder inside the temporary one and returns its path,
    // or an empty string if mounting is refused, as it is without root rights. Successful mounts
    // are remembered for cleanupTestCase.
    QString Mount(const QString &name)
    {
        const QString point = dir.filePath(name);
        QDir().mkpath(point);
        if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, "size=16k") != 0)
            return {};
        mounts.append(point);
        return point;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void cleanupTestCase()
    {
        // The mounts must go before the temporary folder is deleted, which happens later, when the
        // test object is destroyed. MNT_DETACH takes a mount away even if something still has it
        // open.
        for (const QString &point : std::as_const(mounts))
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }

    void init()
    {
        CreateJob();
        // Set by hand, as no main window works them out here. Together they stand for 3 / 0.015 =
        // 200 images.
        MaterialArea = 3;
        CellArea = 0.015;
        progress = std::make_unique<TForm4>();
        // The globals are set as soon as each window exists, because other code reaches the
        // windows through them.
        Form4 = progress.get();
        dialog = std::make_unique<TOKBottomDlg>();
        OKBottomDlg = dialog.get();
        dialog->JobWindow = &job;
    }

    void cleanup()
    {
        // Torn down in the reverse order of init: the dialog first, then the progress window, then
        // the job. Clearing the globals keeps them from pointing at deleted windows.
        dialog.reset();
        OKBottomDlg = nullptr;
        progress.reset();
        Form4 = nullptr;
        DestroyJob();
    }

    // The situation is a key that failedReportSaves turns into a target path and whatever must
    // exist there beforehand; the reason is the tail of the expected message.
    void failedReportSaves_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("reason"); // empty: saved
        QTest::newRow("disk full")
            << u"disk full"_s << u"сохранить не удалось: на диске нет свободного места"_s;
        QTest::newRow("250-byte name saved twice") << u"long name"_s << QString();
        QTest::newRow("missing folder")
            << u"missing folder"_s
            << u"сохранить не удалось: папка, в которой он должен быть, не существует"_s;
        QTest::newRow("folder of the system")
            << u"/proc"_s << u"сохранить не удалось: в этой папке нельзя создавать файлы"_s;
        // Typed without a suffix: an existing name is taken as it is.
        QTest::newRow("device that is always full")
            << u"/dev/full"_s << u"сохранить не удалось: на диске нет свободного места"_s;
        // The link stays; the file it names is made.
        QTest::newRow("link to a file not made yet") << u"link"_s << QString();
        // Refused at once: the window never waits for a reader.
        QTest::newRow("named pipe without a reader")
            << u"pipe"_s
            << u"сохранить не удалось: это не обычный файл (канал или сокет), в него нельзя "
               "записать"_s;
    }

    // The box names the file once, says that saving failed and why; the older file is kept.
    void failedReportSaves()
    {
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        OpenDialog();
        // A report longer than the small disk below.
        for (int i = 0; i < 600; ++i)
            dialog->AppendLine(u"строка отчета номер %1 ----------------"_s.arg(i));
        QString target = dir.filePath(u"report.txt"_s);
        // Says whether an ordinary older file stands at the target and has to survive. It is false
        // for the pipe and /dev/full also because reading them would not end: the pipe has no
        // writer and the device gives zero bytes without limit.
        bool keepsOld = true;
        if (situation == u"disk full") {
            // In windows-1251 a Cyrillic letter takes one byte, so 600 lines of about 40 bytes
            // make some 24 KB, too much for the 16 KB disk. The few bytes of the older report do
            // fit.
            const QString disk = Mount(u"disk"_s);
            if (disk.isEmpty())
                QSKIP("no tmpfs can be mounted here (needs root)");
            target = disk + u"/report.txt"_s;
        } else if (situation == u"long name") {
            // The letter takes two bytes in UTF-8, so the name is 123 * 2 + 4 = 250 bytes, close
            // to the usual Linux limit of 255. A temporary name made by adding more than five
            // bytes to it would be refused. The first save creates the file, and the one below has
            // to replace it.
            target = dir.filePath(QString(123, QChar(0x0436)) + u".txt"_s);
            SaveThroughDialog(target);
        } else if (situation == u"missing folder") {
            target = dir.filePath(u"missing/report.txt"_s);
            keepsOld = false;
        } else if (situation == u"/dev/full") {
            target = u"/dev/full"_s;
            keepsOld = false;
        } else if (situation == u"link") {
            target = dir.filePath(u"link.txt"_s);
            QFile::remove(target);
            // The link's target is relative, so it is looked up in the link's own folder. Nothing
            // exists there until the save makes it.
            QVERIFY(QFile::link(u"made-through-link.txt"_s, target));
            keepsOld = false;
        } else if (situation == u"/proc") {
            target = u"/proc/report.txt"_s;
            keepsOld = false;
        } else if (situation == u"pipe") {
            target = dir.filePath(u"pipe.txt"_s);
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0666), 0);
            keepsOld = false;
        }
        // Written only once the target is known, so that for the full disk the older report lies
        // on that disk. The long name already has its older file from the first save.
        if (keepsOld && situation != u"long name")
            QVERIFY(WriteBytes(target, OldBytes));
        const QByteArray old = keepsOld ? ReadAll(target) : QByteArray();

        // Created just before the save being tested, so the list holds only the boxes of that
        // save.
        Boxes boxes;
        SaveThroughDialog(target);

        if (reason.isEmpty()) {
            QCOMPARE(boxes.texts(), QStringList());
            // The expected file is built from the lines as displayed, so a line wrapped on screen
            // is also broken in the file. Each one ends with CR LF, the last included.
            QStringEncoder encoder("windows-1251");
            QByteArray expected;
            for (const QString &line : dialog->DisplayedLines())
                expected += QByteArray(encoder.encode(line)) + "\r\n";
            QCOMPARE(ReadAll(target), expected);
            // Reading through the link gave the right bytes, and the link itself must still be
            // there: the save wrote to the file it names instead of replacing it.
            if (situation == u"link")
                QVERIFY(QFileInfo(target).isSymLink());
        } else {
            // Comparing the whole list also checks that there was exactly one box.
            QCOMPARE(
                boxes.texts(),
                QStringList {u"Файл \"%1\": %2"_s.arg(QDir::toNativeSeparators(target), reason)});
            QCOMPARE(boxes.seen[0].title, u"Расход краски"_s);
            if (keepsOld)
                QCOMPARE(ReadAll(target), old);
        }
        // Saving, whether it worked or not, leaves the report open, so the user can try another
        // name.
        QVERIFY(dialog->isVisible());
    }

    // A 5000-character path: shortened in the middle, shown once, the box and its OK button on
    // the screen, the reason whole.
    void longPathFitsTheScreen()
    {
        QString path = u"/"_s;
        // Each folder name carries the path length so far: 1 for the first, then 26, and so on. No
        // two are alike, so finding the first one once proves that the path is not shown twice.
        while (path.size() < 5000)
            path += u"папка с длинным именем %1/"_s.arg(path.size());
        path += u"отчет.txt"_s;
        const QString text
            = u"Файл \"%1\": сохранить не удалось: на диске нет свободного места"_s.arg(path);

        // A fixed screen size keeps this part independent of the machine the test runs on.
        const QRect screen(0, 0, 1024, 768);
        const QString fitted = FittedMessageBox::FitText(text, QApplication::font(), screen);
        QVERIFY(fitted.endsWith(u"\": сохранить не удалось: на диске нет свободного места"_s));
        QVERIFY(fitted.startsWith(u"Файл \"/папка с длинным именем 1/"_s));
        QCOMPARE(fitted.count(u"папка с длинным именем 1/"_s), 1);
        // One ellipsis, with the start of the path and the full reason around it, means that a
        // single piece was taken out of the middle.
        QCOMPARE(fitted.count(u'…'), 1);
        const QFontMetrics metrics(QApplication::font());
        // Measures the text wrapped at 560 pixels; the huge height only keeps the rectangle from
        // limiting the result. The text must stay below 768 / 2 = 384 pixels, which leaves room
        // for the button and the frame.
        QVERIFY(metrics.boundingRect(QRect(0, 0, 560, 1 << 20), Qt::TextWordWrap, fitted).height()
                < screen.height() / 2);

        Boxes boxes;
        // The second half goes the real way: the exception becomes a message box, which is
        // measured against the free area of the actual screen.
        RunGuarded([&] { throw FileError(path, u"сохранить не удалось: нет места"_s); });
        QCOMPARE(boxes.seen.size(), 1);
        const Boxes::Box &box = boxes.seen[0];
        // On failure the message prints the width and height of the box, then of the free area.
        QVERIFY2(box.freeArea.contains(box.frame),
                 qPrintable(u"%1 %2 %3 %4"_s.arg(box.frame.width())
                                .arg(box.frame.height())
                                .arg(box.freeArea.width())
                                .arg(box.freeArea.height())));
        QVERIFY(box.freeArea.contains(box.okButton));
        QCOMPARE(box.text.count(u"папка с длинным именем 1/"_s), 1);
    }

    // A text far taller than the screen is cut, never the box.
    void longTextIsCut()
    {
        // 3000 words of six characters, spaces included, give 18000 characters with no file path
        // to shorten, so the cut comes at the end and the text finishes with the ellipsis.
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += u"слово "_s;
        const QRect screen(0, 0, 1024, 768);
        const QString fitted = FittedMessageBox::FitText(text, QApplication::font(), screen);
        QVERIFY(fitted.endsWith(u'…'));
        const QFontMetrics metrics(QApplication::font());
        QVERIFY(metrics.boundingRect(QRect(0, 0, 560, 1 << 20), Qt::TextWordWrap, fitted).height()
                <= screen.height());
    }

    // The "ошибка" box: no owner, one OK, no icon, no minimise or maximise button, wide enough
    // for its title, text centred.
    void ownerlessBox()
    {
        Boxes boxes;
        ShowOwnerlessMessage(u"ошибка"_s, u"ВВЕДИТЕ РАСХОД КРАСКИ!"_s);
        QCOMPARE(boxes.seen.size(), 1);
        const Boxes::Box &box = boxes.seen[0];
        QCOMPARE(box.title, u"ошибка"_s);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, 1);
        QVERIFY(!box.owned);
        QVERIFY(!(box.flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(box.flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(box.flags & Qt::WindowCloseButtonHint);
        QVERIFY(box.alignment & Qt::AlignHCenter);
        // The title bar's font is not available to the test, so 11-point bold is used as the
        // measure, with 100 pixels to spare beside the title.
        QFont bold = QApplication::font();
        bold.setBold(true);
        bold.setPointSizeF(11);
        QVERIFY(box.frame.width() >= QFontMetrics(bold).horizontalAdvance(u"ошибка"_s) + 100);
    }

    // Five exceptions but only four boxes: Stopped ends the action without a message. The thrown
    // int is no std::exception and gets the general text, while the out-of-range error adds its
    // own description in brackets. That description depends on the standard library, so only the
    // beginning is compared.
    void lastResortBoxIsNamedAfterTheProgram()
    {
        Boxes boxes;
        RunGuarded([] { throw DivisionByZero(); });
        RunGuarded([] { throw 1; });
        RunGuarded([] { throw std::bad_alloc(); });
        RunGuarded([] { std::vector<int>().at(1); });
        RunGuarded([] { throw Stopped(); });
        QCOMPARE(boxes.seen.size(), 4);
        for (const Boxes::Box &box : boxes.seen)
            QCOMPARE(box.title, u"Расход краски"_s);
        QCOMPARE(boxes.seen[0].text, u"Деление на ноль"_s);
        QCOMPARE(boxes.seen[1].text, u"Непредвиденная ошибка"_s);
        QCOMPARE(boxes.seen[2].text, u"Не хватает памяти: действие не выполнено"_s);
        QVERIFY(boxes.seen[3].text.startsWith(u"Непредвиденная ошибка ("_s));
    }

    // The default suffix is added only to a typed name that has none and does not exist.
    void typedNameWithoutSuffix_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        const QStringList bare {u"layer_noext"_s};
        const QStringList both {u"layer_noext"_s, u"layer_noext.bmp"_s};
        // Each situation runs for both opening and saving, ten rows in all, because the rule for
        // the suffix is the same in both.
        for (const bool open : {true, false}) {
            const auto row = [&](const char *situation, const QStringList &files,
                                 const QString &typed, const QString &chosen) {
                QTest::addRow("%s, %s", open ? "open" : "save", situation)
                    << open << files << typed << chosen;
            };
            row("only the name exists", bare, u"layer_noext"_s, u"layer_noext"_s);
            row("both exist", both, u"layer_noext"_s, u"layer_noext"_s);
            row("neither exists", {}, u"layer_noext"_s, u"layer_noext.bmp"_s);
            row("typed with the suffix, the name exists", bare, u"layer_noext.bmp"_s,
                u"layer_noext.bmp"_s);
            row("a device", {}, u"/dev/full"_s, u"/dev/full"_s);
        }
    }

    void typedNameWithoutSuffix()
    {
        QFETCH(bool, open);
        QFETCH(QStringList, files);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QTemporaryDir folder;
        for (const QString &file : files)
            QVERIFY(WriteBytes(folder.filePath(file), "BM"));
        // Made without a parent, so the unique_ptr is its only owner.
        std::unique_ptr<QFileDialog> fileDialog(
            MakeFileDialog(nullptr, open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave,
                           u"bmp"_s, u"точечный рисунок (*.bmp)"_s));
        QString selected;
        // Typed as a person types: the list meanwhile selects a file the name begins.
        QTimer::singleShot(0, fileDialog.get(), [&] {
            // This runs inside exec(), when the dialog is already up, so the folder set here
            // replaces the one the dialog opened in.
            fileDialog->setDirectory(folder.path());
            // The name of the input field in Qt's own file dialog, so the test relies on that
            // dialog and not on one of the desktop's.
            auto *edit = fileDialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            QApplication::setActiveWindow(fileDialog.get());
            edit->setFocus();
            edit->clear();
            QTest::keyClicks(edit, typed);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        // If the dialog is rejected, selected stays empty and the comparison below fails.
        if (fileDialog->exec() == QDialog::Accepted)
            selected = fileDialog->selectedFiles().value(0);
        // The device row expects an absolute path as it stands; the other names are expected
        // inside the temporary folder.
        QCOMPARE(selected, chosen.startsWith(u'/') ? chosen : folder.filePath(chosen));
        // The next showing appends the suffix again.
        QTRY_COMPARE(fileDialog->defaultSuffix(), u"bmp"_s);
    }

    // Every file dialog opens in the folder of the file last chosen in any of them.
    void dialogsOpenInTheLastFolder()
    {
        QTemporaryDir first;
        std::unique_ptr<QFileDialog> open(MakeFileDialog(nullptr, QFileDialog::AcceptOpen, u"bmp"_s,
                                                         u"точечный рисунок (*.bmp)"_s));
        // The save dialog is made before any file is chosen in the other one, so it can pass only
        // if the last folder is looked up when a dialog is shown, not when it is made.
        std::unique_ptr<QFileDialog> save(
            MakeFileDialog(nullptr, QFileDialog::AcceptSave, u"txt"_s, u"текстовый файл (*txt)"_s));
        QVERIFY(WriteBytes(first.filePath(u"layer.bmp"_s), "BM"));
        QTimer::singleShot(0, open.get(), [&] {
            open->setDirectory(first.path());
            open->selectFile(u"layer.bmp"_s);
            static_cast<QDialog *>(open.get())->accept();
        });
        QCOMPARE(open->exec(), int(QDialog::Accepted));
        QCOMPARE(LastFileDialogFolder(), first.path());

        QString shownIn;
        // The folder is read once exec() is running, after the dialog has had its chance to change
        // it. Rejecting then lets exec() return.
        QTimer::singleShot(0, save.get(), [&] {
            shownIn = save->directory().absolutePath();
            save->reject();
        });
        save->exec();
        QCOMPARE(shownIn, first.path());
    }

    // Qt's Russian translation lacks a folder's type; the dialog's list shows it in Russian.
    void folderTypeIsRussian()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(u"подпапка"_s));
        std::unique_ptr<QFileDialog> open(MakeFileDialog(nullptr, QFileDialog::AcceptOpen, u"bmp"_s,
                                                         u"точечный рисунок (*.bmp)"_s));
        open->setDirectory(folder.path());
        open->show();
        auto *model = open->findChild<QFileSystemModel *>();
        QVERIFY(model);
        const QString sub = folder.filePath(u"подпапка"_s);
        // The model reads folders in the background, so the type may not be there at once and the
        // check is repeated until it is or time runs out.
        QTRY_COMPARE(model->type(model->index(sub)), u"Папка"_s);
        open->reject();
    }

    void memoRefusesWhatItCannotShowInTime_data()
    {
        // The paste goes into the line "abc", so its three characters count too.
        // MaxParagraphLength characters are three too many, while MaxParagraphLength - 3 fill the
        // line exactly.
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("refusal");
        // Digits grouped by no-break spaces.
        const QLocale russian(QLocale::Russian);
        QTest::newRow("one line too long")
            << QString(TMemo::MaxParagraphLength, u'a')
            << u"Строка длиннее %1 символов (без перевода строки) не помещается в окно "
               "отчета: вставка отменена, текст остался прежним."_s.arg(russian.toString(100'000));
        // Each line has 999 characters, far below the limit for one line, so only the total can be
        // refused: 1000 * 10000 is already 10000000, and the four characters in the area go past
        // it.
        QTest::newRow("text too long")
            << (QString(999, u'a') + u'\n').repeated(10'000)
            << u"Текст отчета длиннее %1 символов не помещается в окно: вставка отменена, текст "
               "остался прежним."_s.arg(russian.toString(10'000'000));
        QTest::newRow("longest line") << QString(TMemo::MaxParagraphLength - 3, u'a') << QString();
    }

    void memoRefusesWhatItCannotShowInTime()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, refusal);
        OpenDialog();
        const QString before = u"abc\n"_s;
        dialog->Memo1->setPlainText(before);
        QTextCursor cursor = dialog->Memo1->textCursor();
        // Between "b" and "c", so the pasted text joins the characters on both sides into one
        // line.
        cursor.setPosition(2);
        dialog->Memo1->setTextCursor(cursor);
        QGuiApplication::clipboard()->setText(pasted);
        Boxes boxes;
        dialog->Memo1->paste();
        QApplication::processEvents();
        if (refusal.isEmpty()) {
            QCOMPARE(boxes.texts(), QStringList());
            // An accepted paste is complete: nothing of it is cut off to make it fit.
            QCOMPARE(dialog->Memo1->toPlainText().size(), before.size() + pasted.size());
            // One more key would make the line too long.
            QTest::keyClick(dialog->Memo1, Qt::Key_B);
            QCOMPARE(boxes.texts().size(), 1);
            QVERIFY(boxes.texts()[0].contains(u"ввод отменён"_s));
        } else {
            QCOMPARE(boxes.texts(), QStringList {refusal});
            QCOMPARE(dialog->Memo1->toPlainText(), before);
        }
    }

    // A word longer than a line is broken anywhere, as always; one too long to be looked for
    // word-wise makes the area break every line anywhere until it is gone.
    void longWordWrapsAnywhere()
    {
        OpenDialog();
        const QString ordinary = u"общая площадь материала - 3 м2 и ещё несколько слов, чтобы "
                                 "строка переносилась по словам"_s;
        dialog->Memo1->setPlainText(ordinary);
        QApplication::processEvents();
        QCOMPARE(dialog->Memo1->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QStringList ordinaryLines = dialog->DisplayedLines();
        // The ordinary text must really wrap, otherwise comparing its lines at the end would say
        // nothing about where they break.
        QVERIFY(ordinaryLines.size() > 1);

        // One character over the limit, the shortest word that makes the area change its wrapping.
        const QString word(TMemo::LongestWholeWord + 1, u'ж');
        QGuiApplication::clipboard()->setText(word);
        QTextCursor cursor = dialog->Memo1->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(u"\n"_s);
        // textCursor() returns a copy, so the moved cursor has to be handed back for the paste to
        // land on the new line.
        dialog->Memo1->setTextCursor(cursor);
        dialog->Memo1->paste();
        QCOMPARE(dialog->Memo1->wordWrapMode(), QTextOption::WrapAnywhere);
        // The lines after the ordinary ones, joined again, must give the word exactly: breaking it
        // loses and adds no character.
        QCOMPARE(dialog->DisplayedLines().mid(ordinaryLines.size()).join(QString()), word);

        // Gone again: words are kept whole once more.
        cursor.movePosition(QTextCursor::End);
        // Selects from the end back to the start of the last paragraph, so only the long word is
        // removed.
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // Wrapping anywhere starts during the paste, but the return to whole words may come a
        // little later, so this check waits for it.
        QTRY_COMPARE(dialog->Memo1->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        QCOMPARE(dialog->DisplayedLines(), ordinaryLines);
    }
};

QTEST_MAIN(TestSaves)
#include "tst_ui_saves.moc"
