/*
 * Holds keyboard and pointer for a lock window under X11 and tells what stands in front of the
 * user: a screen saver, a window of this process, or something else. It issues Xlib calls on Qt's
 * own display connection. engage grabs both devices and release drops them; isEngaged holds only
 * while both grabs are held. The foreground checks take the window manager's _NET_ACTIVE_WINDOW,
 * else the input focus, and scan the root's children from the top over the lock's area; a window
 * counts as own by Qt's window ids or by _NET_WM_PID.
 */
#include "platform/lock_guard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include <cstring>
#include <optional>
#include <vector>

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

namespace corvela {

namespace {

// kNoWindow is X's None; kPointerRoot is the value XGetInputFocus gives when focus follows the
// pointer.
constexpr Window kNoWindow = 0;
constexpr Window kPointerRoot = 1;

Display *QtDisplay()
{
    // Null before a QGuiApplication exists or when Qt does not run on X11.
    if (!qGuiApp)
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

Window WindowOf(QWidget *widget)
{
    // The top-level window: grabs and focus act on the whole window, not a child widget.
    return static_cast<Window>(widget->window()->winId());
}

bool Viewable(Display *display, Window window, XWindowAttributes *attributes = nullptr)
{
    XWindowAttributes a{};
    // Zero comes back for a window that no longer exists.
    if (XGetWindowAttributes(display, window, &a) == 0)
        return false;
    if (attributes)
        *attributes = a;
    // IsViewable holds only when the window and all its ancestors are mapped.
    return a.map_state == IsViewable;
}

// One CARDINAL or WINDOW value of a window property; nothing when it is missing.
std::optional<unsigned long> PropertyValue(Display *display, Window window, const char *name,
                                           Atom type)
{
    // Only an existing atom is looked up; an atom nobody interned comes back as 0, so no window
    // can carry that property.
    const Atom property = XInternAtom(display, name, True);
    if (property == kNoWindow)
        return std::nullopt;
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::optional<unsigned long> result;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &actualFormat,
                           &count, &after, &data) == Success &&
        data && actualType == type && actualFormat == 32 && count == 1) {
        // Format-32 values come back as longs, whatever their width on the wire.
        unsigned long value = 0;
        std::memcpy(&value, data, sizeof value);
        result = value;
    }
    // Freed whatever type or size it came back with.
    if (data)
        XFree(data);
    return result;
}

struct TreeInfo
{
    Window parent = kNoWindow;
    std::vector<Window> children; // bottom to top
};

TreeInfo Tree(Display *display, Window window)
{
    TreeInfo info;
    Window root = kNoWindow;
    Window *children = nullptr;
    unsigned int count = 0;
    // A failed query, as for a window that is gone, yields parent kNoWindow, which ends the climb
    // in IsOwn.
    if (XQueryTree(display, window, &root, &info.parent, &children, &count) == 0)
        return {};
    if (children) {
        info.children.assign(children, children + count);
        XFree(children);
    }
    return info;
}

class X11LockGuard final : public LockGuard
{
public:
    bool engage(QWidget *lockWindow) override
    {
        // Flags are cleared first, so a failed engage never reports an earlier grab as held.
        m_keyboard = m_pointer = false;
        m_lockWindow = lockWindow;
        Display *display = QtDisplay();
        // A hidden widget has no mapped X window to grab.
        if (!display || !lockWindow || !lockWindow->isVisible())
            return false;
        const Window window = WindowOf(lockWindow);
        if (!Viewable(display, window))
            return false;
        // Events for our own windows (dialogs of the safe web browser) arrive as usual; all
        // the rest go to the lock window.
        m_keyboard = XGrabKeyboard(display, window, True, GrabModeAsync, GrabModeAsync,
                                   CurrentTime) == GrabSuccess;
        // Owner events on: events for this client's other windows go to them; only button and
        // motion events are reported to the lock window, the pointer is not confined and the
        // cursor is left as it is. A grab fails while another client holds one, so one grab may
        // succeed and the other not.
        m_pointer =
            XGrabPointer(display, window, True,
                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, kNoWindow, kNoWindow, CurrentTime) == GrabSuccess;
        // Sent now rather than at Qt's next flush.
        XFlush(display);
        // With only one grab held, engage and isEngaged report false, and release still drops it.
        return m_keyboard && m_pointer;
    }

