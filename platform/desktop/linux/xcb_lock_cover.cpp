// The lock's cover on X11, with plain XCB: Xlib would end the process when a student kills its
// connection, and the cover's whole point is to live on.
//
// One poll() loop over the display connections and the control input. The connections'
// close-down mode is RetainTemporary, so the server keeps the cover's windows on the screen when
// a connection is killed. The cover holds two connections: the one its windows and grabs are
// on, and a spare that has nothing the student could find by looking at windows. When the first
// is killed, the spare takes over at once (no connection to set up while the screen waits) and
// puts a new window on top; a new spare connects once that window is shown. What the killed
// connections left behind stays below it while the kills go on, and the server takes it away
// (KillClient AllTemporary) once they stop. Idle, the cover keeps both connections open, so that
// covering needs no free client slot.
//
// Which windows it must stay above it reads from the root's children as the server has them
// (QueryTree), after every batch of events that may have changed their order: a window of
// another account's client that is mapped above the cover gets the cover put above it at once;
// a window of our own account's client (the agent's lock, alone or in a window manager's frame)
// is left above it.

#include "platform/desktop/lock_cover.h"

#include "platform/desktop/linux/x11_window_owner.h"
#include "platform/desktop/linux/xcb_support.h"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

namespace corvela {

namespace {

// Retry of a refused keyboard or pointer grab.
constexpr int kGrabRetryMs = 25;
// The windows of killed connections stay below ours as long as the kills go on (a student who
// kills the top one next only uncovers the one below it), and are taken away once no kill came
// for this long, or once this many connections have left theirs (each holds a client slot).
constexpr int kLeftoversQuietMs = 20;
constexpr int kMaxLeftoverConnections = 16;
// Reconnecting while the server refuses: from this, doubling, up to the last.
constexpr int kFirstBackoffMs = 4;
constexpr int kLastBackoffMs = 200;
// Attempts to reach the server once more at the end, to take the windows away.
constexpr int kFinalConnectAttempts = 8;
// Control lines longer than this are ignored whole.
constexpr std::size_t kMaxControlLine = 16;
// Events handled per turn of the loop; more wait for the next turn, which comes at once.
constexpr int kEventsPerTurn = 256;
// Windows above ours looked at per check of the stacking order; beyond that, ours goes on top.
constexpr std::size_t kMaxWindowsAbove = 256;
// Windows inside a frame looked at for its client, and the depth.
constexpr int kMaxFrameWindows = 64;
constexpr int kMaxFrameDepth = 2;
// Remembered owners of root children.
constexpr std::size_t kMaxKnownOwners = 1024;

constexpr char kClass[] = "corvela-cover\0Corvela"; // WM_CLASS: instance, class
constexpr char kName[] = "Corvela";

std::int64_t NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

enum class State { Uncovered, Covered, CoveredNoGrab };

// One X screen: its root's size and the cover's window on it.
struct Screen
{
    xcb_window_t root = XCB_WINDOW_NONE;
    std::uint32_t black = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    xcb_window_t cover = XCB_WINDOW_NONE;
    bool mapped = false; // the server said so (MapNotify)
    bool onTop = false;  // the last check found no other account's window above it
    // A window of our own account was above ours at the last check, or has been mapped since.
    bool ownAbove = false;
};

class LockCover
{
public:
    LockCover(int controlFd, int reportFd, int signalFd)
        : m_controlFd(controlFd), m_reportFd(reportFd), m_signalFd(signalFd)
    {}
    ~LockCover()
    {
        disconnect();
        if (m_spare)
            xcb_disconnect(m_spare);
    }

    int run();

private:
    static xcb_connection_t *open();
    bool connect();
    void disconnect();
    void lose();
    void keepSpare();
    void checkSpare();
    bool connected() const { return m_connection != nullptr; }

    void readControl();
    void handleControlLine();
    int handleEvents(bool queuedOnly);
    void handleEvent(const xcb_generic_event_t *event);
    Screen *screenOf(xcb_window_t root);

