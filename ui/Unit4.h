#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// The progress window: shown while the report measures the rollers' pictures. It has nothing
// the user can act on.
class TForm4 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);

    // The controls of Unit4.ui.
    QLabel *Label1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;

    // Shows the window and paints it as soon as it is on the screen. A window manager maps a new
    // window a moment after it is shown, and paints before that are lost; the measuring that
    // follows lets no events through, so the window would stay an empty frame. Waits until the
    // window is exposed and painted, at most ExposeWait.
    void ShowPainted();
    // The label's text, with the label grown to fit it; the bar is named after it too.
    void SetCaption(const QString &caption);

    static constexpr int ExposeWait = 200; // milliseconds

protected:
    void closeEvent(QCloseEvent *event) override;
};

extern TForm4 *Form4;
