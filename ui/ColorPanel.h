#pragma once

#include "math1.h"

#include <QColor>
#include <QFrame>

// A plain panel filled with its colour, with a raised one-pixel bevel, that reports clicks. It
// takes no keyboard focus, and a disabled panel still shows its colour but takes no clicks.
class TColorPanel : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit TColorPanel(QWidget *parent = nullptr);

    QColor color() const { return Fill; }
    void setColor(const QColor &color);

    // The colour as the program stores colours: 0x00BBGGRR.
    TColor tcolor() const;
    void setTColor(TColor color);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor Fill = Qt::black;
    bool Pressed = false;
};