    void update();
    void cover();
    void uncover();
    void createCover(Screen &screen);
    void keepOnTop(Screen &screen);
    bool isOwnWindow(xcb_window_t window, bool overrideRedirect);
    bool isOwnFrame(xcb_window_t frame);
    void grab();
    void collectGrab();
    void forgetGrab();
    void sweepLeftovers(bool now);
    void lostGrab();
    void report(State state);
    int timeoutMs() const;

    const int m_controlFd;
    const int m_reportFd;
    const int m_signalFd;

    xcb_connection_t *m_connection = nullptr;
    xcb_connection_t *m_spare = nullptr;
    int m_preferredScreen = 0;
    std::uint32_t m_clientMask = 0; // the bits of a resource id that name its client
    std::vector<Screen> m_screens;
    std::unordered_map<xcb_window_t, bool> m_ownWindows;

    bool m_wantCover = false;
    bool m_ending = false;
    bool m_grabbed = false;
    // Grabs asked for, answers not read yet (their sequence numbers).
    bool m_keyboardAsked = false;
    bool m_pointerAsked = false;
    unsigned int m_keyboardGrab = 0;
    unsigned int m_pointerGrab = 0;
    bool m_keyboardGrabbed = false;
    bool m_pointerGrabbed = false;
    bool m_checkStack = false;
    bool m_shown = false;     // our windows are mapped and on top on every screen
    bool m_leftovers = false; // windows of killed connections may still be on the screen
    int m_losses = 0;         // connections lost since the leftovers were last taken away
    std::int64_t m_lastLossAt = -1;
    bool m_again = false; // events came in during the last turn: another turn at once
    std::int64_t m_grabRetryAt = 0;
    std::int64_t m_reconnectAt = 0;
    int m_backoffMs = 0;
    std::int64_t m_spareAt = 0;
    int m_spareBackoffMs = 0;

    std::string m_line;
    bool m_lineTooLong = false;
    State m_reported = State::Uncovered;
};

// A new connection to $DISPLAY, or nothing while the server refuses.
xcb_connection_t *LockCover::open()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // A killed connection of ours leaves its windows where they are.
    xcb_set_close_down_mode(connection, XCB_CLOSE_DOWN_RETAIN_TEMPORARY);
    xcb_prefetch_extension_data(connection, &xcb_res_id);
    xcb_flush(connection);
    return connection;
}

// The spare takes over, or a new connection when there is none.
bool LockCover::connect()
{
    xcb_connection_t *connection = m_spare ? m_spare : open();
    m_spare = nullptr;
    if (!connection)
        return false;
    m_connection = connection;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    m_clientMask = ~setup->resource_id_mask;
    m_preferredScreen = 0;
    if (const char *display = std::getenv("DISPLAY")) {
        // The screen named in it: the grabs go to its root.
        int screen = 0;
        char *host = nullptr;
        int number = 0;
        if (xcb_parse_display(display, &host, &number, &screen) != 0)
            m_preferredScreen = screen;
        std::free(host);
    }
    // Another cover of ours, killed or ended without a word, may have left windows behind.
    m_leftovers = true;
    forgetGrab();
    m_grabRetryAt = 0;
    m_checkStack = true;
    m_ownWindows.clear();
    m_screens.clear();
    const std::uint32_t events[] = {
        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
        XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW};
    for (auto it = xcb_setup_roots_iterator(setup); it.rem > 0; xcb_screen_next(&it)) {
        Screen screen;
        screen.root = it.data->root;
        screen.black = it.data->black_pixel;
        screen.width = it.data->width_in_pixels;
        screen.height = it.data->height_in_pixels;
        m_screens.push_back(screen);
        xcb_change_window_attributes(connection, screen.root, XCB_CW_EVENT_MASK, events);
    }
    if (m_preferredScreen < 0 || std::size_t(m_preferredScreen) >= m_screens.size())
        m_preferredScreen = 0;
    xcb_flush(connection);
    return !m_screens.empty();
}

// A spare connection, kept ready (and made again when it was killed).
void LockCover::keepSpare()
{
    if (m_spare || NowMs() < m_spareAt)
        return;
    m_spare = open();
    if (m_spare) {
        m_spareBackoffMs = 0;
        return;
    }
    m_spareBackoffMs =
        m_spareBackoffMs == 0 ? kFirstBackoffMs : std::min(m_spareBackoffMs * 2, kLastBackoffMs);
    m_spareAt = NowMs() + m_spareBackoffMs;
}

// The spare asks for nothing and gets no events: anything readable is its end.
void LockCover::checkSpare()
{
    if (!m_spare)
        return;
    Reply<xcb_generic_event_t> event(xcb_poll_for_event(m_spare));
    if (xcb_connection_has_error(m_spare)) {
        xcb_disconnect(m_spare);
        m_spare = nullptr;
        m_spareAt = 0;
    }
}

void LockCover::disconnect()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
    m_screens.clear();
    m_ownWindows.clear();
    m_grabbed = false;
    m_shown = false;
    m_keyboardAsked = false;
    m_pointerAsked = false;
}

