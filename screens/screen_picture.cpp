#include "screens/screen_picture.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace corvela {

ScreenPicture::ScreenPicture(QWidget *parent) : QWidget(parent)
{
    // Everything is painted here: no background to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScreenPicture::setPicture(const QImage &picture)
{
    const QRect before = pictureRect();
    m_picture = picture;
    const QRect after = pictureRect();
    update(before == after ? after : rect());
}

QPoint ScreenPicture::toScreen(QPointF point) const
{
    const QRect target = pictureRect();
    if (target.isEmpty())
        return {};
    const double x = (point.x() - target.x()) * m_picture.width() / target.width();
    const double y = (point.y() - target.y()) * m_picture.height() / target.height();
    return QPoint(std::clamp(int(x), 0, m_picture.width() - 1),
                  std::clamp(int(y), 0, m_picture.height() - 1));
}

QRect ScreenPicture::pointerRect() const
{
    const QRect target = pictureRect();
    if (m_pointer.isNull() || target.isEmpty() ||
        !QRect(QPoint(0, 0), m_picture.size()).contains(m_pointerAt))
        return {};
    const QPoint at(target.x() + m_pointerAt.x() * target.width() / m_picture.width(),
                    target.y() + m_pointerAt.y() * target.height() / m_picture.height());
    return QRect(at - m_hotspot, m_pointer.size());
}

void ScreenPicture::setPointerPosition(QPoint position)
{
    const QRect before = pointerRect();
    m_pointerAt = position;
    update(QRegion(before) + pointerRect());
}

void ScreenPicture::setPointerShape(const QImage &shape, QPoint hotspot)
{
    const QRect before = pointerRect();
    m_pointer = shape;
    m_hotspot = hotspot;
    update(QRegion(before) + pointerRect());
}

void ScreenPicture::clearPointer()
{
    setPointerShape({}, {});
    m_pointerAt = QPoint(-1, -1);
}

QRect ScreenPicture::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    QSize size = m_picture.size();
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void ScreenPicture::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect target = pictureRect();
    if (target.isEmpty()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    // The black around the picture, then the picture.
    const QRegion around = QRegion(event->rect()) - QRegion(target);
    for (const QRect &part : around)
        painter.fillRect(part, Qt::black);
    if (target.size() == m_picture.size()) {
        painter.drawImage(event->rect().intersected(target), m_picture,
                          event->rect().intersected(target).translated(-target.topLeft()));
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_picture);
    }
    // The pointer over it, at its own size.
    if (const QRect pointer = pointerRect(); !pointer.isEmpty())
        painter.drawImage(pointer.topLeft(), m_pointer);
}

} // namespace corvela
