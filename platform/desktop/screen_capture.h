#pragma once
// Pictures of the screen for screen sharing: where the primary monitor is now, and the pixels
// of a rectangle of the screen.
//
// The X11 implementation reads the primary monitor from RandR for every call (the primary
// monitor, else the first one, else the whole screen: the layout may change at any moment)
// and copies the pixels with MIT-SHM into a segment that it keeps while the size stays the
// same. Where the server does not offer MIT-SHM, or the server cannot attach our segment (a
// remote display, a server in another IPC namespace), it falls back to a plain image request
// for good. X errors are caught and reported, never fatal. Pictures come as 4 bytes per
// pixel in memory order B, G, R, X: 24/32-bit TrueColor screens; others are refused with an
// error.
//
// Not shared between threads: use it on the thread that owns the display connection (the GUI
// thread for Qt's own).

#include <QRect>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace corvela {

// A captured picture: width x height pixels, 4 bytes each in memory order B, G, R, X, rows
// stride bytes apart. Valid until the next capture or the capture object's end.
struct ScreenPixels
{
    const uchar *data = nullptr;
    int width = 0;
    int height = 0;
    qsizetype stride = 0;

    bool isNull() const { return data == nullptr; }
};

class ScreenCapture
{
public:
    virtual ~ScreenCapture() = default;

    // The primary monitor's rectangle on the screen now (within the screen); empty when there
    // is no screen to capture (errorText() says why).
    virtual QRect primaryMonitor() = 0;
    // Copies the area (screen coordinates, within the screen) as it is on the screen now,
    // windows on it included. Null on failure, with errorText() saying why; the next call
    // tries again.
    virtual ScreenPixels capture(const QRect &area) = 0;
    virtual QString errorText() const = 0;
    // How pixels are copied now: "MIT-SHM" or "XGetImage" on X11 (it may change after a
    // failure); empty before the first capture.
    virtual QString method() const = 0;
};

// Captures through Qt's own display connection; every call fails with an error where the
// application does not run on X11 (offscreen, Wayland).
std::unique_ptr<ScreenCapture> CreateScreenCapture();
// Captures through a connection of its own to the named X display (":1"), opened at once and
// closed with the object; every call fails with an error when it cannot be opened. For tools
// and tests that look at a display other than the application's.
std::unique_ptr<ScreenCapture> CreateScreenCapture(const QString &displayName);

} // namespace corvela