// The connection broke (killed, most likely): what it had stays on the screen; the spare (or a
// new connection) at once, and the windows again.
void LockCover::lose()
{
    disconnect();
    m_leftovers = true;
    ++m_losses;
    m_lastLossAt = NowMs();
    m_reconnectAt = 0;
    m_backoffMs = 0;
}

void LockCover::readControl()
{
    char buffer[256];
    const ssize_t got = ::read(m_controlFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        // The service went away.
        m_wantCover = false;
        m_ending = true;
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\n') {
            if (!m_lineTooLong)
                handleControlLine();
            m_line.clear();
            m_lineTooLong = false;
        } else if (m_line.size() < kMaxControlLine) {
            m_line.push_back(c);
        } else {
            m_lineTooLong = true;
        }
    }
}

void LockCover::handleControlLine()
{
    std::string_view line(m_line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (line == "1")
        m_wantCover = true;
    else if (line == "0")
        m_wantCover = false;
}

Screen *LockCover::screenOf(xcb_window_t root)
{
    for (Screen &screen : m_screens)
        if (screen.root == root)
            return &screen;
    return nullptr;
}

// Handles what has come in, at most one turn's worth; how many events that was.
int LockCover::handleEvents(bool queuedOnly)
{
    int handled = 0;
    while (handled < kEventsPerTurn && connected()) {
        Reply<xcb_generic_event_t> event(queuedOnly ? xcb_poll_for_queued_event(m_connection)
                                                    : xcb_poll_for_event(m_connection));
        if (!event)
            break;
        ++handled;
        handleEvent(event.get());
    }
    return handled;
}

void LockCover::handleEvent(const xcb_generic_event_t *event)
{
    switch (event->response_type & 0x7f) {
    case 0:
        // An error: a window we stacked against went away meanwhile, say. Look again.
        m_checkStack = true;
        break;
    case XCB_MAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        Screen *screen = screenOf(e->event);
        if (!screen)
            break;
        if (e->window == screen->cover) {
            screen->mapped = true;
            // Mapped again where it was: others may have gone above it meanwhile.
            if (!screen->onTop)
                m_checkStack = true;
            break;
        }
        m_checkStack = true;
        // Another account's new window: ours above it at once, the full look follows. Not
        // while a window of our own is above ours: that one stays on top.
        if (m_wantCover && screen->mapped && !screen->ownAbove) {
            if (isOwnWindow(e->window, e->override_redirect != 0)) {
                screen->ownAbove = true;
            } else {
                const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
                xcb_configure_window(m_connection, screen->cover, XCB_CONFIG_WINDOW_STACK_MODE,
                                     above);
                xcb_flush(m_connection);
            }
        }
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        Screen *screen = screenOf(e->event);
        if (screen && e->window == screen->cover) {
            // Someone else unmapped it: back at once.
            screen->mapped = false;
            screen->onTop = false;
            xcb_map_window(m_connection, screen->cover);
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        m_ownWindows.erase(e->window);
        Screen *screen = screenOf(e->event);
        if (screen && e->window == screen->cover) {
            // Someone else destroyed it: update() makes a new one.
            screen->cover = XCB_WINDOW_NONE;
            screen->mapped = false;
            screen->onTop = false;
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        Screen *screen = screenOf(e->event);
        if (!screen)
            break;
        if (e->window == screen->root) {
            // The root changed its size: follow it.
            screen->width = e->width;
            screen->height = e->height;
            if (screen->cover != XCB_WINDOW_NONE) {
                const std::uint32_t geometry[] = {0, 0, screen->width, screen->height, 0};
                xcb_configure_window(m_connection, screen->cover,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                         XCB_CONFIG_WINDOW_BORDER_WIDTH,
                                     geometry);
            }
            break;
        }
        if (e->window == screen->cover && (e->x != 0 || e->y != 0 || e->width != screen->width ||
                                           e->height != screen->height || e->border_width != 0)) {
            // Moved or resized by someone else: back over the whole root.
            const std::uint32_t geometry[] = {0, 0, screen->width, screen->height, 0};
            xcb_configure_window(m_connection, screen->cover,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                     XCB_CONFIG_WINDOW_BORDER_WIDTH,
                                 geometry);
        }
        m_checkStack = true;
        break;
    }
    case XCB_CIRCULATE_NOTIFY:
        m_checkStack = true;
        break;
    case XCB_REPARENT_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        // A window manager framing a window changes what a root child holds.
        m_ownWindows.clear();
        m_checkStack = true;
        Screen *screen = screenOf(e->event);
        if (screen && e->window == screen->cover && e->parent != screen->root) {
            // Taken into another window: back to the root (mapped again by the server).
            xcb_reparent_window(m_connection, screen->cover, screen->root, 0, 0);
            screen->onTop = false;
        }
        break;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        const auto *e = reinterpret_cast<const xcb_focus_in_event_t *>(event);
        if (e->mode == XCB_NOTIFY_MODE_UNGRAB)
            lostGrab();
        break;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_enter_notify_event_t *>(event);
        if (e->mode == XCB_NOTIFY_MODE_UNGRAB)
            lostGrab();
        break;
    }
    default:
        break;
    }
}

// A grab ended that we did not give up (the server's ungrab keys, say): take it again.
void LockCover::lostGrab()
{
    if (!m_wantCover || !m_grabbed)
        return;
    m_grabbed = false;
    m_grabRetryAt = 0;
}

void LockCover::update()
{
    if (!connected() && NowMs() >= m_reconnectAt) {
        if (connect()) {
            m_backoffMs = 0;
        } else {
            disconnect();
            // The server refuses (all client slots taken, say): again soon, then less often.
            m_backoffMs =
                m_backoffMs == 0 ? kFirstBackoffMs : std::min(m_backoffMs * 2, kLastBackoffMs);
            m_reconnectAt = NowMs() + m_backoffMs;
        }
    }
    if (connected()) {
        if (m_wantCover)
            cover();
        else
            uncover();
        xcb_flush(m_connection);
        if (xcb_connection_has_error(m_connection))
            lose();
    }
    // Only once the screen has what it needs: connecting waits for the server.
    if (!m_ending && (!m_wantCover || m_shown))
        keepSpare();
}

void LockCover::cover()
{
    for (Screen &screen : m_screens) {
        if (screen.cover == XCB_WINDOW_NONE)
            createCover(screen);
    }
    collectGrab();
    if (!m_grabbed && !m_keyboardAsked && !m_pointerAsked && NowMs() >= m_grabRetryAt)
        grab();
    if (m_checkStack) {
        m_checkStack = false;
        for (Screen &screen : m_screens)
            keepOnTop(screen);
    }
    // A killed connection says nothing true any more (its grabs went with it).
    m_shown = !xcb_connection_has_error(m_connection) &&
              std::all_of(m_screens.begin(), m_screens.end(),
                          [](const Screen &s) { return s.mapped && s.onTop; });
    if (!m_shown)
        return;
    // Ours are on top: what killed connections left below them can go, once the kills stop.
    sweepLeftovers(false);
    if (!m_keyboardAsked && !m_pointerAsked)
        report(m_grabbed ? State::Covered : State::CoveredNoGrab);
}

void LockCover::uncover()
{
    m_shown = false;
    const bool holding = m_grabbed || m_keyboardAsked || m_pointerAsked || m_leftovers ||
                         std::any_of(m_screens.begin(), m_screens.end(),
                                     [](const Screen &s) { return s.cover != XCB_WINDOW_NONE; });
    m_checkStack = false;
    if (!holding) {
        report(State::Uncovered);
        return;
    }
    forgetGrab();
    xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
    for (Screen &screen : m_screens) {
        if (screen.cover == XCB_WINDOW_NONE)
            continue;
        xcb_unmap_window(m_connection, screen.cover);
        xcb_destroy_window(m_connection, screen.cover);
        screen.cover = XCB_WINDOW_NONE;
        screen.mapped = false;
        screen.onTop = false;
    }
    sweepLeftovers(true);
    // Reported once the server has done it all.
    Reply<xcb_get_input_focus_reply_t> done(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    if (done)
        report(State::Uncovered);
}

// A black window over the whole root, above everything (a new window is on top of its
// siblings), left alone by window managers.
void LockCover::createCover(Screen &screen)
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    const std::uint32_t values[] = {screen.black, 1};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen.root, 0, 0, screen.width,
                      screen.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, sizeof kName - 1, kName);
    xcb_map_window(m_connection, window);
    screen.cover = window;
    screen.mapped = false;
    // A new window is above all its siblings; what goes above it later comes in as an event.
    screen.onTop = true;
}

