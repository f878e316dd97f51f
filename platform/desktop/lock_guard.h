#pragma once
// Keeping the lock window in front of everything and holding the keyboard and pointer while
// it is shown.
//
// The X11 implementation grabs the keyboard and pointer for the lock window, so that other
// clients (the window manager's Alt+Tab and Alt+F4 among them) get no input, and watches the
// lock window and the covering windows of the further monitors through X events: a window that
// another client unmaps is mapped again at once, one that is destroyed is reported so that the
// lock screen creates it anew, and a window that gets covered, loses the focus or loses its
// grab is reported so that the lock screen pulls it back in front and takes the grabs again at
// once. While it guards, the core keyboard's keymap keeps no key that makes the X server break
// the grabs itself: the actions of XF86Ungrab (give every grab up) and XF86ClearGrab (kill the
// clients holding one), which setxkbmap's grab:break_actions option puts on Ctrl+Alt+KP_Divide
// and Ctrl+Alt+KP_Multiply, are taken out of the keymap when guarding starts and again whenever
// the keymap changes; release() does not put them back. On platforms without X11 (offscreen,
// Wayland) every call does nothing and returns false.

#include <QList>
#include <QtGlobal>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace corvela {

class LockGuard
{
public:
    // What the guard saw happen, reported from the event loop (never from inside the
    // display's event handling), each at most once per turn of the loop.
    struct Handlers
    {
        // A watched window was destroyed by someone else: create it anew.
        std::function<void(QWidget *window)> windowLost;
        // A watched window got covered, mapped again, lost the focus or its grab: check the
        // front and take the grabs again.
        std::function<void()> frontLost;
    };

    virtual ~LockGuard() = default;

    virtual void setHandlers(Handlers handlers) = 0;
    // The plain windows that cover the further monitors and screens while locked; they are
    // watched like the lock window. Replaces the previous list.
    virtual void setCoverWindows(const QList<QWidget *> &windows) = 0;

    // Grabs keyboard and pointer for the top-level lock window. A grab fails while the window
    // is not yet mapped or while another client holds a grab; call again until it returns
    // true. Calling it while the grabs are held is cheap and keeps them.
    virtual bool engage(QWidget *lockWindow) = 0;
    // Gives the grabs back and stops watching. Safe to call when nothing is held.
    virtual void release() = 0;
    // True while both grabs of the last engage() are held.
    virtual bool isEngaged() const = 0;
    // True when the last engage() found the lock window on the screen and another client
    // holding the keyboard or the pointer.
    virtual bool grabRefused() const = 0;

    // A screen saver (or the display's own blanking) is in front: leave it there.
    virtual bool foregroundIsScreenSaver() = 0;
    // The window in front belongs to this process: it has the input focus, and the topmost
    // window over the lock's area is ours too (a dialog of the safe web browser, say).
    virtual bool foregroundIsOwnProcess() = 0;
    // Restores the window when minimized, raises it, activates it and gives it the input
    // focus. True when it is in front afterwards.
    virtual bool forceForeground(QWidget *window) = 0;
};

// The X11 guard; it falls back to doing nothing where the display is not X11.
std::unique_ptr<LockGuard> CreateLockGuard();

} // namespace corvela
