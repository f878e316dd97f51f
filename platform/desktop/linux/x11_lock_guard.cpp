#include "platform/desktop/lock_guard.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XKBproto.h>
#include <X11/extensions/scrnsaver.h>
#include <xcb/xcb.h>

namespace corvela {

namespace {

constexpr Window kNoWindow = 0;
constexpr Window kPointerRoot = 1;

// Qt's display, while its connection works: on a broken one Xlib's requests find no room
// and some of its calls would write through a null request.
Display *QtDisplay()
{
    if (!qGuiApp)
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || xcb_connection_has_error(x11->connection()) != 0)
        return nullptr;
    return x11->display();
}

Window WindowOf(QWidget *widget)
{
    return static_cast<Window>(widget->window()->winId());
}

bool Viewable(Display *display, Window window, XWindowAttributes *attributes = nullptr)
{
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0)
        return false;
    if (attributes)
        *attributes = a;
    return a.map_state == IsViewable;
}

// One CARDINAL or WINDOW value of a window property; nothing when it is missing.
std::optional<unsigned long> PropertyValue(Display *display, Window window, const char *name,
                                           Atom type)
{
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
    if (XQueryTree(display, window, &root, &info.parent, &children, &count) == 0)
        return {};
    if (children) {
        info.children.assign(children, children + count);
        XFree(children);
    }
    return info;
}

// Adds to the events this client selects on a window, keeping those Qt selected.
void SelectMore(Display *display, Window window, long mask)
{
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0)
        return;
    if ((a.your_event_mask & mask) != mask)
        XSelectInput(display, window, a.your_event_mask | mask);
}

// An action the X server carries out itself and that ends grabs: "Ungrab" (the XF86Ungrab key)
// gives every grab up, "ClsGrb" (XF86ClearGrab) kills the clients that hold one. The server
// compares the names without regard to case. The logging ones ("PrGrbs", "PrWins") stay.
bool BreaksGrabs(const XkbAction &action)
{
    if (action.type != XkbSA_XFree86Private)
        return false;
    char name[XkbAnyActionDataSize + 1] = {};
    std::memcpy(name, action.any.data, XkbAnyActionDataSize);
    return qstricmp(name, "Ungrab") == 0 || qstricmp(name, "ClsGrb") == 0;
}