// Ours above every mapped window of another account; below those of our own account that are
// above it.
void LockCover::keepOnTop(Screen &screen)
{
    // The order holds for a window not mapped yet too.
    if (screen.cover == XCB_WINDOW_NONE)
        return;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, screen.root), nullptr));
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int ours = count - 1;
    while (ours >= 0 && children[ours] != screen.cover)
        --ours;
    if (ours < 0)
        return; // not a child of the root (being reparented back)
    const std::size_t above = std::size_t(count - 1 - ours);
    screen.ownAbove = false;
    if (above == 0) {
        screen.onTop = true;
        return;
    }
    bool ownAbove = false;
    xcb_window_t target = XCB_WINDOW_NONE;
    if (above > kMaxWindowsAbove) {
        target = children[count - 1];
    } else {
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        cookies.reserve(above);
        for (int i = count - 1; i > ours; --i)
            cookies.push_back(xcb_get_window_attributes(m_connection, children[i]));
        // Replies in order (all of them, so none is left waiting), top-most first.
        std::vector<Reply<xcb_get_window_attributes_reply_t>> attributes;
        attributes.reserve(above);
        for (const auto &cookie : cookies)
            attributes.emplace_back(xcb_get_window_attributes_reply(m_connection, cookie, nullptr));
        for (std::size_t i = 0; i < above && target == XCB_WINDOW_NONE; ++i) {
            const auto &a = attributes[i];
            if (!a || a->map_state == XCB_MAP_STATE_UNMAPPED)
                continue;
            const xcb_window_t window = children[count - 1 - int(i)];
            if (isOwnWindow(window, a->override_redirect != 0))
                ownAbove = true;
            else
                target = window;
        }
    }
    screen.ownAbove = ownAbove;
    if (target == XCB_WINDOW_NONE) {
        screen.onTop = true;
        return;
    }
    screen.onTop = false;
    if (ownAbove) {
        // Just above the other account's window, still below our own.
        const std::uint32_t values[] = {target, XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_connection, screen.cover,
                             XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    } else {
        const std::uint32_t values[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_connection, screen.cover, XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    // Our ConfigureNotify brings the next look.
}

// The root child is ours to stay below: a window of a client of our own account, or a window
// manager's frame around one of the frame's size.
bool LockCover::isOwnWindow(xcb_window_t window, bool overrideRedirect)
{
    const auto known = m_ownWindows.find(window);
    if (known != m_ownWindows.end())
        return known->second;
    const bool own =
        IsOwnAccountsWindow(m_connection, window) || (!overrideRedirect && isOwnFrame(window));
    if (m_ownWindows.size() >= kMaxKnownOwners)
        m_ownWindows.clear();
    m_ownWindows.emplace(window, own);
    return own;
}

bool LockCover::isOwnFrame(xcb_window_t frame)
{
    Reply<xcb_get_geometry_reply_t> frameGeometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, frame), nullptr));
    if (!frameGeometry)
        return false;
    // The frame's own parts are windows of the window manager; the framed window is another
    // client's.
    std::vector<std::pair<xcb_window_t, int>> pending{{frame, 0}};
    int looked = 0;
    while (!pending.empty() && looked < kMaxFrameWindows) {
        const auto [parent, depth] = pending.back();
        pending.pop_back();
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
        if (!tree)
            continue;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count && looked < kMaxFrameWindows; ++i, ++looked) {
            const xcb_window_t child = children[i];
            if ((child & m_clientMask) == (frame & m_clientMask)) {
                if (depth + 1 < kMaxFrameDepth)
                    pending.emplace_back(child, depth + 1);
                continue;
            }
            if (!IsOwnAccountsWindow(m_connection, child))
                continue;
            Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
                m_connection, xcb_get_geometry(m_connection, child), nullptr));
            if (geometry && geometry->width >= frameGeometry->width &&
                geometry->height >= frameGeometry->height)
                return true;
        }
    }
    return false;
}

