#pragma once
// A streamed screen on show: the console's viewer of a student's screen, and a student's view of
// the screen the teacher shows.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace corvela {

// The picture: centred; scaled down keeping its proportions when larger than the area.
class ScreenPicture : public QWidget
{
    Q_OBJECT
public:
    explicit ScreenPicture(QWidget *parent = nullptr);
    void setPicture(const QImage &picture);
    const QImage &picture() const { return m_picture; }
    // Where the picture is drawn in the widget.
    QRect pictureRect() const;
    // The point of the picture (the computer's screen) under a point of the widget, kept
    // inside the picture.
    QPoint toScreen(QPointF point) const;

    // The computer's pointer, drawn over the picture at its size: where its hotspot is on
    // the screen (outside: not drawn), and its shape (null: none known yet).
    void setPointerPosition(QPoint position);
    void setPointerShape(const QImage &shape, QPoint hotspot);
    QPoint pointerPosition() const { return m_pointerAt; }
    const QImage &pointerShape() const { return m_pointer; }
    // Forgets the pointer (another computer is shown).
    void clearPointer();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the pointer's shape is drawn in the widget (empty when it is not).
    QRect pointerRect() const;

    QImage m_picture;
    QImage m_pointer;
    QPoint m_hotspot;
    QPoint m_pointerAt{-1, -1};
};

} // namespace corvela
