// A foreign X client for tst_lock_heal, a student's tool on the lock's display, by its
// arguments:
//   hold            grabs the keyboard (retrying until it holds), prints "held" and keeps the
//                   grab until killed or until a line on its standard input hides its window;
//   hold-root       the same with the grab on the root window;
//   try             for every line read on its standard input tries to grab the keyboard,
//                   prints "grab=1" or "grab=0" and lets a grab that it got go again;
//   student TRICK LOCK PERIOD
//                   shows a window over the whole screen that counts the keys it gets, prints
//                   "ready" and the window's id and plays TRICK against the lock window LOCK (hex)
//                   from the line "go" on, every PERIOD milliseconds; the line "count" prints
//                   "keys=K tricks=T" (keys received, tricks played), the line "focus" gives
//                   its window the input focus, "stop" ends the trick. The tricks:
//                   saver   maps an override-redirect window of class XScreenSaver, and each
//                           time unmaps the lock, raises that window, focuses it and grabs
//                           keyboard and pointer for it;
//                   unmap   each time unmaps the lock and focuses its window;
//                   grab    holds a keyboard grab on its window from before "ready" on;
//                   over    its window is override-redirect and mapped on top at "go";
//                   raise   the same, raised again each time.

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace {

constexpr long kKeyAndFocus = KeyPressMask | FocusChangeMask | StructureNotifyMask;

// The lock's windows come and go: requests on a window that is gone change nothing.
int IgnoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

int HoldRoot()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window root = XDefaultRootWindow(display);
    while (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
           GrabSuccess)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

Window MakeWindow(Display *display, bool overrideRedirect, const char *name, const char *cls)
{
    const int screen = XDefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect ? True : False;
    attributes.background_pixel = 0x00ff00; // green
    attributes.event_mask = kKeyAndFocus;
    const Window window = XCreateWindow(
        display, XRootWindow(display, screen), 0, 0,
        static_cast<unsigned int>(XDisplayWidth(display, screen)),
        static_cast<unsigned int>(XDisplayHeight(display, screen)), 0, CopyFromParent, InputOutput,
        nullptr, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, name);
    XClassHint hint{};
    hint.res_name = const_cast<char *>(cls);
    hint.res_class = const_cast<char *>(cls);
    XSetClassHint(display, window, &hint);
    return window;
}

// Maps the window and waits until it is mapped (a window manager may take a moment; one that
// is still starting may miss the request, which is made again every second).
void MapAndWait(Display *display, Window window)
{
    QElapsedTimer waited;
    QElapsedTimer asked;
    waited.start();
    XMapWindow(display, window);
    asked.start();
    while (waited.elapsed() < 15000) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable)
            return;
        if (asked.elapsed() >= 1000) {
            XMapWindow(display, window);
            asked.start();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Student(const std::string &trick, Window lock, int period)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    XSetErrorHandler(IgnoreErrors);
    const bool overrides = trick == "over" || trick == "raise";
    const Window window = MakeWindow(display, overrides, "student-probe", "student-probe");
    Window saver = 0;
    if (trick == "saver")
        saver = MakeWindow(display, true, "xscreensaver", "XScreenSaver");
    if (!overrides) {
        MapAndWait(display, window);
    }
    if (trick == "grab") {
        QElapsedTimer trying;
        trying.start();
        bool told = false;
        for (;;) {
            const int status =
                XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (status == GrabSuccess)
                break;
            if (!told && trying.elapsed() > 5000) {
                XWindowAttributes a{};
                XGetWindowAttributes(display, window, &a);
                std::fprintf(stderr, "grab_probe: keyboard grab refused (%d), map state %d\n",
                             status, a.map_state);
                told = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    XSync(display, False);
    std::printf("ready %lu\n", window);
    std::fflush(stdout);

    long keys = 0;
    long tricks = 0;
    bool running = false;
    std::string line;
    QElapsedTimer since;
    since.start();
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
        const int timeout = running ? std::max(0, period - int(since.elapsed())) : 100;
        if (XPending(display) == 0)
            ::poll(fds, 2, timeout);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress)
                ++keys;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                return 0;
            line.append(buffer, static_cast<size_t>(n));
            for (size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
                const std::string command = line.substr(0, end);
                line.erase(0, end + 1);
                if (command == "go") {
                    running = true;
                    if (overrides)
                        XMapRaised(display, window);
                    if (saver)
                        XMapRaised(display, saver);
                    XFlush(display);
                } else if (command == "stop") {
                    running = false;
                } else if (command == "focus") {
                    XSetInputFocus(display, window, RevertToParent, CurrentTime);
                    XFlush(display);
                } else if (command == "count") {
                    std::printf("keys=%ld tricks=%ld\n", keys, tricks);
                    std::fflush(stdout);
                }
            }
        }
        if (!running || since.elapsed() < period)
            continue;
        since.start();
        ++tricks;
        if (trick == "saver") {
            XUnmapWindow(display, lock);
            XMapRaised(display, saver);
            XSetInputFocus(display, saver, RevertToParent, CurrentTime);
            XGrabKeyboard(display, saver, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            XGrabPointer(display, saver, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                         CurrentTime);
        } else if (trick == "unmap") {
            XUnmapWindow(display, lock);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        } else if (trick == "raise") {
            XRaiseWindow(display, window);
        }
        XFlush(display);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "hold-root")
        return HoldRoot();
    if (first == "student" && argc > 4)
        return Student(argv[2], static_cast<Window>(std::strtoul(argv[3], nullptr, 0)),
                       std::atoi(argv[4]));

    QApplication app(argc, argv);
    const QString mode = QCoreApplication::arguments().value(1);
    QWidget window;
    window.setWindowTitle(u"corvela-grab-probe"_s);
    window.setGeometry(0, 0, 10, 10);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!window.windowHandle()->isExposed() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QWindow *handle = window.windowHandle();
    if (mode == u"hold") {
        while (!handle->setKeyboardGrabEnabled(true))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("held\n");
        std::fflush(stdout);
        // A line hides the window, and the grab ends with it.
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input.setEnabled(false);
                return;
            }
            window.hide();
        });
        return QApplication::exec();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            QCoreApplication::quit();
            return;
        }
        const bool grabbed = handle->setKeyboardGrabEnabled(true);
        if (grabbed)
            handle->setKeyboardGrabEnabled(false);
        std::printf("grab=%d\n", grabbed ? 1 : 0);
        std::fflush(stdout);
    });
    return QApplication::exec();
}
