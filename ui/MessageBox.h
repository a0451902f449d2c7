#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

// A message box that fits its screen and its title: a path or any word too wide for a line is
// shortened in the middle, a text too long for the screen is cut, and the box is never larger
// than the screen's free area, so its OK button is always in reach. Under a window manager it is
// wide enough for its title, shows no minimise or maximise button, and centres its text, shown
// as plain text. One OK button. It opens centred over the window it is about and wholly on the
// screen. Without a parent it is still kept above that window (transient for it): the modal
// dialog open at the time, else the window it was opened over, else the active one; so a box
// opened while a modal dialog is open can be answered.
class FittedMessageBox : public QMessageBox
{
    Q_OBJECT
public:
    FittedMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                     QWidget *parent = nullptr);

    // The text as the box shows it, for a screen of that free area and the box's font.
    static QString FitText(const QString &text, const QFont &font, const QRect &area);

    // The window a box without a parent is about, when no modal dialog is open.
    void SetOver(QWidget *over) { m_over = over; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *OwnerWindow() const;
    int TitleWidth() const;
    void KeepOnScreen();

    QPointer<QWidget> m_over;
};

// A message box with one OK button, no icon and no owner window. It waits for its answer without
// blocking the other windows: they stay usable while it is open. It is kept above `over` (the
// window it is about), or above the modal dialog open at the time.
void ShowOwnerlessMessage(const QString &title, const QString &text, QWidget *over = nullptr);
