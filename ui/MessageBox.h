#pragma once

#include <QMessageBox>
#include <QString>

// A message box that fits its screen and its title: a path or any word too wide for a line is
// shortened in the middle, a text too long for the screen is cut, and the box is never larger
// than the screen's free area, so its OK button is always in reach. Under a window manager it is
// wide enough for its title, shows no minimise or maximise button, and centres its text, shown
// as plain text. One OK button.
class FittedMessageBox : public QMessageBox
{
    Q_OBJECT
public:
    FittedMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                     QWidget *parent = nullptr);

    // The text as the box shows it, for a screen of that free area and the box's font.
    static QString FitText(const QString &text, const QFont &font, const QRect &area);

protected:
    void showEvent(QShowEvent *event) override;
};

// A message box with one OK button, no icon and no owner window. It waits for its answer without
// blocking the other windows: they stay usable while it is open.
void ShowOwnerlessMessage(const QString &title, const QString &text);
