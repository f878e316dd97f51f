#pragma once
// Keeping the lock windows in front of everything and holding the keyboard and pointer while
// they are shown.
//
// The X11 implementation grabs the keyboard and the pointer on the root window, with
// owner_events, so our own windows (the lock, the safe web view inside it, its menus and
// dialogs) get their events as usual and everything meant for any other client lands on the
// root and is dropped. Unmapping or destroying the lock window therefore gives nothing away, and
// no other client gets a grab in between. The lock window gets the input focus, so typing
// into a page shown inside it works.
//
// The lock windows (the lock and the covers of further X screens) are override-redirect: the
// window manager neither places nor stacks them. rootArea() gives the whole root window as the
// X server has it, which the lock covers, and a change of it is reported. A window of another
// client that is mapped or raised above ours makes the guard raise ours over it again at once,
// without a delay: at the first such event of a batch, and once more after the batch when more
// came, however often a window is raised; our own windows (popups, dialogs and the frames
// around them) stay above the lock. A window that another client unmaps is mapped
// again at once, one that is destroyed is reported so that the lock screen creates it anew, and
// a window that loses the focus or a grab is reported so that the lock screen takes them
// again.
//
// A screen saver counts only when the X server's MIT-SCREEN-SAVER extension says one is on;
// then the guard does not raise over the server's saver, but the grabs stay. A grab that
// another client keeps from us is broken where X11 allows it (a grab ends when its window
// becomes unviewable): from one second after the first refusal, engage() unmaps the foreign
// override-redirect windows, then unmaps foreign top-level windows one at a time (mapping each
// again at once, so that the window manager takes it back) until the grab succeeds; after a
// vain attempt the next comes five seconds later. Windows of clients that run under our own
// account (the X server's word, X-Resource) are never touched, and no grab is broken while one
// of them is mapped: that is our cover, which holds the screen until the lock is up and lets
// go by unmapping its window, whereupon the grabs are taken at once. A grab that another
// client holds on the root window itself cannot be broken: it stays refused and reported.
//
// While it guards, the core keyboard's keymap keeps no key that makes the X server break
// the grabs itself: the actions of XF86Ungrab (give every grab up) and XF86ClearGrab (kill the
// clients holding one), which setxkbmap's grab:break_actions option puts on Ctrl+Alt+KP_Divide
// and Ctrl+Alt+KP_Multiply, are taken out of the keymap when guarding starts and again whenever
// the keymap changes; release() does not put them back. On platforms without X11 (offscreen,
// Wayland) every call does nothing and returns false.

#include <QList>
#include <QRect>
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
        // A watched window was mapped again, lost the focus or its grab, or a window in
        // front of ours went away: check the front and take the grabs again.
        std::function<void()> frontLost;
        // The root window changed its size: cover rootArea() again.
        std::function<void()> areaChanged;
    };

    virtual ~LockGuard() = default;

    virtual void setHandlers(Handlers handlers) = 0;
    // The plain windows that cover the further monitors and screens while locked; they are
    // watched like the lock window. Replaces the previous list.
    virtual void setCoverWindows(const QList<QWidget *> &windows) = 0;

    // Grabs keyboard and pointer on the root window while the top-level lock window is shown,
    // and watches it. A grab fails while another client holds one (which is broken when it
    // can be, see above); call again until it returns true. Calling it while the grabs are
    // held takes them again (a popup of our own may have ended them) and keeps them.
    virtual bool engage(QWidget *lockWindow) = 0;
    // Gives the grabs back and stops watching. Safe to call when nothing is held.
    virtual void release() = 0;
    // True while both grabs of the last engage() are held.
    virtual bool isEngaged() const = 0;
    // True when the last engage() found another client holding the keyboard or the pointer.
    virtual bool grabRefused() const = 0;

    // The X server's screen saver is on (MIT-SCREEN-SAVER): raising over it may be skipped,
    // holding the grabs never is.
    virtual bool foregroundIsScreenSaver() = 0;
    // The window in front belongs to this process: it has the input focus, and the topmost
    // window over the lock's area is ours too (a dialog of the safe web browser, say).
    virtual bool foregroundIsOwnProcess() = 0;
    // Restores the window when minimized, raises it, activates it and gives it the input
    // focus. True when it is in front afterwards.
    virtual bool forceForeground(QWidget *window) = 0;
    // The whole root window of the X screen the top-level window is on, as the X server has
    // it, in global coordinates (logical pixels); null where unknown (no X11).
    virtual QRect rootArea(QWidget *window)
    {
        Q_UNUSED(window);
        return {};
    }
};

// The X11 guard; it falls back to doing nothing where the display is not X11.
std::unique_ptr<LockGuard> CreateLockGuard();

} // namespace corvela
