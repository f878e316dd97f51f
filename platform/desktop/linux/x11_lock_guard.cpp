#include "platform/desktop/lock_guard.h"

#include "platform/system/intervals.h"

#include "platform/desktop/linux/x11_window_owner.h"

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
#include <utility>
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

// The window among the window and its descendants (down to depth) that a client made: the one
// with WM_STATE when a window manager's frame holds it, else the window itself.
Window ClientWindow(Display *display, Window window, int depth)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", True);
    if (wmState == kNoWindow)
        return window;
    std::vector<Window> level{window};
    for (int d = 0; d <= depth && !level.empty(); ++d) {
        std::vector<Window> next;
        for (Window w : level) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            const bool has = XGetWindowProperty(display, w, wmState, 0, 0, False, AnyPropertyType,
                                                &type, &format, &count, &after, &data) == Success &&
                             type != kNoWindow;
            if (data)
                XFree(data);
            if (has)
                return w;
            const std::vector<Window> children = Tree(display, w).children;
            next.insert(next.end(), children.begin(), children.end());
        }
        level = std::move(next);
    }
    return window;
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
        m_lockWindow = lockWindow;
        Display *display = QtDisplay();
        if (!display || !lockWindow || !lockWindow->isVisible()) {
            m_keyboard = m_pointer = m_refused = false;
            return false;
        }
        if (!m_active) {
            m_active = true;
            startWatching(display);
        }
        watchWindows();
        // On the root window, which nobody unmaps: the lock window may come and go meanwhile.
        grab(display);
        if (m_refused) {
            if (!m_refusedFor.isValid())
                m_refusedFor.start();
            else if (m_refusedFor.elapsed() >= m_breakAfterMs &&
                     (!m_lastBreak.isValid() || m_lastBreak.elapsed() >= m_breakAgainMs) &&
                     !ownCoverShown(display))
                breakForeignGrab(display);
        } else {
            m_refusedFor.invalidate();
            m_lastBreak.invalidate();
        }
        XFlush(display);
        return isEngaged();
    }

    void release() override
    {
        m_lockWindow = nullptr;
        m_refused = false;
        m_refusedFor.invalidate();
        m_lastBreak.invalidate();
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
        if (m_saverEventBase > 0 && type == m_saverEventBase + ScreenSaverNotify) {
            // The server's saver went on or off (the state is the event's second byte).
            m_saverOn = reinterpret_cast<const quint8 *>(event)[1] == ScreenSaverOn;
            if (!m_saverOn)
                restackNow(XCB_WINDOW_NONE);
            return false;
        }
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
                // A window in front of ours went away; when it held a grab (our cover handing
                // over), the grab is free now.
                if (!m_watched.contains(e->window))
                    postFrontLost();
                break;
            }
            if (e->event != e->window)
                break;
            QWidget *w = m_watched.value(e->window);
            if (w && w->isVisible()) {
                // Unmapped by someone else: back at once, on top. The grabs on the root stay.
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
            m_foreignOverrides.remove(e->window);
            m_ownAccountOverrides.remove(e->window);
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
            // Covered: by a window that another event names (mapped or restacked), or by a
            // window that comes in between otherwise.
            if (e->state != XCB_VISIBILITY_UNOBSCURED && m_watched.contains(e->window) &&
                !m_restackPending)
                restackNow(XCB_WINDOW_NONE);
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
            if (m_watched.contains(e->window))
                postFrontLost(); // ours mapped again: the focus
            else if (m_roots.contains(e->event))
                restackNow(e->window); // another top-level window appeared, on top
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            if (!m_roots.contains(e->event))
                break;
            if (e->window == e->event) {
                // The root itself: the screen's size changed.
                postAreaChanged();
            } else if (!m_watched.contains(e->window)) {
                // Another top-level window was restacked, moved or resized.
                restackNow(e->window);
            }
            break;
        }
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            const auto *e = reinterpret_cast<const xcb_focus_in_event_t *>(event);
            if (!m_watched.contains(e->event) && !m_roots.contains(e->event))
                break;
            if (e->mode == XCB_NOTIFY_MODE_UNGRAB) {
                // A keyboard grab ended: ours, taken over by a popup of our own that is gone
                // now, or another client's, which frees the keyboard for us.
                m_keyboard = false;
                postFrontLost();
            } else if (type == XCB_FOCUS_OUT && m_watched.contains(e->event) &&
                       e->detail != XCB_NOTIFY_DETAIL_INFERIOR &&
                       e->detail != XCB_NOTIFY_DETAIL_POINTER && e->mode != XCB_NOTIFY_MODE_GRAB) {
                postFrontLost();
            }
            break;
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_enter_notify_event_t *>(event);
            // A pointer grab ended (ours or another client's, as above).
            if (e->mode == XCB_NOTIFY_MODE_UNGRAB &&
                (m_watched.contains(e->event) || m_roots.contains(e->event))) {
                m_pointer = false;
                postFrontLost();
            }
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
        return display && SaverIsOn(display);
    }

    bool foregroundIsOwnProcess() override
    {
        Display *display = QtDisplay();
        if (!display)
            return false;
        const QSet<Window> own = ownWindows();
        Window focus = kNoWindow;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == kNoWindow || focus == kPointerRoot || !IsOwn(display, own, focus, 0))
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
        // A window that the window manager manages (a dialog of the safe web browser): ask it
        // too. Source indication 2 (a pager) makes it honour the request without
        // focus-stealing prevention.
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

    QRect rootArea(QWidget *widget) override
    {
        Display *display = QtDisplay();
        if (!display || !widget)
            return {};
        QWidget *top = widget->window();
        Window root = kNoWindow;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (XGetGeometry(display, WindowOf(top), &root, &x, &y, &width, &height, &border, &depth) ==
                0 ||
            XGetGeometry(display, root, &root, &x, &y, &width, &height, &border, &depth) == 0)
            return {};
        const qreal ratio = top->devicePixelRatioF() > 0 ? top->devicePixelRatioF() : 1.0;
        return QRect(0, 0, qRound(width / ratio), qRound(height / ratio));
    }

