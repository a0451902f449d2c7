/*
 * Drives the main window with mouse and keyboard events, then compares what its widgets, its
 * accessors and the shared globals hold. Controls are looked up by object name, and each roller
 * has a numbered group of them. Before each test or data row init() resets the default locale and
 * opens fresh forms, and cleanup() closes them. A DialogCloser or BoxAnswerer is set up before the
 * press that may open a dialog or message box, and its record is read after the press.
 */
#include "FormsTesting.h"
#include "Unit2.h"
#include "Unit3.h"
#include "math1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>

#include "ColorPanel.h"

namespace {

// Pointers to the controls of one roller, not owned here. Tests fetch them anew through Roller(),
// because init() opens fresh forms each time.
struct RollerControls
{
    QCheckBox *useBox;
    QComboBox *typeBox;
    QLineEdit *rateField;
    TColorPanel *panel;
    QPushButton *pictureButton;
};

// The control numbers equal the roller number, except for the rate field, which is three ahead:
// roller 1 has Edit4 and roller 6 has Edit9, since Edit1 to Edit3 are density, mass and area. The
// struct is filled by position, so its field order and this list must change together.
RollerControls Roller(int n)
{
    const auto name = [](const char *kind, int number) {
        return (QString::fromLatin1(kind) + QString::number(number)).toLatin1();
    };
    return {Find<QCheckBox>(name("CheckBox", n)), Find<QComboBox>(name("ComboBox", n)),
            Find<QLineEdit>(name("Edit", n + 3)), Find<TColorPanel>(name("Panel", n)),
            Find<QPushButton>(name("Button", n))};
}

// Searches Form1 alone and gives null when there is no such line edit. Callers use the result
// directly, so n has to be from 1 to 13.
QLineEdit *Edit(int n)
{
    return Form1->findChild<QLineEdit *>(QStringLiteral("Edit%1").arg(n));
}

// A click toggles the box, so a second call for the same roller takes it out of use again.
void Tick(int roller)
{
    QTest::mouseClick(Roller(roller).useBox, Qt::LeftButton);
}

// The name of the control that has the focus; a type box's own line edit counts as the box.
QString FocusName()
{
    // The climb from the focused widget passes over unnamed widgets and those with the "qt_"
    // prefix, and stops at the first named ancestor. Without a focused widget the loop body
    // doesn't run and the result is empty.
    for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(u"qt_"))
            return widget->objectName();
    }
    return {};
}

} // namespace

