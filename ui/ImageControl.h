#pragma once

#include "layer.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

// The rectangle `part` of a picture shown stretched to `shownSize`, as screen colours (RGB32,
// or ARGB32 for a picture with alpha): each shown point is the picture's point nearest to its
// centre. Only the part's points are read, so drawing a part costs its own size, whatever the
// picture's. Plates are not screen colours: see PlatesPreview.
QImage ShownPart(const QImage &picture, const QSize &shownSize, const QRect &part);

// Shows a picture stretched to the control's own size. With auto-sizing on, the control takes
// the pixel size of its picture; off, only resizing by its owner changes the size.
class ImageControl : public QWidget
{
    Q_OBJECT
public:
    explicit ImageControl(QWidget *parent = nullptr);

    // The layer shown: a picture, or plates mixed into their colours (PlatesPreview).
    const Layer &layer() const { return m_layer; }
    void setLayer(const Layer &layer);
    // The picture of the layer; for plates, the CMYK picture of the four process plates, or the
    // first plate's plane (null only without a layer).
    const QImage &picture() const { return m_picture; }
    // A picture without pixels is held (and draws nothing) but leaves an auto-size unchanged.
    // A new picture ends any view drawn in its place.
    void setPicture(const QImage &picture);

    // Another image of the picture's size drawn in its place (the ink view), stretched the same
    // way; the picture itself, its size and what picture() gives stay. A null image ends it.
    const QImage &view() const { return m_view; }
    void setView(const QImage &view);

    bool autoSize() const { return m_autoSize; }
    // Turning it on gives the control the pixel size of its picture at once (0 x 0 for none).
    void setAutoSize(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Layer m_layer;
    QImage m_picture;
    QImage m_view;
    bool m_autoSize = false;
};
