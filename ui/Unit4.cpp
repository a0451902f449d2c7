#include "Unit4.h"

#include "ui_Unit4.h"

#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

TForm4 *Form4 = nullptr;

namespace {

// Ends a local loop once a widget is painted on the screen: the window system has exposed its
// window, which marks it mapped and paints it.
class ScreenPaintWatch : public QObject
{
public:
    ScreenPaintWatch(QWidget *widget, QEventLoop *loop)
        : widget(widget)
        , loop(loop)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget && event->type() == QEvent::Paint
            && widget->testAttribute(Qt::WA_Mapped))
            loop->quit();
        return false;
    }

private:
    QWidget *widget;
    QEventLoop *loop;
};

} // namespace

TForm4::TForm4(QWidget *parent)
    : QWidget(parent)
{
    Ui::TForm4 form;
    form.setupUi(this);
    Label1 = form.Label1;
    ProgressBar1 = form.ProgressBar1;
    // A window of its own even with the main window as parent, which keeps it above the main
    // window; a title bar with no buttons and no system menu; the frame stays resizable.
    setWindowTitle(QStringLiteral(" "));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Label1->adjustSize();
    ProgressBar1->setAccessibleName(Label1->text());
    // The .ui geometry is the client area left inside a classic 314 x 106 frame; move() places
    // the frame itself.
    move(272, 248);
}

void TForm4::ShowPainted()
{
    show();
    if (!testAttribute(Qt::WA_Mapped)) {
        QEventLoop loop;
        const ScreenPaintWatch watch(this, &loop);
        QTimer::singleShot(ExposeWait, &loop, &QEventLoop::quit);
        // Only repaints and the window system's own events run meanwhile.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    repaint();
}

void TForm4::SetCaption(const QString &caption)
{
    Label1->setText(caption);
    Label1->adjustSize();
    ProgressBar1->setAccessibleName(caption);
}

void TForm4::closeEvent(QCloseEvent *event)
{
    // The window has no close box; a window manager that draws one anyway (openbox does) closes
    // nothing. The report hides the window itself.
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}