    void release() override
    {
        m_lockWindow = nullptr;
        // Past this check both devices are ungrabbed, even when only one grab succeeded.
        if (!m_keyboard && !m_pointer)
            return;
        m_keyboard = m_pointer = false;
        if (Display *display = QtDisplay()) {
            XUngrabKeyboard(display, CurrentTime);
            XUngrabPointer(display, CurrentTime);
            XFlush(display);
        }
    }

    bool isEngaged() const override { return m_keyboard && m_pointer; }

    bool foregroundIsScreenSaver() override
    {
        Display *display = QtDisplay();
        if (!display)
            return false;
        const Window root = XDefaultRootWindow(display);
        int eventBase = 0;
        int errorBase = 0;
        // The screen saver extension reports the server's own blanking; ScreenSaverOn means it is
        // on now.
        if (XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
            if (XScreenSaverInfo *info = XScreenSaverAllocInfo()) {
                const bool on =
                    XScreenSaverQueryInfo(display, root, info) != 0 && info->state == ScreenSaverOn;
                XFree(info);
                if (on)
                    return true;
            }
        }
        // Screen savers that draw their own window (xscreensaver, the desktops' savers).
        return IsScreenSaverWindow(display, activeWindow(display), 2) ||
               IsScreenSaverWindow(display, topmostOverLock(display), 2);
    }

    bool foregroundIsOwnProcess() override
    {
        Display *display = QtDisplay();
        if (!display)
            return false;
        const QSet<Window> own = ownWindows();
        const Window active = activeWindow(display);
        // The active window must be ours or inside ours without looking into frames, and the
        // topmost window over the lock must be ours or hold ours within two levels.
        if (active == kNoWindow || !IsOwn(display, own, active, 0))
            return false;
        const Window top = topmostOverLock(display);
        // With nothing mapped over the area, the active window alone decides.
        return top == kNoWindow || IsOwn(display, own, top, 2);
    }

    bool forceForeground(QWidget *widget) override
    {
        Display *display = QtDisplay();
        if (!display || !widget)
            return false;
        QWidget *top = widget->window();
        if (top->isMinimized())
            top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
        top->raise();
        top->activateWindow();
        const Window window = WindowOf(top);
        // A window still unmapped after raising can't take focus, so the requests below are
        // skipped.
        if (!Viewable(display, window))
            return false;
        XRaiseWindow(display, window);
        // RevertToParent: when the window disappears, focus passes to its parent.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        // Window managers that follow EWMH expect the request as a client message; source
        // indication 2 (a pager) makes them honour it without focus-stealing prevention.
        const Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = activeAtom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        // The second word is the request's timestamp.
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, XDefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // Waits until the server has handled the requests, so the check below sees their effect; a
        // window manager may still act later.
        XSync(display, False);
        // The result tells whether the window ended up in front, not whether the requests were
        // sent.
        return foregroundIsOwnProcess();
    }

private:
    static QSet<Window> ownWindows()
    {
        QSet<Window> own;
        const QWindowList windows = QGuiApplication::allWindows();
        for (QWindow *w : windows)
            if (w->handle())
                own.insert(static_cast<Window>(w->winId()));
        return own;
    }

    // The active window as the window manager publishes it, else the input focus.
    static Window activeWindow(Display *display)
    {
        const Window root = XDefaultRootWindow(display);
        if (const auto active = PropertyValue(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW))
            return static_cast<Window>(*active);
        Window focus = kNoWindow;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // Focus following the pointer names no window.
        return focus == kPointerRoot ? kNoWindow : focus;
    }

