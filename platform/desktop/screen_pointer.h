#pragma once
// The pointer on the student's screen, for the live stream: where it is and what it looks
// like, through a connection of its own to the X server (XFixes for the shape, which screen
// pictures never contain; the core protocol's pointer query for the position). Read on the
// event loop of the thread that made it.

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

namespace corvela {

struct PointerShape
{
    QImage image;       // Format_ARGB32_Premultiplied; at most kMaxSide x kMaxSide
    QPoint hotspot;     // inside the image
    quint32 serial = 0; // the server's number for this shape

    static constexpr int kMaxSide = 256;
};

class ScreenPointer : public QObject
{
    Q_OBJECT
public:
    ~ScreenPointer() override = default;

    // Watches the named display (":1"; empty: $DISPLAY). Always an object: isValid() tells
    // whether it watches.
    static std::unique_ptr<ScreenPointer> create(const QString &displayName = {});

    virtual bool isValid() const = 0;
    virtual QString errorText() const = 0;
    // Where the pointer's hotspot is now, in screen coordinates (one round trip to the
    // server); nothing when the server cannot say (it went away) or the pointer is on another
    // screen.
    virtual std::optional<QPoint> position() = 0;
    // The shape, when it changed since the last call (the first call: the shape now); nothing
    // when it did not change or cannot be read. A shape larger than kMaxSide is cut to it.
    virtual std::optional<PointerShape> takeShape() = 0;

signals:
    // The shape changed after the last takeShape() (once until the next takeShape()).
    void shapeChanged();

protected:
    ScreenPointer() = default;
};

} // namespace corvela
