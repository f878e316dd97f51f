#include "platform/desktop/display_connection.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>

#include <glib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's headers.
#include <X11/Xlib.h>

namespace corvela {

namespace {

// A GLib event source, ahead of every source of Qt's, that is ready once the connection
// has failed.
struct LossSource
{
    GSource base;
    xcb_connection_t *connection;
    DisplayConnectionWatch *watch;
    bool reported;
};

gboolean LossPrepare(GSource *source, gint *timeout)
{
    if (timeout)
        *timeout = -1;
    const auto *loss = reinterpret_cast<const LossSource *>(source);
    return !loss->reported && xcb_connection_has_error(loss->connection) != 0;
}

gboolean LossCheck(GSource *source)
{
    return LossPrepare(source, nullptr);
}

gboolean LossDispatch(GSource *source, GSourceFunc, gpointer)
{
    auto *loss = reinterpret_cast<LossSource *>(source);
    loss->reported = true;
    emit loss->watch->displayLost();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_lossFuncs{LossPrepare, LossCheck, LossDispatch, nullptr, nullptr, nullptr};

// Xlib's reaction to a broken connection: Qt's handler ends the process. Ours lets Xlib mark
// the display as dead and return, so that the watch can report the loss.
int IgnoreIOError(Display *)
{
    return 0;
}

void KeepRunning(Display *, void *) {}

// The connection whose loss changes the exit code, and the code; read at exit.
std::atomic<xcb_connection_t *> g_exitWatched{nullptr};
std::atomic<int> g_exitCodeOnLoss{-1};

void ExitAfterLoss()
{
    xcb_connection_t *connection = g_exitWatched.load();
    const int code = g_exitCodeOnLoss.load();
    if (connection && code >= 0 && xcb_connection_has_error(connection) != 0) {
        std::fflush(nullptr);
        ::_exit(code);
    }
}

} // namespace

struct DisplayConnectionWatch::Private
{
    Display *display = nullptr;
    LossSource *source = nullptr;
    XIOErrorHandler previousHandler = nullptr;
};

DisplayConnectionWatch::DisplayConnectionWatch(QObject *parent) : QObject(parent), d(new Private)
{
    const auto *x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!x11 || !x11->connection() || !x11->display() || !dispatcher ||
        !dispatcher->inherits("QEventDispatcherGlib"))
        return;

    d->display = x11->display();
    d->previousHandler = XSetIOErrorHandler(IgnoreIOError);
    XSetIOErrorExitHandler(d->display, KeepRunning, nullptr);

    GSource *source = g_source_new(&g_lossFuncs, sizeof(LossSource));
    d->source = reinterpret_cast<LossSource *>(source);
    d->source->connection = x11->connection();
    d->source->watch = this;
    d->source->reported = false;
    // Higher than Qt's sources: in the event loop's round that finds the connection broken,
    // only this one runs, and Qt's display source waits for a round that never comes.
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_attach(source, g_main_context_default());
}

void DisplayConnectionWatch::setExitCodeOnLoss(int code)
{
    if (!d->source)
        return;
    static const bool registered = std::atexit(ExitAfterLoss) == 0;
    if (!registered)
        return;
    g_exitWatched = d->source->connection;
    g_exitCodeOnLoss = code;
}

DisplayConnectionWatch::~DisplayConnectionWatch()
{
    if (!d->source)
        return;
    // The connection goes with the application, before the program's exit looks at it.
    if (g_exitWatched.load() == d->source->connection)
        g_exitWatched = nullptr;
    const bool lost = d->source->reported;
    g_source_destroy(&d->source->base);
    g_source_unref(&d->source->base);
    // After a loss, Xlib must keep not ending the process while the display is closed.
    if (!lost) {
        XSetIOErrorExitHandler(d->display, nullptr, nullptr);
        XSetIOErrorHandler(d->previousHandler);
    }
}

bool DisplayConnectionWatch::isActive() const
{
    return d->source != nullptr;
}

} // namespace corvela