// Qt Test calls the private slots as tests; a slot whose name ends in _data supplies the rows for
// its namesake. init() and cleanup() run around every row, so a row can't rely on what an earlier
// one typed.
class TestForm1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SetUpApplication(); }

    void init()
    {
        // Some rows switch the default locale to one with a decimal point, so it is put back here,
        // before the forms open. Expected texts such as "1,84" depend on the comma.
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(OpenFreshForms());
    }

    void cleanup() { CloseForms(); }

    void startState()
    {
        QCOMPARE(Form1->windowTitle(), QStringLiteral("определение расхода краски"));
        for (int n = 1; n <= RollerCount; ++n) {
            const RollerControls roller = Roller(n);
            QVERIFY(!roller.useBox->isChecked());
            QVERIFY(roller.useBox->isEnabled());
            QVERIFY(!roller.typeBox->isEnabled());
            QVERIFY(roller.typeBox->isEditable());
            // Index -1 means that nothing is picked although the list is filled. typeBox() counts
            // its key presses from this state.
            QCOMPARE(roller.typeBox->currentIndex(), -1);
            QCOMPARE(roller.typeBox->currentText(), QString());
            QCOMPARE(roller.typeBox->count(), RollerTypeCount);
            for (int item = 0; item < RollerTypeCount; ++item)
                QCOMPARE(roller.typeBox->itemText(item), RollerTypeLabels[item]);
            QVERIFY(!roller.rateField->isEnabled());
            QCOMPARE(roller.rateField->text(), QString());
            QVERIFY(!roller.panel->isEnabled());
            QCOMPARE(Form1->PanelColor(n), TColor(0));
            QVERIFY(!roller.pictureButton->isEnabled());
            QCOMPARE(Form1->UseBoxChecked(n), false);
        }
        // The trailing space is part of the label. The typed rows of typeBox_data() show that the
        // text matches only with it.
        QCOMPARE(RollerTypeLabels[5], QStringLiteral("Velmar 6 "));
        const QStringList startTexts = {{},
                                        {},
                                        {},
                                        {},
                                        {},
                                        {},
                                        {},
                                        {},
                                        {},
                                        QStringLiteral("15"),
                                        QStringLiteral("10"),
                                        QStringLiteral("0"),
                                        QStringLiteral("0")};
        // Edit numbers start at 1 and the list at 0, so Edit10 is compared with startTexts[9],
        // which is "15".
        for (int n = 1; n <= 13; ++n)
            QCOMPARE(Form1->EditText(n), startTexts[n - 1]);
        QVERIFY(!Find<QWidget>("Panel7")->isVisible());
        QCOMPARE(PaletteTarget, 0);
        QCOMPARE(FocusName(), QStringLiteral("Edit1"));
    }

    void useBoxEnablesOnlyItsRoller()
    {
        // Adds up the four enabled flags of each roller: 4 lists the roller, 0 leaves it out, and
        // a sum between them lists it as a negative number. If roller 3 had only its type box
        // enabled, the result after Tick(2) would be {2, -3} and the comparison would fail.
        const auto enabledRollers = [] {
            QList<int> rollers;
            for (int n = 1; n <= RollerCount; ++n) {
                const RollerControls r = Roller(n);
                const int enabled = r.typeBox->isEnabled() + r.rateField->isEnabled()
                    + r.panel->isEnabled() + r.pictureButton->isEnabled();
                if (enabled == 4)
                    rollers.append(n);
                else if (enabled != 0)
                    rollers.append(-n); // a roller half enabled
            }
            return rollers;
        };
        Tick(2);
        QVERIFY(Form1->UseBoxChecked(2));
        QCOMPARE(enabledRollers(), QList<int> {2});
        Tick(2);
        QVERIFY(!Form1->UseBoxChecked(2));
        QCOMPARE(enabledRollers(), QList<int> {});
    }

    // A pick from the list (with the keyboard, as the user does) or a typed text; the rate field
    // holds "7" before.
    void typeBox_data()
    {
        QTest::addColumn<int>("roller");
        QTest::addColumn<int>("pickedItem"); // -1: type the text instead
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("rate");

        // The locale is a column of its own because the same type must give "2,212" under one and
        // "2.212" under the other.
        const QLocale comma(QLocale::Russian);
        const QLocale point = QLocale::c();
        const QStringList rates
            = {u"1,84"_qs, u"1,72"_qs, u"1,56"_qs, u"2,212"_qs, u"6,66"_qs, u"5,194"_qs};
        // Spreads the items over the rollers, so that different type boxes get exercised: item 0
        // goes to roller 1, item 5 to roller 6. The rates are listed in item order, and a further
        // roller type needs a further entry here.
        for (int item = 0; item < RollerTypeCount; ++item)
            QTest::addRow("pick item %d", item)
                << item % RollerCount + 1 << item << QString() << comma << rates[item];
        QTest::newRow("pick Velmar 4, point") << 1 << 3 << QString() << point << u"2.212"_qs;
        QTest::newRow("type Velmar 4, comma") << 1 << -1 << u"Velmar 4"_qs << comma << u"2,212"_qs;
        QTest::newRow("type Velmar 4, point") << 4 << -1 << u"Velmar 4"_qs << point << u"2.212"_qs;
        QTest::newRow("type Velmar 6 with its space")
            << 6 << -1 << u"Velmar 6 "_qs << comma << u"5,194"_qs;
        // Here and in the rows below the typed text equals no label exactly, by a missing space,
        // by case or by length. The expected "7" is the text set beforehand, which shows that the
        // rate wasn't touched.
        QTest::newRow("type Velmar 6 without its space")
            << 6 << -1 << u"Velmar 6"_qs << comma << u"7"_qs;
        QTest::newRow("lower case") << 2 << -1 << u"velmar 1"_qs << comma << u"7"_qs;
        QTest::newRow("no such type") << 3 << -1 << u"Velmar 7"_qs << comma << u"7"_qs;
        QTest::newRow("a prefix, not completed") << 5 << -1 << u"Velm"_qs << comma << u"7"_qs;
    }

    void typeBox()
    {
        QFETCH(int, roller);
        QFETCH(int, pickedItem);
        QFETCH(QString, typed);
        QFETCH(QLocale, locale);
        QFETCH(QString, rate);
        // The forms are already open at this point, so the rows with a point pass only if the
        // separator is taken from the default locale when the type is chosen, not when the window
        // is made.
        QLocale::setDefault(locale);

        // The roller must be in use first, since a disabled type box takes neither focus nor keys.
        Tick(roller);
        const RollerControls r = Roller(roller);
        r.rateField->setText(u"7"_qs);
        r.typeBox->setFocus();
        if (pickedItem >= 0) {
            // Starts from index -1, hence one press more than the item number: item 3 takes four
            // presses, through 0, 1 and 2.
            for (int step = 0; step <= pickedItem; ++step)
                QTest::keyClick(r.typeBox, Qt::Key_Down);
            QCOMPARE(r.typeBox->currentIndex(), pickedItem);
        } else {
            // The keys go to the box's inner line edit. Comparing the current text afterwards also
            // proves that nothing was completed, so "Velm" stays "Velm".
            QTest::keyClicks(r.typeBox->lineEdit(), typed);
            QCOMPARE(r.typeBox->currentText(), typed);
        }
        QCOMPARE(r.rateField->text(), rate);
        // Reads the same field through the window's own accessor, which counts edits from 1 as the
        // names do.
        QCOMPARE(Form1->EditText(roller + 3), rate);
    }

    // The rate field stays editable, and a type chosen later overwrites a typed rate.
    void typedRateThenType()
    {
        Tick(1);
        const RollerControls r = Roller(1);
        QTest::keyClicks(r.rateField, u"3,5"_qs);
        QCOMPARE(r.rateField->text(), u"3,5"_qs);
        // The fresh box stands at -1, so index 0 is a real change and triggers the rate; setting
        // an index that is already current would trigger nothing.
        r.typeBox->setCurrentIndex(0);
        QCOMPARE(r.rateField->text(), u"1,84"_qs);
    }

    // Density and mass typed key by key; the area field holds "7" before.
    void areaField_data()
    {
        QTest::addColumn<QString>("density");
        QTest::addColumn<QString>("mass");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("area");

        const QLocale comma(QLocale::Russian);
        const QLocale point = QLocale::c();
        // The expected area is mass / density * 1000: 50 / 100 * 1000 = 500. Input that can't be
        // read, or a density of 0, must leave the "7" in place.
        QTest::newRow("100 and 50") << u"100"_qs << u"50"_qs << comma << u"500"_qs;
        QTest::newRow("no sign check") << u"-100"_qs << u"50"_qs << comma << u"-500"_qs;
        QTest::newRow("density 0") << u"0"_qs << u"50"_qs << comma << u"7"_qs;
        QTest::newRow("density 0, mass 0") << u"0"_qs << u"0"_qs << comma << u"7"_qs;
        QTest::newRow("no density") << QString() << u"50"_qs << comma << u"7"_qs;
        QTest::newRow("no mass") << u"100"_qs << QString() << comma << u"7"_qs;
        QTest::newRow("mass not a number") << u"100"_qs << u"x"_qs << comma << u"7"_qs;
        QTest::newRow("comma") << u"0,5"_qs << u"1,5"_qs << comma << u"3000"_qs;
        QTest::newRow("point") << u"0.5"_qs << u"1.5"_qs << point << u"3000"_qs;
        // The point isn't the separator of this locale, so neither number can be read and the area
        // stays as it was.
        QTest::newRow("point under a comma locale") << u"0.5"_qs << u"1.5"_qs << comma << u"7"_qs;
        // 1 / 3000 * 1000 is a third, written with 15 significant digits.
        QTest::newRow("a third") << u"3000"_qs << u"1"_qs << comma << u"0,333333333333333"_qs;
    }

    void areaField()
    {
        QFETCH(QString, density);
        QFETCH(QString, mass);
        QFETCH(QLocale, locale);
        QFETCH(QString, area);
        QLocale::setDefault(locale);

        // The marker goes in before anything is typed, because the area has to follow the typing
        // itself: no Enter is pressed and no focus is moved before the comparison.
        Edit(3)->setText(u"7"_qs);
        QTest::keyClicks(Edit(1), density);
        QTest::keyClicks(Edit(2), mass);
        QCOMPARE(Edit(3)->text(), area);
    }

    void clearingTheMassKeepsTheArea()
    {
        QTest::keyClicks(Edit(1), u"100"_qs);
        QTest::keyClicks(Edit(2), u"50"_qs);
        QCOMPARE(Edit(3)->text(), u"500"_qs);
        // Selecting everything empties the field in one change. Deleting key by key would pass
        // through "5", which is a readable mass and would turn the area into 50.
        Edit(2)->selectAll();
        QTest::keyClick(Edit(2), Qt::Key_Delete);
        QCOMPARE(Edit(2)->text(), QString());
        QCOMPARE(Edit(3)->text(), u"500"_qs);
        // The area field is the user's to edit.
        Edit(3)->selectAll();
        QTest::keyClicks(Edit(3), u"20"_qs);
        QCOMPARE(Form1->EditText(3), u"20"_qs);
    }

    // One ownerless box, and the main window takes input while it is open.
    void reportWithoutWidth()
    {
        Edit(11)->clear();
        Edit(10)->clear();
        BoxAnswerer answerer;
        // Starts as false, so the final check also fails when no box opened and the callback never
        // ran.
        bool tickedMeanwhile = false;
        answerer.whileOpen = [&](const BoxAnswerer::Box &) {
            QTest::mouseClick(Roller(1).useBox, Qt::LeftButton);
            tickedMeanwhile = Roller(1).useBox->isChecked();
        };
        // Is there to count: shown must stay 0, as the press has to stop at the message.
        DialogCloser report(OKBottomDlg, QDialog::Accepted);
        QTest::mouseClick(Find<QPushButton>("Button7"), Qt::LeftButton);
        // Lets pending events run, so that a second box or a late report dialog would still be
        // counted.
        QTest::qWait(100);

        QCOMPARE(answerer.boxes.size(), 1);
        const BoxAnswerer::Box &box = answerer.boxes.first();
        QCOMPARE(box.title, QStringLiteral("ошибка"));
        QCOMPARE(box.text, QStringLiteral("ВВЕДИТЕ ШИРИНУ!"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons.size(), 1);
        QVERIFY(!box.owned);
        QVERIFY(!box.appModal);
        QVERIFY(tickedMeanwhile);
        QCOMPARE(report.shown, 0);
    }

    // With the fields readable the press ends in the report dialog.
    void reportOpensTheReportDialog()
    {
        BoxAnswerer answerer;
        DialogCloser report(OKBottomDlg, QDialog::Accepted);
        QTest::mouseClick(Find<QPushButton>("Button7"), Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(report.shown, 1);
        // The test ticks no roller, yet the first slot has its channel name after the press.
        QCOMPARE(RollerSlots[0].ChannelName, QStringLiteral("BLACK"));
    }

    void pictureButton_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("taken");
        QTest::newRow("OK") << int(QDialog::Accepted) << true;
        QTest::newRow("cancel") << int(QDialog::Rejected) << false;
    }

    // The slot takes the working picture, and keeps it when the working picture changes later.
    void pictureButton()
    {
        QFETCH(int, result);
        QFETCH(bool, taken);
        QImage picture(4, 3, QImage::Format_RGB32);
        picture.fill(Qt::red);
        WorkingBitmap = picture;

        // Roller 3's picture button is disabled until the roller is in use. Roller numbers start
        // at 1 and slots at 0, so its slot is RollerSlots[2], while CurrentRoller holds 3
        // whichever way the dialog ends.
        Tick(3);
        DialogCloser closer(OKRightDlg, result);
        QTest::mouseClick(Roller(3).pictureButton, Qt::LeftButton);
        QCOMPARE(closer.shown, 1);
        QCOMPARE(CurrentRoller, 3);
        // QCOMPARE wants both sides of one type, hence the cast of the bool.
        QCOMPARE(RollerSlots[2].HasPicture, std::uint8_t(taken));
        QCOMPARE(RollerSlots[2].Picture.isNull(), !taken);
        // Replaces the source picture, so the comparison that follows passes only if the slot
        // still gives the old content.
        WorkingBitmap = QImage();
        if (taken)
            QCOMPARE(RollerSlots[2].Picture.picture(), picture);
        for (int other : {0, 1, 3, 4, 5})
            QCOMPARE(RollerSlots[other].HasPicture, std::uint8_t(0));
    }

    void tabOrder_data()
    {
        QTest::addColumn<bool>("rollersInUse");
        QTest::addColumn<QStringList>("order");

        // The rollers don't share one pattern: roller 1 goes type box, rate, picture button, while
        // roller 4 goes picture button, type box, rate. That is why the list is written out. It
        // ends with Edit1 again to check that the focus wraps round.
        QStringList all
            = {u"Edit1"_qs,     u"Edit2"_qs,     u"Edit3"_qs,     u"CheckBox1"_qs, u"ComboBox1"_qs,
               u"Edit4"_qs,     u"Button1"_qs,   u"CheckBox2"_qs, u"Edit5"_qs,     u"Button2"_qs,
               u"ComboBox2"_qs, u"CheckBox3"_qs, u"Edit6"_qs,     u"Button3"_qs,   u"ComboBox3"_qs,
               u"CheckBox4"_qs, u"Button4"_qs,   u"ComboBox4"_qs, u"Edit7"_qs,     u"CheckBox5"_qs,
               u"Button5"_qs,   u"ComboBox5"_qs, u"Edit8"_qs,     u"CheckBox6"_qs, u"Button6"_qs,
               u"ComboBox6"_qs, u"Edit9"_qs,     u"Button7"_qs,   u"Edit10"_qs,    u"Edit11"_qs,
               u"Edit12"_qs,    u"Edit13"_qs,    u"Button8"_qs,   u"Edit1"_qs};
        QTest::newRow("all rollers in use") << true << all;
        // Out of use, a roller's type box, rate field and picture button are skipped.
        QStringList idle = all;
        // removeOne() drops the first match only, which is enough because Edit1 is the sole name
        // listed twice and the edits removed are 4 to 9. Of the 34 entries 16 remain, the check
        // boxes among them.
        for (int n = 1; n <= RollerCount; ++n) {
            idle.removeOne(QStringLiteral("ComboBox%1").arg(n));
            idle.removeOne(QStringLiteral("Edit%1").arg(n + 3));
            idle.removeOne(QStringLiteral("Button%1").arg(n));
        }
        QTest::newRow("no roller in use") << false << idle;
    }

    void tabOrder()
    {
        QFETCH(bool, rollersInUse);
        QFETCH(QStringList, order);
        if (rollersInUse) {
            for (int n = 1; n <= RollerCount; ++n)
                Tick(n);
        }
        // Comes after the ticks, so that the walk starts at Edit1 wherever the clicks left the
        // focus.
        Edit(1)->setFocus();
        QStringList visited = {FocusName()};
        for (int step = 1; step < order.size(); ++step) {
            // The receiver is looked up anew at each step, since the previous Tab has moved the
            // focus.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(FocusName());
        }
        QCOMPARE(visited, order);
    }

    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("report, Enter") << u"Button7"_qs << int(Qt::Key_Return);
        QTest::newRow("report, keypad Enter") << u"Button7"_qs << int(Qt::Key_Enter);
        QTest::newRow("picture of roller 2") << u"Button2"_qs << int(Qt::Key_Return);
    }

    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        // Button2 can be pressed only with roller 2 in use; the rows for Button7 don't need it.
        Tick(2);
        auto *focused = Find<QPushButton>(button.toLatin1());
        QVERIFY(focused);
        focused->setFocus();
        const QSignalSpy clicks(focused, &QPushButton::clicked);
        BoxAnswerer answerer;
        // Both dialogs get a closer because the row decides which one opens. The sum of 1 says
        // that one opened once and the other not at all.
        DialogCloser report(OKBottomDlg, QDialog::Accepted);
        DialogCloser picture(OKRightDlg, QDialog::Rejected);
        QTest::keyClick(focused, Qt::Key(key));
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(report.shown + picture.shown, 1);
        // Enter in a field presses nothing.
        const QSignalSpy reportClicks(Find<QPushButton>("Button7"), &QPushButton::clicked);
        QTest::keyClick(Edit(10), Qt::Key_Return);
        QCOMPARE(reportClicks.size(), 0);
    }

    // Every control a screen reader lands on has a name, taken from its label; no two alike.
    void accessibleNames()
    {
        QStringList names;
        QStringList unnamed;
        // findChildren() goes through all levels, so the filter below drops controls that live in
        // another window, Qt's internal "qt_" widgets and the line edit inside a combo box, which
        // is reached as the box itself.
        for (QWidget *control : Form1->findChildren<QWidget *>()) {
            const bool named = qobject_cast<QLineEdit *>(control)
                || qobject_cast<QAbstractButton *>(control) || qobject_cast<TColorPanel *>(control)
                || (qobject_cast<QComboBox *>(control)
                    && control->objectName().startsWith(u"ComboBox"));
            if (!named || control->window() != Form1 || control->objectName().startsWith(u"qt_")
                || qobject_cast<QComboBox *>(control->parentWidget()))
                continue;
            if (control->accessibleName().isEmpty())
                unnamed.append(control->objectName());
            names.append(control->accessibleName());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u' ')));
        // A set keeps one of each name, so the sizes are equal only without duplicates. Empty
        // names are ruled out by the check before it.
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
        QCOMPARE(Edit(13)->accessibleName(), u"верт. отступ, см"_qs);
        QCOMPARE(Roller(4).rateField->accessibleName(), u"расход краски (мл/м2), вал 4"_qs);
        QCOMPARE(Roller(6).panel->accessibleName(), u"цвет краски, вал 6"_qs);
        QCOMPARE(Roller(1).pictureButton->accessibleName(), u"рисунок, вал 1"_qs);
        QCOMPARE(Find<TColorPanel>("Panel12")->accessibleName(), u"подложка"_qs);
    }

    // A label that names a field is its buddy.
    void labelBuddies()
    {
        QStringList fields;
        for (int n = 1; n <= 13; ++n)
            fields.append(QStringLiteral("Edit%1").arg(n));
        for (int n = 1; n <= RollerCount; ++n)
            fields.append(QStringLiteral("ComboBox%1").arg(n));
        // Asks for exactly one label per field: with none the field has no caption, with two the
        // captions compete.
        for (const QString &field : fields) {
            int buddies = 0;
            for (const QLabel *label : Form1->findChildren<QLabel *>()) {
                if (label->buddy() && label->buddy()->objectName() == field)
                    ++buddies;
            }
            QVERIFY2(buddies == 1, qPrintable(field));
        }
    }
};

// The class is defined in a .cpp file, so the moc file is included after it, at the end.
QTEST_MAIN(TestForm1)
#include "tst_ui_form1.moc"
