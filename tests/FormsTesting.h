#pragma once

// What the window tests share: a fresh set of windows per test case, the main window's controls
// by name, and an answerer for the message boxes that a press brings up.

#include "AppSetup.h"
#include "Forms.h"
#include "Unit1.h"
#include "Unit4.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

template<class Control> Control *Find(const char *name)
{
    auto *control = Form1->findChild<Control *>(QString::fromLatin1(name));
    if (!control)
        qFatal("no control %s", name);
    return control;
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

// Closes a dialog with the given result as soon as it is shown; notes that it was.
class DialogCloser
{
public:
    DialogCloser(QDialog *dialog, int result)
        : dialog(dialog)
        , result(result)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Only once the dialog waits for the user: not while a report is being built inside
            // its showing, nor under a box that showing raised. Their event processing runs this
            // timer before the dialog's own loop, which closing it then would strand.
            if (this->dialog && this->dialog->isVisible()
                && QApplication::activeModalWidget() == this->dialog
                && !(Form4 && Form4->isVisible())) {
                ++shown;
                this->dialog->done(this->result);
            }
        });
        timer.start();
    }

    int shown = 0;

private:
    QPointer<QDialog> dialog;
    int result;
    QTimer timer;
};