    static bool OwnedHere(Display *display, const QSet<Window> &own, Window window)
    {
        if (own.contains(window))
            return true;
        const auto pid = PropertyValue(display, window, "_NET_WM_PID", XA_CARDINAL);
        // _NET_WM_PID is set by each client itself; matching our pid catches this process's
        // windows missing from own.
        return pid && static_cast<qint64>(*pid) == QCoreApplication::applicationPid();
    }

    // Looks down from the window: a window manager's frame holds the client window.
    static bool OwnedBelow(Display *display, const QSet<Window> &own, Window window, int depth)
    {
        if (OwnedHere(display, own, window))
            return true;
        if (depth <= 0)
            return false;
        for (Window child : Tree(display, window).children)
            if (OwnedBelow(display, own, child, depth - 1))
                return true;
        return false;
    }

    // Our window, a window inside ours, or (depth > 0) a frame around ours.
    static bool IsOwn(Display *display, const QSet<Window> &own, Window window, int depth)
    {
        const Window root = XDefaultRootWindow(display);
        // Climbs toward the root, so a window nested inside one of ours counts as ours.
        for (Window w = window; w != kNoWindow && w != root; w = Tree(display, w).parent)
            if (OwnedHere(display, own, w))
                return true;
        // Only with depth left does it look down, for a frame; depth 2 reaches a client two levels
        // below.
        return depth > 0 && OwnedBelow(display, own, window, depth);
    }

    static bool IsScreenSaverWindow(Display *display, Window window, int depth)
    {
        if (window == kNoWindow)
            return false;
        XClassHint hint{};
        bool saver = false;
        if (XGetClassHint(display, window, &hint) != 0) {
            const QString name = QString::fromLocal8Bit(hint.res_name).toLower();
            const QString cls = QString::fromLocal8Bit(hint.res_class).toLower();
            // Lower case first: a class "XScreenSaver" becomes "xscreensaver" and matches.
            saver = name.contains(u"screensaver") || cls.contains(u"screensaver");
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        // Stops on a match or when no depth is left.
        if (saver || depth <= 0)
            return saver;
        // A window manager's frame: look at the client inside.
        for (Window child : Tree(display, window).children)
            if (IsScreenSaverWindow(display, child, depth - 1))
                return true;
        return false;
    }

    // The highest mapped window among the root's children that overlaps the lock's area
    // (the primary screen when no lock window is known).
    Window topmostOverLock(Display *display) const
    {
        QRect area;
        const QWidget *lock = m_lockWindow.data();
        // A destroyed lock widget reads as null through QPointer; it and a hidden one fall back to
        // the primary screen.
        if (lock != nullptr && lock->isVisible())
            area = lock->window()->geometry();
        else if (const QScreen *screen = QGuiApplication::primaryScreen())
            area = screen->geometry();
        const std::vector<Window> children = Tree(display, XDefaultRootWindow(display)).children;
        // Children come bottom to top.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            XWindowAttributes a{};
            // Unmapped and InputOnly windows show nothing and are passed over.
            if (!Viewable(display, *it, &a) || a.c_class == InputOnly)
                continue;
            // The border counts: a 100×50 window with a 2-pixel border covers 104×54 from its x
            // and y.
            const QRect r(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
            // An empty area, with no screen known, takes the highest viewable window.
            if (area.isEmpty() || r.intersects(area))
                return *it;
        }
        return kNoWindow;
    }

    // Turns null when the lock widget is destroyed, which topmostOverLock checks before use.
    QPointer<QWidget> m_lockWindow;
    bool m_keyboard = false;
    bool m_pointer = false;
};

} // namespace

std::unique_ptr<LockGuard> CreateLockGuard()
{
    return std::make_unique<X11LockGuard>();
}

} // namespace corvela
