#pragma once

#include <QImage>
#include <QWidget>

// Shows a picture stretched to the control's own size. With auto-sizing on, the control takes
// the pixel size of its picture; off, only resizing by its owner changes the size.
class ImageControl : public QWidget
{
    Q_OBJECT
public:
    explicit ImageControl(QWidget *parent = nullptr);

    const QImage &picture() const { return m_picture; }
    // A picture without pixels is held (and draws nothing) but leaves an auto-size unchanged.
    void setPicture(const QImage &picture);

    bool autoSize() const { return m_autoSize; }
    // Turning it on gives the control the pixel size of its picture at once (0 x 0 for none).
    void setAutoSize(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
    bool m_autoSize = false;
};
