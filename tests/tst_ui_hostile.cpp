// Hostile input through the real windows: what the operator types or pastes into the fields,
// the pictures loaded through the picture dialog, the names a report is saved under, and every
// failure the program names. Each ends in its box (or in none), nothing is lost, and the program
// goes on: the main window still takes typing and clicks and a following report is whole.
#include "FormsTesting.h"
#include "HelpViewer.h"
#include "ImageControl.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "bmpbytes.h"
#include "math1.h"
#include "testfiles.h"

#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QToolButton>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

QLineEdit *Edit(int number)
{
    return Find<QLineEdit>(u"Edit%1"_s.arg(number).toLatin1().constData());
}

void Click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Replaces a field's text as a paste does, through the clipboard and Ctrl+V, so that characters
// no key gives (NUL, tab, line break) and a megabyte of text arrive as they would.
void Paste(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// Replaces a field's text key by key.
void Retype(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

QByteArray FileBytes(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Half cyan, half white: the worked example's layer.
QByteArray CyanLayer()
{
    return bmp::TrueColor(
        2, 1, 24, [](int x, int) { return x == 0 ? qRgb(0, 255, 255) : qRgb(255, 255, 255); });
}

const QString CyanLine = u"      CYAN - 2,76 мл,  (1,5) м2"_s;

// What the report dialog showed, if it came up.
struct ReportSeen
{
    int shown = 0;
    QStringList lines;
};

// Presses "отчет"; once the report dialog waits for the user, notes its text, runs `inside`
// and closes it with OK. Boxes on the way are the caller's BoxAnswerer's.
ReportSeen PressReport(const std::function<void()> &inside = {})
{
    ReportSeen seen;
    const ModalWaiter waiter(OKBottomDlg, [&seen, &inside] {
        ++seen.shown;
        seen.lines = OKBottomDlg->DisplayedLines();
        if (inside)
            inside();
        Click(OKBottomDlg->OKBtn);
    });
    Click(Find<QPushButton>("Button7"));
    QTest::qWait(20);
    return seen;
}

// Presses a roller's picture button; `inside` works in the picture dialog, which is then closed
// with OK unless `inside` closed it.
void InPictureDialog(const std::function<void()> &inside, int roller = 1)
{
    const ModalWaiter waiter(OKRightDlg, [&inside] {
        inside();
        if (OKRightDlg->isVisible())
            Click(OKRightDlg->OKBtn);
    });
    Click(Find<QPushButton>(u"Button%1"_s.arg(roller).toLatin1().constData()));
}

// Presses "отчет" where no report dialog is expected.
void PressReportButton()
{
    Click(Find<QPushButton>("Button7"));
    QTest::qWait(20);
}

void LoadInDialog(const QString &fileName)
{
    OKRightDlg->RunFileDialog = [fileName](QFileDialog &) { return fileName; };
    Click(OKRightDlg->SpeedButton1);
}

bool HasNoInfinityOrNaN(const QString &text)
{
    const QString lower = text.toLower();
    return !lower.contains(u"inf"_s) && !lower.contains(u"nan"_s);
}

using Action = std::function<void()>;

// What a line edit holds at most; a longer paste is cut there.
constexpr int MaxFieldLength = 32767;

// A setting of the job's fields: field number and the text pasted into it.
using FieldTexts = QList<QPair<int, QString>>;

} // namespace

Q_DECLARE_METATYPE(Action)

class TestHostileInput : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // The worked example through the windows: 3 m2 of material, 10 x 15 cm images, roller 1 in
    // use, cyan, "Velmar 1" at 1,84 ml/m2, its layer loaded through the picture dialog.
    void SetUpWorkedExample()
    {
        Retype(Edit(3), u"3"_s);
        Click(Find<QCheckBox>("CheckBox1"));
        Find<QComboBox>("ComboBox1")->setCurrentIndex(0);
        Click(Find<QWidget>("Panel1"));
        Click(Find<QWidget>("Panel8"));
        const QString layer = WriteFile(m_dir.filePath(u"cyan.bmp"_s), CyanLayer());
        InPictureDialog([&] { LoadInDialog(layer); });
        QCOMPARE(RollerSlots[0].HasPicture, 1);
    }

    // The program goes on: the main window takes typing and clicks, and with the fields made
    // sound again a report is whole and brings up no box.
    void ExpectTheProgramGoesOn()
    {
        QVERIFY(Form1->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        Retype(Edit(3), u"3"_s);
        QCOMPARE(Form1->EditText(3), u"3"_s);
        Retype(Edit(11), u"10"_s);
        Retype(Edit(10), u"15"_s);
        Retype(Edit(12), u"0"_s);
        Retype(Edit(13), u"0"_s);
        Retype(Edit(4), u"1,84"_s);
        // A click on the last roller's use box still ticks it; a second click takes it back.
        Click(Find<QCheckBox>("CheckBox6"));
        QVERIFY(Find<QCheckBox>("CheckBox6")->isChecked());
        Click(Find<QCheckBox>("CheckBox6"));

        BoxAnswerer boxes;
        const ReportSeen report = PressReport();
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(report.shown, 1);
        QCOMPARE(report.lines.value(2), u"общая площадь материала - 3 м2"_s);
        QCOMPARE(report.lines.value(3), u"всего разместиться       - 200 изображений"_s);
        QCOMPARE(report.lines.value(6), CyanLine);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        SetUpApplication();
    }

    void init()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        QVERIFY(OpenFreshForms());
    }

    void cleanup()
    {
        CloseForms();
        SetHelpDirectory({});
        QLocale::setDefault(QLocale::c());
    }

    void fields_data()
    {
        QTest::addColumn<FieldTexts>("fields");
        QTest::addColumn<QString>("area"); // Edit3 once the fields are pasted
        QTest::addColumn<QString>("box"); // the box the report press brings up; empty: none
        QTest::addColumn<QStringList>("report"); // lines 2 and 3 of the report, if it has them

        const QString megabyte = u"9"_s.repeated(1 << 20);
        const QStringList workedReport = {u"общая площадь материала - 3 м2"_s,
                                          u"всего разместиться       - 200 изображений"_s};
        const QStringList oneSquareMetre = {u"общая площадь материала - 1 м2"_s,
                                            u"всего разместиться       - 66,6667 изображений"_s};

        // The area follows density and mass only while it fits; the report then takes 1 m2.
        QTest::newRow("area of 1E308 / 1E-308")
            << FieldTexts {{3, {}}, {1, u"1E-305"_s}, {2, u"1E308"_s}} << QString() << QString()
            << oneSquareMetre;
        QTest::newRow("density and mass 1E308")
            << FieldTexts {{3, {}}, {1, u"1E308"_s}, {2, u"1E308"_s}} << u"1000"_s << QString()
            << QStringList {u"общая площадь материала - 1000 м2"_s,
                            u"всего разместиться       - 66666,7 изображений"_s};
        QTest::newRow("area 1E308: the image count overflows")
            << FieldTexts {{3, u"1E308"_s}} << u"1E308"_s << u"Переполнение"_s << QStringList();
        QTest::newRow("width and height 1E308: the cell overflows")
            << FieldTexts {{11, u"1E308"_s}, {10, u"1E308"_s}} << u"3"_s << u"Переполнение"_s
            << QStringList();
        QTest::newRow("rate 1,7E308: the ink overflows")
            << FieldTexts {{4, u"1,7E308"_s}} << u"3"_s << u"Переполнение"_s << QStringList();
        // Tiny values: a denormal cell makes the image count overflow; tiny densities too.
        QTest::newRow("width 1E-320")
            << FieldTexts {{11, u"1E-320"_s}} << u"3"_s << u"Переполнение"_s << QStringList();
        QTest::newRow("density 1E-320") << FieldTexts {{3, {}}, {1, u"1E-320"_s}, {2, u"1"_s}}
                                        << QString() << QString() << oneSquareMetre;
        QTest::newRow("area 1E-320")
            << FieldTexts {{3, u"1E-320"_s}} << u"1E-320"_s << QString()
            << QStringList {u"общая площадь материала - 9,99989E-321 м2"_s,
                            u"всего разместиться       - 6,66658E-319 изображений"_s};
        QTest::newRow("width below the smallest denormal: 0")
            << FieldTexts {{11, u"1E-400"_s}} << u"3"_s << u"Деление на ноль"_s << QStringList();
        // Minus zero reads as zero and is never shown with its sign.
        QTest::newRow("mass -0") << FieldTexts {{1, u"100"_s}, {2, u"-0"_s}} << u"0"_s << QString()
                                 << QStringList {u"общая площадь материала - 0 м2"_s,
                                                 u"всего разместиться       - 0 изображений"_s};
        QTest::newRow("width -0") << FieldTexts {{11, u"-0"_s}} << u"3"_s << u"Деление на ноль"_s
                                  << QStringList();
        // A megabyte pasted: the field keeps what it can hold, which still does not read.
        QTest::newRow("megabyte of digits as width")
            << FieldTexts {{11, megabyte}} << u"3"_s << u"ВВЕДИТЕ ШИРИНУ!"_s << QStringList();
        QTest::newRow("megabyte of text as density")
            << FieldTexts {{1, u"1x"_s.repeated(1 << 19)}, {2, u"5"_s}} << u"3"_s << QString()
            << workedReport;
        QTest::newRow("megabyte of digits as area")
            << FieldTexts {{3, megabyte}} << megabyte.left(MaxFieldLength) << QString()
            << oneSquareMetre;
        // Control characters pasted in: not a number.
        QTest::newRow("tab in the width")
            << FieldTexts {{11, u"10\t"_s}} << u"3"_s << u"ВВЕДИТЕ ШИРИНУ!"_s << QStringList();
        QTest::newRow("NUL in the height")
            << FieldTexts {{10, u"15\0"_s}} << u"3"_s << u"ВВЕДИТЕ ВЫСОТУ!"_s << QStringList();
        QTest::newRow("line break in the rate") << FieldTexts {{4, u"1,84\n5"_s}} << u"3"_s
                                                << u"ВВЕДИТЕ РАСХОД КРАСКИ!"_s << QStringList();
        QTest::newRow("tab in a gap: no gap")
            << FieldTexts {{13, u"\t"_s}} << u"3"_s << QString() << workedReport;
    }

    void fields()
    {
        QFETCH(FieldTexts, fields);
        QFETCH(QString, area);
        QFETCH(QString, box);
        QFETCH(QStringList, report);
        SetUpWorkedExample();
        for (const auto &[number, text] : fields)
            Paste(Edit(number), text);
        QCOMPARE(Form1->EditText(3), area);
        for (int number = 1; number <= 13; ++number)
            QVERIFY(HasNoInfinityOrNaN(Form1->EditText(number)));

        BoxAnswerer boxes;
        const ReportSeen seen = PressReport();
        QCOMPARE(boxes.boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QVERIFY2(boxes.boxes[0].text.contains(box), qPrintable(boxes.boxes[0].text));
        if (report.isEmpty()) {
            // A failed report opens empty, if it opens at all.
            QCOMPARE(seen.lines, QStringList());
        } else {
            QCOMPARE(seen.shown, 1);
            QCOMPARE(seen.lines.mid(2, 2), report);
            QVERIFY(HasNoInfinityOrNaN(seen.lines.join(u'\n')));
            QVERIFY(!seen.lines.join(u'\n').contains(u"-0 "_s));
        }
        ExpectTheProgramGoesOn();
    }

    void pictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason"); // part of the box's text, after the file's name
        const QByteArray whole = bmp::TrueColor(3, 2, 24, [](int, int) { return qRgb(0, 0, 0); });
        QByteArray huge = whole; // 65536 x 32768 pixels, 2^31, in 24 bits
        qToLittleEndian<qint32>(65536, huge.data() + 18);
        qToLittleEndian<qint32>(32768, huge.data() + 22);
        QByteArray zeroWidth = whole;
        qToLittleEndian<qint32>(0, zeroWidth.data() + 18);
        QByteArray zeroHeight = whole;
        qToLittleEndian<qint32>(0, zeroHeight.data() + 22);
        QByteArray negativeWidth = whole;
        qToLittleEndian<qint32>(-3, negativeWidth.data() + 18);

        const QString bmpName = u"bad.bmp"_s;
        const QString cut = u"файл обрезан"_s;
        QTest::newRow("truncated") << whole.left(whole.size() - 3) << bmpName << cut;
        QTest::newRow("zero width") << zeroWidth << bmpName << QString();
        QTest::newRow("zero height") << zeroHeight << bmpName << QString();
        QTest::newRow("negative width") << negativeWidth << bmpName << QString();
        QTest::newRow("2^31 pixels claimed") << huge << bmpName << QString();
        QTest::newRow("a report, not a picture")
            << QByteArray("ОТЧЕТ\r\n") << bmpName << u"не поддерживается"_s;
        QTest::newRow("empty file") << QByteArray() << bmpName << QString();

        // A copy interrupted halfway: Qt's readers would give a picture filled out by guess.
        QImage layer(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < layer.height(); ++y) {
            for (int x = 0; x < layer.width(); ++x)
                layer.setPixel(x, y, qRgb(x * 4, 255 - y * 5, (x * y) % 256));
        }
        for (const char *format : {"jpg", "png"}) {
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(layer.save(&buffer, format));
            QTest::addRow("%s cut in half", format)
                << encoded.left(encoded.size() / 2) << u"layer."_s + QLatin1String(format) << cut;
        }
    }

    // A picture that does not load brings up a box naming the file; the dialog keeps showing
    // the picture loaded before, OK gives the roller that one, and the report measures it.
    void pictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        SetUpWorkedExample();
        const QImage before = RollerSlots[0].Picture.picture();
        const QString bad = WriteFile(m_dir.filePath(name), bytes);

        BoxAnswerer boxes;
        InPictureDialog([&] {
            QCOMPARE(OKRightDlg->Image1->picture(), before);
            LoadInDialog(bad);
            QCOMPARE(OKRightDlg->Image1->picture(), before);
            QCOMPARE(OKRightDlg->Image1->size(), before.size());
            QVERIFY(OKRightDlg->SpeedButton2->isEnabled());
        });
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes[0].text.contains(QDir::toNativeSeparators(bad)),
                 qPrintable(boxes.boxes[0].text));
        QVERIFY2(boxes.boxes[0].text.contains(reason), qPrintable(boxes.boxes[0].text));
        QCOMPARE(RollerSlots[0].Picture.picture(), before);
        ExpectTheProgramGoesOn();
    }

    void reportSaves_data()
    {
        QTest::addColumn<QString>("name"); // relative to a fresh directory holding old.txt
        QTest::addColumn<QString>("typed"); // typed at the end of the report
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing directory")
            << u"missing/report.txt"_s << QString() << u"не существует"_s;
        QTest::newRow("read-only directory")
            << u"locked/new.txt"_s << QString() << u"нет прав на создание файлов в этой папке"_s;
        QTest::newRow("directory refusing files")
            << u"/proc/report.txt"_s << QString() << u"в этой папке нельзя создавать файлы"_s;
        QTest::newRow("onto a directory's name")
            << u"folder"_s << QString() << u"это папка, а не файл"_s;
        QTest::newRow("text without a Windows-1251 byte")
            << u"old.txt"_s << u"итого 中"_s << u"«中» (U+4E2D) в строке 8"_s;
    }

    // A failed save names the file and why; every file stays as it was, the report dialog
    // stays open with its text, and a save under a sound name then works.
    void reportSaves()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        QTemporaryDir temporary;
        const QDir dir(temporary.path());
        const QByteArray old = "old report\r\n";
        WriteFile(dir.filePath(u"old.txt"_s), old);
        QVERIFY(dir.mkdir(u"folder"_s));
        QVERIFY(dir.mkdir(u"locked"_s));
        WriteFile(dir.filePath(u"locked/old.txt"_s), old);
        const QString locked = dir.filePath(u"locked"_s);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const auto unlock = qScopeGuard([&] {
            QFile::setPermissions(
                locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });
        if (name.startsWith(u"locked")) {
            QFile probe(dir.filePath(u"locked/probe"_s));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QSKIP("this user writes into read-only directories (root); the row "
                      "\"directory refusing files\" covers a directory that takes no file");
            }
        }
        SetUpWorkedExample();
        const QStringList before = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QString fileName = name.startsWith(u'/') ? name : dir.filePath(name);
        const QString good = dir.filePath(u"good.txt"_s);

        BoxAnswerer boxes;
        QStringList shownAfterFailure;
        const ReportSeen seen = PressReport([&] {
            OKBottomDlg->Memo1->setFocus();
            OKBottomDlg->Memo1->moveCursor(QTextCursor::End);
            for (const QChar c : typed)
                QTest::sendKeyEvent(QTest::Click, OKBottomDlg->Memo1,
                                    c == u' ' ? Qt::Key_Space : Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            OKBottomDlg->AskSaveFileName = [fileName] { return fileName; };
            Click(OKBottomDlg->Button2);
            shownAfterFailure = OKBottomDlg->DisplayedLines();
            // The operator takes back the character the file cannot hold, and saves elsewhere.
            if (!typed.isEmpty())
                QTest::keyClick(OKBottomDlg->Memo1, Qt::Key_Backspace);
            OKBottomDlg->AskSaveFileName = [good] { return good; };
            Click(OKBottomDlg->Button2);
        });
        QCOMPARE(seen.shown, 1);
        QCOMPARE(boxes.boxes.size(), 1);
        const QString text = boxes.boxes[0].text;
        QVERIFY2(text.contains(QDir::toNativeSeparators(fileName)) && text.contains(reason),
                 qPrintable(text));
        QCOMPARE(shownAfterFailure.size(), typed.isEmpty() ? 7 : 8);
        QCOMPARE(shownAfterFailure.value(6), CyanLine);
        // Nothing lost, nothing left behind: the old files as they were, the good save whole.
        QCOMPARE(FileBytes(dir.filePath(u"old.txt"_s)), old);
        QCOMPARE(FileBytes(dir.filePath(u"locked/old.txt"_s)), old);
        QVERIFY(QDir(dir.filePath(u"folder"_s)).isEmpty());
        QStringList after = before;
        after.append(u"good.txt"_s);
        after.sort();
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), after);
        QCOMPARE(FileBytes(good).count("\r\n"), typed.isEmpty() ? 7 : 8);
        ExpectTheProgramGoesOn();
    }

    void failurePaths_data()
    {
        QTest::addColumn<Action>("failing");
        QTest::addColumn<QString>("box");

        QTest::newRow("no width") << Action([] {
            Retype(Edit(11), {});
            PressReportButton();
        }) << u"ВВЕДИТЕ ШИРИНУ!"_s;
        QTest::newRow("no height") << Action([] {
            Retype(Edit(10), u"x"_s);
            PressReportButton();
        }) << u"ВВЕДИТЕ ВЫСОТУ!"_s;
        QTest::newRow("no rate") << Action([] {
            Retype(Edit(4), {});
            PressReportButton();
        }) << u"ВВЕДИТЕ РАСХОД КРАСКИ!"_s;
        QTest::newRow("cell area overflows") << Action([] {
            Retype(Edit(11), u"1E308"_s);
            Retype(Edit(10), u"1E308"_s);
            PressReportButton();
        }) << u"Переполнение"_s;
        QTest::newRow("cell area 0") << Action([] {
            Retype(Edit(11), u"0"_s);
            PressReport();
        }) << u"Деление на ноль"_s;
        // OK in the picture dialog before any picture was loaded in this run gives the roller a
        // picture without pixels; the operator then takes that roller out of use.
        QTest::newRow("empty picture measured") << Action([] {
            WorkingBitmap = QImage();
            Click(Find<QCheckBox>("CheckBox2"));
            Find<QComboBox>("ComboBox2")->setCurrentIndex(1);
            InPictureDialog([] {}, 2);
            QCOMPARE(RollerSlots[1].HasPicture, 1);
            PressReport();
            Click(Find<QCheckBox>("CheckBox2"));
        }) << u"Недопустимая операция"_s;
        QTest::newRow("failed load") << Action([this] {
            InPictureDialog([this] { LoadInDialog(m_dir.filePath(u"missing.bmp"_s)); });
        }) << u"missing.bmp"_s;
        QTest::newRow("failed picture save") << Action([this] {
            InPictureDialog([this] {
                OKRightDlg->RunFileDialog
                    = [this](QFileDialog &) { return m_dir.filePath(u"missing/picture.bmp"_s); };
                Click(OKRightDlg->SpeedButton2);
            });
        }) << u"picture.bmp"_s;
        QTest::newRow("failed report save") << Action([this] {
            PressReport([this] {
                OKBottomDlg->AskSaveFileName
                    = [this] { return m_dir.filePath(u"missing/report.txt"_s); };
                Click(OKBottomDlg->Button2);
            });
        }) << u"report.txt"_s;
        QTest::newRow("missing help file") << Action([this] {
            SetHelpDirectory(m_dir.filePath(u"no-help"_s));
            Click(Find<QPushButton>("Button8"));
        }) << u"tirvo.HLP"_s;
    }

    // Every failure the program names shows its one box, and the program goes on.
    void failurePaths()
    {
        QFETCH(Action, failing);
        QFETCH(QString, box);
        SetUpWorkedExample();
        BoxAnswerer boxes;
        failing();
        QTest::qWait(20);
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes[0].text.contains(box), qPrintable(boxes.boxes[0].text));
        // Roller 1 kept its picture, whatever failed.
        QCOMPARE(RollerSlots[0].Picture.size(), QSize(2, 1));
        ExpectTheProgramGoesOn();
    }
};

QTEST_MAIN(TestHostileInput)
#include "tst_ui_hostile.moc"