// Asks for both grabs; the answers come in with the events (collectGrab()), so that nothing
// waits for them while the screen might be bare.
void LockCover::grab()
{
    const xcb_window_t root = m_screens[std::size_t(m_preferredScreen)].root;
    m_keyboardGrab = xcb_grab_keyboard(m_connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC)
                         .sequence;
    m_pointerGrab =
        xcb_grab_pointer(m_connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME)
            .sequence;
    m_keyboardAsked = true;
    m_pointerAsked = true;
}

void LockCover::collectGrab()
{
    const auto collect = [this](bool &asked, unsigned int sequence, bool &grabbed) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (!asked || xcb_poll_for_reply(m_connection, sequence, &reply, &error) == 0)
            return;
        asked = false;
        // Both replies start alike: response type, status, sequence.
        grabbed = reply && static_cast<const xcb_grab_keyboard_reply_t *>(reply)->status ==
                               XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        std::free(error);
    };
    if (!m_keyboardAsked && !m_pointerAsked)
        return;
    collect(m_keyboardAsked, m_keyboardGrab, m_keyboardGrabbed);
    collect(m_pointerAsked, m_pointerGrab, m_pointerGrabbed);
    if (m_keyboardAsked || m_pointerAsked)
        return;
    m_grabbed = m_keyboardGrabbed && m_pointerGrabbed;
    m_grabRetryAt = NowMs() + kGrabRetryMs;
}

