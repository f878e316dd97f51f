#pragma once
// Where the screen changed, as the X server says (the Damage extension on the root window):
// areas add up until they are taken. A connection of its own, read on the event loop of the
// thread that made it. Where the server cannot say (no Damage, a broken connection), take()
// says so and the caller looks everywhere. The screen's pixels themselves come from the
// screen capture; this only tells which of them to look at.

#include <QObject>
#include <QRegion>
#include <QString>

#include <memory>
#include <optional>

namespace corvela {

class ScreenDamage : public QObject
{
    Q_OBJECT
public:
    ~ScreenDamage() override = default;

    // Watches the named display (":1"; empty: $DISPLAY). Always an object: isValid() tells
    // whether it watches.
    static std::unique_ptr<ScreenDamage> create(const QString &displayName = {});

    virtual bool isValid() const = 0;
    virtual QString errorText() const = 0;
    // What changed since the last call, in screen coordinates (empty: nothing); the whole
    // screen the first time; nothing at all when the server cannot say.
    virtual std::optional<QRegion> take() = 0;

signals:
    // The screen changed after the last take() (once until the next take()).
    void damaged();

protected:
    ScreenDamage() = default;
};

} // namespace corvela
