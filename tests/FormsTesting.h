#pragma once

// What the window tests share: a fresh set of windows per test case (or a fresh picture dialog on
// its own), the main window's controls by name, and an answerer for the message boxes that a
// press brings up.

#include "AppSetup.h"
#include "Forms.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

// A control of the main window itself by name; the dialogs, whose parent the main window is,
// reuse some names (Button2, OKBtn).
template<class Control> Control *Find(const QByteArray &name)
{
    for (Control *control : Form1->findChildren<Control *>(QString::fromLatin1(name))) {
        if (control->window() == Form1)
            return control;
    }
    qFatal("no control %s", name.constData());
    return nullptr;
}

inline bool OpenFreshForms()
{
    CreateForms();
    Form1->show();
    Form1->activateWindow();
    CreateJob();
    return QTest::qWaitForWindowActive(Form1);
}

inline void CloseForms()
{
    DestroyForms();
}

// The picture dialog alone, without the main window, for a new job.
inline void OpenFreshPictureDialog()
{
    CreateJob();
    delete OKRightDlg;
    OKRightDlg = new TOKRightDlg;
}

inline void ClosePictureDialog()
{
    delete OKRightDlg;
    OKRightDlg = nullptr;
}

// Watches for message boxes while a press runs, notes each one and answers it with OK.
class BoxAnswerer
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QList<QAbstractButton *> buttons;
        bool owned;
        bool appModal;
    };

    // Runs while a box is open, before it is answered.
    std::function<void(const Box &)> whileOpen;

    BoxAnswerer()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { Answer(); });
        timer.start();
    }

    QList<Box> boxes;

private:
    void Answer()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || box->property("answered").toBool())
                continue;
            box->setProperty("answered", true);
            const Box noted {box->windowTitle(),
                             box->text(),
                             box->icon(),
                             box->buttons(),
                             box->parentWidget() != nullptr,
                             QApplication::activeModalWidget() != nullptr};
            boxes.append(noted);
            if (whileOpen)
                whileOpen(noted);
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        }
    }

    QTimer timer;
};

// Runs an action each time a dialog waits for the user in its own modal loop. Not while its
// showing still runs (a report is built there, with event processing of its own that runs this
// timer too), nor while a box or dialog is modal over it. A dialog closed before its loop has
// started leaves that loop running with nothing to end it: the test would hang.
class ModalWaiter : public QObject
{
public:
    ModalWaiter(QDialog *dialog, std::function<void()> action)
        : dialog(dialog)
        , action(std::move(action))
    {
        dialog->installEventFilter(this);
        // Already showing: the loop is running.
        showDone = dialog->isVisible();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { Poll(); });
        timer.start();
    }

    // How many showings the action ran in.
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == dialog) {
            // The show event comes before the dialog's showing runs, ShowToParent after it, and
            // exec() enters its loop straight after that.
            if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
                showDone = false;
            else if (event->type() == QEvent::ShowToParent)
                showDone = true;
        }
        return false;
    }

private:
    void Poll()
    {
        if (!dialog || !showDone || !dialog->isVisible()
            || QApplication::activeModalWidget() != dialog || (Form4 && Form4->isVisible()))
            return;
        showDone = false;
        ++shown;
        action();
    }

    QPointer<QDialog> dialog;
    std::function<void()> action;
    bool showDone = false;
    QTimer timer;
};

// Closes a dialog with the given result each time it waits for the user; `shown` counts it.
class DialogCloser : public ModalWaiter
{
public:
    DialogCloser(QDialog *dialog, int result)
        : ModalWaiter(dialog, [dialog, result] { dialog->done(result); })
    { }
};

// Runs an action once, when the dialog that `find` names (it may not exist yet) is modal and
// waiting for the user. A dialog becomes the active modal widget only at the end of its showing,
// and exec() enters its loop straight after; a report still being built is no waiting dialog.
inline void WhenModal(QObject *owner, std::function<QDialog *()> find, std::function<void()> action)
{
    auto *poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, find, action] {
        QDialog *dialog = find();
        if (!dialog || !dialog->isVisible() || QApplication::activeModalWidget() != dialog
            || (Form4 && Form4->isVisible()))
            return;
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start(5);
}

inline void WhenModal(QDialog *dialog, std::function<void()> action)
{
    WhenModal(
        dialog, [dialog] { return dialog; }, std::move(action));
}