private:
    static bool SaverIsOn(Display *display)
    {
        int eventBase = 0;
        int errorBase = 0;
        if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase))
            return false;
        XScreenSaverInfo *info = XScreenSaverAllocInfo();
        if (!info)
            return false;
        const bool on = XScreenSaverQueryInfo(display, XDefaultRootWindow(display), info) != 0 &&
                        info->state == ScreenSaverOn;
        XFree(info);
        return on;
    }

    static QSet<Window> ownWindows()
    {
        QSet<Window> own;
        const QWindowList windows = QGuiApplication::allWindows();
        for (QWindow *w : windows)
            if (w->handle())
                own.insert(static_cast<Window>(w->winId()));
        return own;
    }

    static xcb_connection_t *QtConnection()
    {
        const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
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

    // A top-level window (or the client window in its frame) of another client that runs
    // under our own account.
    static bool OwnAccounts(Display *display, Window window)
    {
        xcb_connection_t *connection = QtConnection();
        return connection &&
               (IsOwnAccountsWindow(connection, static_cast<xcb_window_t>(window)) ||
                IsOwnAccountsWindow(connection,
                                    static_cast<xcb_window_t>(ClientWindow(display, window, 2))));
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

    // Both grabs on the root window of the lock's screen; a grab we hold is taken again,
    // which keeps it.
    void grab(Display *display)
    {
        const Window root = XRootWindowOfScreen(XDefaultScreenOfDisplay(display));
        const int keyboard =
            XGrabKeyboard(display, root, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        const int pointer = XGrabPointer(
            display, root, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
            GrabModeAsync, GrabModeAsync, kNoWindow, kNoWindow, CurrentTime);
        m_keyboard = keyboard == GrabSuccess;
        m_pointer = pointer == GrabSuccess;
        m_refused = keyboard == AlreadyGrabbed || keyboard == GrabFrozen ||
                    pointer == AlreadyGrabbed || pointer == GrabFrozen;
    }

    // A window of another client of our own account is mapped: our cover, whose grabs are
    // expected until it hands over.
    bool ownCoverShown(Display *display) const
    {
        const QSet<Window> own = ownWindows();
        for (const quint32 root : m_roots) {
            for (Window w : Tree(display, root).children) {
                if (own.contains(w) || !Viewable(display, w))
                    continue;
                if (OwnAccounts(display, w))
                    return true;
            }
        }
        return false;
    }

    // Ends the grab that another client keeps from us by making its grab window unviewable:
    // first the foreign override-redirect windows (menus, tricks) go, then one top-level window
    // after the other is unmapped for a moment and mapped again (the window manager takes a
    // managed one back) until the grabs are ours. Our own windows and those of our account are
    // left alone; a grab on the root window itself stays.
    void breakForeignGrab(Display *display)
    {
        const QSet<Window> own = ownWindows();
        std::vector<Window> candidates; // top to bottom
        for (const quint32 root : m_roots) {
            const std::vector<Window> children = Tree(display, root).children;
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                XWindowAttributes a{};
                if (own.contains(*it) || !Viewable(display, *it, &a) || IsOwn(display, own, *it, 2))
                    continue;
                if (OwnAccounts(display, *it))
                    continue;
                if (a.override_redirect)
                    XUnmapWindow(display, *it);
                else
                    candidates.push_back(*it);
            }
        }
        grab(display);
        for (auto it = candidates.begin(); m_refused && it != candidates.end(); ++it) {
            const Window client = ClientWindow(display, *it, 2);
            XUnmapWindow(display, client);
            grab(display);
            XMapWindow(display, client);
        }
        if (m_refused) {
            // Held where nothing of it can be unmapped (the root window): try again later, not
            // at every retry, so that the student's windows are not unmapped over and over.
            m_lastBreak.start();
        } else {
            m_refusedFor.invalidate();
            m_lastBreak.invalidate();
        }
    }

    // Events on every X screen's root: new, restacked and vanished top-level windows, the
    // root's own size, and the ends of grabs; and the keymap, freed of its grab-breaking keys
    // now and after each change.
    void startWatching(Display *display)
    {
        if (!m_filterInstalled) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            m_filterInstalled = true;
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
        // The server's saver, followed through its events where the extension is there.
        int saverEvents = 0;
        int saverErrors = 0;
        if (XScreenSaverQueryExtension(display, &saverEvents, &saverErrors)) {
            m_saverEventBase = saverEvents;
            for (int i = 0; i < XScreenCount(display); ++i)
                XScreenSaverSelectInput(display, XRootWindow(display, i), ScreenSaverNotifyMask);
            m_saverOn = SaverIsOn(display);
        }
        m_roots.clear();
        for (int i = 0; i < XScreenCount(display); ++i) {
            const Window root = XRootWindow(display, i);
            m_roots.insert(static_cast<quint32>(root));
            SelectMore(display, root,
                       SubstructureNotifyMask | StructureNotifyMask | FocusChangeMask |
                           EnterWindowMask | LeaveWindowMask);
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
                           EnterWindowMask | LeaveWindowMask);
        }
    }

    // Raises our windows over every window of another client above them, on each X screen:
    // first the lock windows, then our other windows that were above them (popups, dialogs
    // and their frames), in their order. Nothing while the X server's saver is on.
    void restack(quint32 moved)
    {
        Display *display = QtDisplay();
        if (!display || !m_active)
            return;
        if (m_foreignOverrides.contains(moved) && !ownWindowsBesideLock()) {
            // Another client's override-redirect window, known to cover ours, moved again (a
            // raise in a loop) and nothing of ours is to stay above the lock: it goes, and ours
            // go up again, with no question asked of the server.
            if (!m_ownAccountOverrides.contains(moved))
                XUnmapWindow(display, moved);
            raiseLockWindows(display);
            return;
        }

        const QSet<Window> own = ownWindows();
        bool raised = false;
        for (const quint32 root : std::as_const(m_roots)) {
            const std::vector<Window> children = Tree(display, root).children; // bottom to top
            auto lowest = std::find_if(children.begin(), children.end(), [this](Window w) {
                return m_watched.contains(static_cast<quint32>(w));
            });
            if (lowest == children.end())
                continue;
            std::vector<Window> lockWindows;
            std::vector<Window> ownAbove;
            std::vector<Window> foreignAbove;
            bool covered = false;
            for (auto it = lowest; it != children.end(); ++it) {
                if (m_watched.contains(static_cast<quint32>(*it))) {
                    lockWindows.push_back(*it);
                    continue;
                }
                XWindowAttributes a{};
                if (!Viewable(display, *it, &a) || a.c_class == InputOnly)
                    continue;
                // Another client's override-redirect window stays another's (no window
                // manager puts ours into it): asked once.
                const auto id = static_cast<quint32>(*it);
                const bool foreign = a.override_redirect && m_foreignOverrides.contains(id);
                if (!foreign && IsOwn(display, own, *it, 2)) {
                    ownAbove.push_back(*it);
                    continue;
                }
                if (a.override_redirect) {
                    m_foreignOverrides.insert(id);
                    // A student's override-redirect window over the lock (a menu of the locked
                    // desktop, or a trick) has nothing to show there: it is unmapped, so that a
                    // raise in a loop raises nothing. The cover of our own account stays.
                    if (OwnAccounts(display, *it))
                        m_ownAccountOverrides.insert(id);
                    else
                        foreignAbove.push_back(*it);
                }
                covered = true;
            }
            if (!covered || saverOn(display))
                continue;
            for (Window w : foreignAbove)
                XUnmapWindow(display, w);
            for (Window w : lockWindows)
                XRaiseWindow(display, w);
            for (Window w : ownAbove)
                XRaiseWindow(display, w);
            raised = true;
        }
        if (raised)
            XFlush(display);
    }

    // Each runs once the events at hand are handled: however many events come in one batch
    // (a window raised in a loop), one check per batch.
    void postFrontLost()
    {
        if (m_frontPending || !m_handlers.frontLost)
            return;
        m_frontPending = true;
        QTimer::singleShot(0, &m_context, [this] {
            m_frontPending = false;
            if (m_active && m_handlers.frontLost)
                m_handlers.frontLost();
        });
    }

    // Restacks at once, at the first such event of a batch; the events after it in the same
    // batch bring one more restack once the batch is handled.
    void restackNow(quint32 moved)
    {
        if (m_restackPending) {
            m_restackAgain = true;
            return;
        }
        m_restackPending = true;
        restack(moved);
        QTimer::singleShot(0, &m_context, [this] {
            m_restackPending = false;
            if (std::exchange(m_restackAgain, false))
                restack(XCB_WINDOW_NONE);
        });
    }

    // Our visible top-level windows other than the lock and its covers (popups, dialogs).
    bool ownWindowsBesideLock() const
    {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.cbegin(), windows.cend(), [this](const QWindow *w) {
            return w->isVisible() && w->handle() &&
                   !m_watched.contains(static_cast<quint32>(w->winId()));
        });
    }

    void raiseLockWindows(Display *display)
    {
        if (saverOn(display))
            return;
        for (auto it = m_watched.cbegin(); it != m_watched.cend(); ++it) {
            const QWidget *w = it.value().data();
            if (w != nullptr && w->isVisible())
                XRaiseWindow(display, it.key());
        }
        XFlush(display);
    }

    void postAreaChanged()
    {
        if (m_areaPending || !m_handlers.areaChanged)
            return;
        m_areaPending = true;
        QTimer::singleShot(0, &m_context, [this] {
            m_areaPending = false;
            if (m_active && m_handlers.areaChanged)
                m_handlers.areaChanged();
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

    // The server's saver is on: from its events, else asked.
    bool saverOn(Display *display) const
    {
        return m_saverEventBase > 0 ? m_saverOn : SaverIsOn(display);
    }

    // How long a refused grab is left to its holder before it is broken, and how long after a
    // vain attempt the next one comes (five times as long).
    const qint64 m_breakAfterMs = IntervalSetting("CORVELA_GRAB_BREAK_MS", 1000);
    const qint64 m_breakAgainMs = 5 * m_breakAfterMs;

    QObject m_context; // for calls posted to the event loop; they end with the guard
    Handlers m_handlers;
    QPointer<QWidget> m_lockWindow;
    QList<QPointer<QWidget>> m_covers;
    QHash<quint32, QPointer<QWidget>> m_watched; // X window -> the widget it shows
    QSet<quint32> m_roots;
    QSet<quint32> m_foreignOverrides;    // other clients' override-redirect windows seen over ours
    QSet<quint32> m_ownAccountOverrides; // ... of those, the ones of our own account (the cover)
    int m_xkbEventBase = 0;              // 0: no XKB on the display
    int m_saverEventBase = 0;            // 0: no MIT-SCREEN-SAVER on the display
    bool m_saverOn = false;
    bool m_filterInstalled = false;
    bool m_active = false; // between the first engage() and release()
    bool m_frontPending = false;
    bool m_restackPending = false;
    bool m_restackAgain = false;
    bool m_areaPending = false;
    bool m_keymapPending = false;
    bool m_keyboard = false;
    bool m_pointer = false;
    bool m_refused = false;
    QElapsedTimer m_refusedFor; // since the first refusal of the grabs now refused
    QElapsedTimer m_lastBreak;  // since the last attempt to break them that failed
};

} // namespace

std::unique_ptr<LockGuard> CreateLockGuard()
{
    return std::make_unique<X11LockGuard>();
}

} // namespace corvela
