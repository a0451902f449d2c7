#include "ImageControl.h"

#include "plates.h"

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
    m_view = QImage();
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.size());
    update();
}

void ImageControl::setView(const QImage &view)
{
    m_view = view;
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
    const QImage &shown = m_view.isNull() ? m_picture : m_view;
    if (shown.isNull() || width() <= 0 || height() <= 0)
        return;
    // A layer may hold hundreds of megapixels: draw only the part of the picture that maps to
    // the exposed rectangle, which the painter samples without converting the whole picture.
    const QRectF exposed = event->rect();
    const qreal sx = qreal(shown.width()) / width();
    const qreal sy = qreal(shown.height()) / height();
    const QRectF source(exposed.x() * sx, exposed.y() * sy, exposed.width() * sx,
                        exposed.height() * sy);
    QPainter painter(this);
    if (IsCmykPicture(shown)) {
        // Plates are no screen colours: only the exposed part is converted, at its shown size.
        const QRect target = event->rect();
        painter.drawImage(target.topLeft(), PlatesPreview(shown, source, target.size()));
        return;
    }
    painter.drawImage(exposed, shown, source);
}
