#include "ColorPanel.h"

#include <QMouseEvent>
#include <QPainter>

TColorPanel::TColorPanel(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setFocusPolicy(Qt::NoFocus);
}

void TColorPanel::setColor(const QColor &color)
{
    Fill = color;
    update();
}

TColor TColorPanel::tcolor() const
{
    return ColorFromRgb(Fill.red(), Fill.green(), Fill.blue());
}

void TColorPanel::setTColor(TColor color)
{
    setColor(QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)));
}

void TColorPanel::paintEvent(QPaintEvent *event)
{
    {
        // The fill ignores the enabled state: a roller out of use still shows its ink.
        QPainter painter(this);
        painter.fillRect(contentsRect(), Fill);
    }
    QFrame::paintEvent(event);
}

// A click is a press and a release of the left button over the panel, like a button's.
void TColorPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Pressed = true;
    event->accept();
}

void TColorPanel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = Pressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        Pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked();
}
