#include "ImageControl.h"

#include <QPaintEvent>
#include <QPainter>

ImageControl::ImageControl(QWidget *parent)
    : QWidget(parent)
{
    resize(0, 0); // empty until it is given a picture or a size
}

void ImageControl::setPicture(const QImage &picture)
{
    m_picture = picture;
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.size());
    update();
}

void ImageControl::setAutoSize(bool on)
{
    m_autoSize = on;
    if (on)
        resize(m_picture.size());
}

void ImageControl::paintEvent(QPaintEvent *event)
{
    if (m_picture.isNull() || width() <= 0 || height() <= 0)
        return;
    // A layer may hold hundreds of megapixels: draw only the part of the picture that maps to
    // the exposed rectangle, which the painter samples without converting the whole picture.
    const QRectF exposed = event->rect();
    const qreal sx = qreal(m_picture.width()) / width();
    const qreal sy = qreal(m_picture.height()) / height();
    const QRectF source(exposed.x() * sx, exposed.y() * sy, exposed.width() * sx,
                        exposed.height() * sy);
    QPainter painter(this);
    painter.drawImage(exposed, m_picture, source);
}