// Grabs no longer held, answers no longer wanted.
void LockCover::forgetGrab()
{
    if (m_connection && m_keyboardAsked)
        xcb_discard_reply(m_connection, m_keyboardGrab);
    if (m_connection && m_pointerAsked)
        xcb_discard_reply(m_connection, m_pointerGrab);
    m_keyboardAsked = false;
    m_pointerAsked = false;
    m_grabbed = false;
}

void LockCover::sweepLeftovers(bool now)
{
    if (!m_leftovers)
        return;
    if (!now && m_losses < kMaxLeftoverConnections && m_lastLossAt >= 0 &&
        NowMs() - m_lastLossAt < kLeftoversQuietMs)
        return;
    xcb_kill_client(m_connection, XCB_KILL_ALL_TEMPORARY);
    m_leftovers = false;
    m_losses = 0;
}

void LockCover::report(State state)
{
    if (state == m_reported)
        return;
    m_reported = state;
    if (m_reportFd < 0)
        return;
    const char *line = state == State::Covered         ? "covered\n"
                       : state == State::CoveredNoGrab ? "covered nograb\n"
                                                       : "uncovered\n";
    std::size_t left = std::strlen(line);
    while (left > 0) {
        const ssize_t written = ::write(m_reportFd, line, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        line += written;
        left -= std::size_t(written);
    }
}

int LockCover::timeoutMs() const
{
    if (m_again)
        return 0;
    std::int64_t at = -1;
    const auto soonest = [&at](std::int64_t time) {
        at = at < 0 ? time : std::min(at, time);
    };
    if (!connected())
        soonest(m_reconnectAt);
    else if (m_wantCover && !m_grabbed && !m_keyboardAsked && !m_pointerAsked)
        soonest(m_grabRetryAt);
    if (connected() && m_wantCover && m_shown && m_leftovers && m_lastLossAt >= 0)
        soonest(m_lastLossAt + kLeftoversQuietMs);
    if (!m_spare && (!m_wantCover || m_shown))
        soonest(m_spareAt);
    if (at < 0)
        return -1;
    return int(std::clamp<std::int64_t>(at - NowMs(), 0, kLastBackoffMs));
}

int LockCover::run()
{
    update();
    while (!m_ending) {
        pollfd watch[4] = {{m_controlFd, POLLIN, 0},
                           {m_signalFd, POLLIN, 0},
                           {connected() ? xcb_get_file_descriptor(m_connection) : -1, POLLIN, 0},
                           {m_spare ? xcb_get_file_descriptor(m_spare) : -1, POLLIN, 0}};
        const int ready = ::poll(watch, 4, timeoutMs());
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (watch[1].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t got = ::read(m_signalFd, &info, sizeof info);
            m_wantCover = false;
            m_ending = true;
        }
        if (ready > 0 && watch[0].revents != 0)
            readControl();
        if (ready > 0 && watch[3].revents != 0)
            checkSpare();
        m_again = false;
        if (connected()) {
            // Beyond one turn's worth, the rest in the next turn, which comes at once.
            m_again = handleEvents(false) == kEventsPerTurn;
            if (xcb_connection_has_error(m_connection))
                lose();
        }
        update();
        // Replies waited for in update() may have brought events along: handle them now, and
        // take another turn at once to answer them.
        if (connected() && handleEvents(true) > 0)
            m_again = true;
    }

    // The end: nothing of ours stays on the screen, even when the connection has just been
    // killed and the server lets us in only after a while.
    m_wantCover = false;
    for (int attempt = 0; attempt < kFinalConnectAttempts; ++attempt) {
        if (!connected())
            m_reconnectAt = 0;
        update();
        if (connected())
            break;
        ::usleep(useconds_t(m_backoffMs) * 1000);
    }
    disconnect();
    return 0;
}

} // namespace

int RunLockCover(int controlFd, int reportFd)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return 1;
    // A write to a killed connection must not end the process.
    struct sigaction ignore = {};
    struct sigaction oldPipe = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &oldPipe);
    // The end by a signal takes the windows away like the end of the input.
    sigset_t endSignals;
    sigset_t oldMask;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &endSignals, &oldMask);
    const int signalFd = signalfd(-1, &endSignals, SFD_CLOEXEC);
    int result = 1;
    if (signalFd >= 0) {
        result = LockCover(controlFd, reportFd, signalFd).run();
        ::close(signalFd);
    }
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    return result;
}

} // namespace corvela