// Turns every grab-breaking action of the keys into no action, on the core keyboard and,
// through it, on the keyboards attached to it. One read of the key actions when there is
// nothing to change; the actions are not given back later.
void DisarmGrabBreakingKeys(Display *display)
{
    // The key symbols come along: they tell how many actions each key has.
    XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
    if (xkb == nullptr)
        return;
    bool written = false;
    if (xkb->map && xkb->map->key_sym_map && xkb->server && xkb->server->key_acts) {
        for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
            if (!XkbKeyHasActions(xkb, key))
                continue;
            XkbAction *actions = XkbKeyActionsPtr(xkb, key);
            bool found = false;
            for (int i = 0; i < XkbKeyNumActions(xkb, key); ++i) {
                if (BreaksGrabs(actions[i])) {
                    actions[i] = XkbAction{};
                    actions[i].type = XkbSA_NoAction;
                    found = true;
                }
            }
            if (!found)
                continue;
            // Key by key: a keymap that another client changed meanwhile loses no more than
            // the actions of this key (and its change brings a new check).
            XkbMapChangesRec changes{};
            changes.changed = XkbKeyActionsMask;
            changes.first_key_act = static_cast<KeyCode>(key);
            changes.num_key_acts = 1;
            XkbChangeMap(display, xkb, &changes);
            written = true;
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    if (written)
        XFlush(display);
}

class X11LockGuard final : public LockGuard, public QAbstractNativeEventFilter
{
public:
    ~X11LockGuard() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    void setHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }

    void setCoverWindows(const QList<QWidget *> &windows) override
    {
        m_covers.clear();
        for (QWidget *w : windows)
            m_covers.append(w);
        if (m_active)
            watchWindows();
    }

    bool engage(QWidget *lockWindow) override
    {
        m_keyboard = m_pointer = false;
        m_refused = false;
        m_lockWindow = lockWindow;
        Display *display = QtDisplay();
        if (!display || !lockWindow || !lockWindow->isVisible())
            return false;
        if (!m_active) {
            m_active = true;
            startWatching(display);
        }
        watchWindows();
        const Window window = WindowOf(lockWindow);
        if (!Viewable(display, window))
            return false;
        // Events for our own windows (dialogs of the safe web browser) arrive as usual; all
        // the rest go to the lock window.
        const int keyboard =
            XGrabKeyboard(display, window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        const int pointer = XGrabPointer(
            display, window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
            GrabModeAsync, GrabModeAsync, kNoWindow, kNoWindow, CurrentTime);
        m_keyboard = keyboard == GrabSuccess;
        m_pointer = pointer == GrabSuccess;
        m_refused = keyboard == AlreadyGrabbed || keyboard == GrabFrozen ||
                    pointer == AlreadyGrabbed || pointer == GrabFrozen;
        XFlush(display);
        return m_keyboard && m_pointer;
    }

    void release() override
    {
        m_lockWindow = nullptr;
        m_refused = false;
        Display *display = QtDisplay();
        if (m_active) {
            m_active = false;
            m_watched.clear();
        }
        if (!m_keyboard && !m_pointer)
            return;
        m_keyboard = m_pointer = false;
        if (display) {
            XUngrabKeyboard(display, CurrentTime);
            XUngrabPointer(display, CurrentTime);
            XFlush(display);
        }
    }

    bool isEngaged() const override { return m_keyboard && m_pointer; }
    bool grabRefused() const override { return m_refused; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (!m_active || eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const int type = event->response_type & 0x7f;
        if (m_xkbEventBase > 0 && type == m_xkbEventBase) {
            // The keymap changed (another client's setxkbmap or xmodmap, or another keyboard
            // typing, whose keymap the core keyboard takes on): check its keys again. Qt
            // follows the keymap through the same events, so they pass on.
            const auto *e = reinterpret_cast<const xkbAnyEvent *>(event);
            if (e->xkbType == XkbNewKeyboardNotify ||
                (e->xkbType == XkbMapNotify &&
                 (reinterpret_cast<const xkbMapNotify *>(event)->changed & XkbKeyActionsMask)))
                postKeymapCheck();
            return false;
        }
        switch (type) {
        case XCB_UNMAP_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
            if (m_roots.contains(e->event)) {
                // A window in front of ours (a screen saver, say) went away.
                postFrontLost();
                break;
            }
            if (e->event != e->window)
                break;
            QWidget *w = m_watched.value(e->window);
            if (w && w->isVisible()) {
                // Unmapped by someone else: back at once, on top.
                if (Display *display = QtDisplay()) {
                    XMapRaised(display, e->window);
                    XFlush(display);
                }
                postFrontLost();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
            if (e->event != e->window)
                break;
            const QPointer<QWidget> w = m_watched.take(e->window);
            const QWidget *lost = w.data();
            if (lost == nullptr || !lost->isVisible())
                break;
            if (lost->internalWinId() != e->window) {
                // Qt made the widget a new native window itself (as it does when a widget
                // that draws through OpenGL comes in): watch that one.
                postFrontLost();
                break;
            }
            if (m_handlers.windowLost) {
                QTimer::singleShot(0, w, [this, w] {
                    if (w && m_active && m_handlers.windowLost)
                        m_handlers.windowLost(w);
                });
            }
            break;
        }
        case XCB_VISIBILITY_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
            if (e->state != XCB_VISIBILITY_UNOBSCURED && m_watched.contains(e->window))
                postFrontLost();
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
            // Ours mapped again (take the grabs), or another top-level window appeared.
            if (m_watched.contains(e->window) || m_roots.contains(e->event))
                postFrontLost();
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            // Another top-level window was restacked, moved or resized.
            if (m_roots.contains(e->event) && !m_watched.contains(e->window))
                postFrontLost();
            break;
        }
        case XCB_FOCUS_OUT: {
            const auto *e = reinterpret_cast<const xcb_focus_out_event_t *>(event);
            if (m_watched.contains(e->event) && e->detail != XCB_NOTIFY_DETAIL_INFERIOR &&
                e->detail != XCB_NOTIFY_DETAIL_POINTER && e->mode != XCB_NOTIFY_MODE_GRAB &&
                e->mode != XCB_NOTIFY_MODE_WHILE_GRABBED)
                postFrontLost();
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_leave_notify_event_t *>(event);
            // The pointer grab was taken away.
            if (e->mode == XCB_NOTIFY_MODE_UNGRAB && m_watched.contains(e->event))
                postFrontLost();
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            if (e->atom == m_activeWindowAtom && m_roots.contains(e->window))
                postFrontLost();
            break;
        }
        default:
            break;
        }
        return false;
    }

    bool foregroundIsScreenSaver() override
    {
        Display *display = QtDisplay();
        if (!display)
            return false;
        const Window root = XDefaultRootWindow(display);
        int eventBase = 0;
        int errorBase = 0;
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
        if (active == kNoWindow || !IsOwn(display, own, active, 0))
            return false;
        const Window top = topmostOverLock(display);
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
        if (!Viewable(display, window))
            return false;
        XRaiseWindow(display, window);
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
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, XDefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display, False);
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
        return focus == kPointerRoot ? kNoWindow : focus;
    }

    static bool OwnedHere(Display *display, const QSet<Window> &own, Window window)
    {
        if (own.contains(window))
            return true;
        const auto pid = PropertyValue(display, window, "_NET_WM_PID", XA_CARDINAL);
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
        for (Window w = window; w != kNoWindow && w != root; w = Tree(display, w).parent)
            if (OwnedHere(display, own, w))
                return true;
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
            saver = name.contains(u"screensaver") || cls.contains(u"screensaver");
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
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
        if (lock != nullptr && lock->isVisible())
            area = lock->window()->geometry();
        else if (const QScreen *screen = QGuiApplication::primaryScreen())
            area = screen->geometry();
        const std::vector<Window> children = Tree(display, XDefaultRootWindow(display)).children;
        // Children come bottom to top.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            XWindowAttributes a{};
            if (!Viewable(display, *it, &a) || a.c_class == InputOnly)
                continue;
            const QRect r(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
            if (area.isEmpty() || r.intersects(area))
                return *it;
        }
        return kNoWindow;
    }

    // Events on every X screen's root: new, restacked and vanished top-level windows, and the
    // active window; and the keymap, freed of its grab-breaking keys now and after each change.
    void startWatching(Display *display)
    {
        if (!m_filterInstalled) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            m_filterInstalled = true;
            m_activeWindowAtom =
                static_cast<quint32>(XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
            int opcode = 0;
            int eventBase = 0;
            int errorBase = 0;
            int major = XkbMajorVersion;
            int minor = XkbMinorVersion;
            if (XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor)) {
                m_xkbEventBase = eventBase;
                // Added to what Qt selects on this connection and never taken away: Qt needs
                // them too. Outside guarding the filter lets them pass untouched.
                XkbSelectEventDetails(display, XkbUseCoreKbd, XkbMapNotify, XkbKeyActionsMask,
                                      XkbKeyActionsMask);
                XkbSelectEventDetails(display, XkbUseCoreKbd, XkbNewKeyboardNotify,
                                      XkbAllNewKeyboardEventsMask, XkbAllNewKeyboardEventsMask);
            }
        }
        if (m_xkbEventBase > 0)
            DisarmGrabBreakingKeys(display);
        m_roots.clear();
        for (int i = 0; i < XScreenCount(display); ++i) {
            const Window root = XRootWindow(display, i);
            m_roots.insert(static_cast<quint32>(root));
            SelectMore(display, root, SubstructureNotifyMask | PropertyChangeMask);
        }
    }

    // The lock window and the covering windows, each watched once.
    void watchWindows()
    {
        Display *display = QtDisplay();
        if (!display)
            return;
        QList<QWidget *> windows;
        if (m_lockWindow)
            windows.append(m_lockWindow.data());
        for (const QPointer<QWidget> &cover : std::as_const(m_covers)) {
            QWidget *w = cover.data();
            if (w != nullptr && w->isVisible())
                windows.append(w);
        }
        for (QWidget *w : std::as_const(windows)) {
            const auto id = static_cast<quint32>(WindowOf(w));
            if (m_watched.value(id) == w)
                continue;
            m_watched.insert(id, w);
            SelectMore(display, id,
                       StructureNotifyMask | VisibilityChangeMask | FocusChangeMask |
                           LeaveWindowMask);
        }
    }

    // Checks the front once the events at hand are handled; at most every 50 ms, so that a
    // window manager that answers each raise with a restack cannot keep us busy.
    void postFrontLost()
    {
        if (m_frontPending || !m_handlers.frontLost)
            return;
        m_frontPending = true;
        const qint64 since = m_lastFront.isValid() ? m_lastFront.elapsed() : kFrontGapMs;
        QTimer::singleShot(std::max<qint64>(0, kFrontGapMs - since), &m_context, [this] {
            m_frontPending = false;
            m_lastFront.start();
            if (m_active && m_handlers.frontLost)
                m_handlers.frontLost();
        });
    }

    // Checks the keys once the events at hand are handled; our own change brings one more
    // event, whose check finds nothing left.
    void postKeymapCheck()
    {
        if (m_keymapPending)
            return;
        m_keymapPending = true;
        QTimer::singleShot(0, &m_context, [this] {
            m_keymapPending = false;
            Display *display = QtDisplay();
            if (m_active && display)
                DisarmGrabBreakingKeys(display);
        });
    }

    static constexpr qint64 kFrontGapMs = 50;

    QObject m_context; // for calls posted to the event loop; they end with the guard
    Handlers m_handlers;
    QPointer<QWidget> m_lockWindow;
    QList<QPointer<QWidget>> m_covers;
    QHash<quint32, QPointer<QWidget>> m_watched; // X window -> the widget it shows
    QSet<quint32> m_roots;
    quint32 m_activeWindowAtom = 0;
    int m_xkbEventBase = 0; // 0: no XKB on the display
    bool m_filterInstalled = false;
    bool m_active = false; // between the first engage() and release()
    bool m_frontPending = false;
    bool m_keymapPending = false;
    QElapsedTimer m_lastFront;
    bool m_keyboard = false;
    bool m_pointer = false;
    bool m_refused = false;
};

} // namespace

std::unique_ptr<LockGuard> CreateLockGuard()
{
    return std::make_unique<X11LockGuard>();
}

} // namespace corvela
