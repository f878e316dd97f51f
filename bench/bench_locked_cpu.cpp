// The agent's CPU use while it shows its lock under a window manager: the agent program,
// started as the tests start it (a home of its own, locked by default, power requests
// recorded, its discovery broadcasts on loopback and no console in its classroom), on an Xvfb
// of its own with openbox managing the windows. Once the lock covers the screen and holds the
// keyboard, and a few seconds more, the user + system time of the agent process (all its
// threads, from /proc/<pid>/stat) over a stretch of wall time, as a share of one core. Then
// the same while another client's windows come and go (each one framed, focused and stacked
// by the window manager, then destroyed), which the agent has to answer.
//
//   bench_locked_cpu [--agent PATH] [--seconds N] [--settle N] [--windows-per-second N]
//                    [--console 0|1]
//
// --agent: the agent program to measure (default: the one of this build tree), so that an
// older build can be measured the same way. --windows-per-second 0 leaves out the second run.
// --console 1: a console of the benchmark's own in the agent's classroom, connected before the
// measurement, as in a lesson (the lock then shows no waiting animation); it sends nothing, so
// the agent stays locked.
// Without openbox it says so and measures nothing.

#include "bench/bench_processes.h"
#include "bench/process_cpu.h"
#include "platform/system/config_store.h"
#include "platform/system/linux/ini_config_store.h"
#include "tests/support/agent_program.h"
#include "tests/support/fake_console.h"
#include "tests/support/virtual_display.h"
#include "wire/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

using namespace corvela;
using namespace corvela::bench;

namespace {

const QSize kScreen(1920, 1080);
// The agent's own loopback address: its discovery broadcasts go to 127.255.255.255.
const QString kAgentAddress = u"127.0.0.81"_s;

// Windows vanish while we look at them; their errors mean nothing here.
int IgnoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// A window manager has announced itself on the root window (EWMH).
bool WindowManagerRunning(Display *display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    const bool found =
        XGetWindowProperty(display, XDefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return found;
}

// A viewable window named after the agent ("Corvela <version>") over the whole screen, at any
// depth (the window manager's frame holds it).
bool LockWindowBelow(Display *display, Window window, const QRect &screen)
{
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) == 0 || a.map_state != IsViewable)
            continue;
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name) {
            int x = 0;
            int y = 0;
            Window child = 0;
            XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
            found = QByteArray(name).startsWith("Corvela") &&
                    QRect(x, y, a.width, a.height).contains(screen);
            XFree(name);
        }
        found = found || LockWindowBelow(display, children[i], screen);
    }
    if (children)
        XFree(children);
    return found;
}

// The lock covers the screen and holds the keyboard: no other client can grab it.
bool LockShown(Display *display)
{
    if (!LockWindowBelow(display, XDefaultRootWindow(display), QRect(QPoint(0, 0), kScreen)))
        return false;
    const int grab = XGrabKeyboard(display, XDefaultRootWindow(display), False, GrabModeAsync,
                                   GrabModeAsync, CurrentTime);
    if (grab == GrabSuccess)
        XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return grab == AlreadyGrabbed;
}

// Another client's windows, one after the other: each tick destroys the last one and maps a
// new one, which the window manager frames, places, focuses and stacks.
class ComingAndGoing
{
public:
    ComingAndGoing(Display *display, int perSecond) : m_display(display)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.setTimerType(Qt::PreciseTimer);
        if (perSecond > 0)
            m_timer.start(1000 / perSecond);
    }
    ~ComingAndGoing()
    {
        m_timer.stop();
        if (m_window)
            XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }

private:
    void step()
    {
        if (m_window)
            XDestroyWindow(m_display, m_window);
        const int screen = XDefaultScreen(m_display);
        m_window =
            XCreateSimpleWindow(m_display, XRootWindow(m_display, screen),
                                100 + 40 * (m_count % 10), 100 + 30 * (m_count % 10), 400, 300, 0,
                                XBlackPixel(m_display, screen), XWhitePixel(m_display, screen));
        ++m_count;
        XStoreName(m_display, m_window, "another window");
        XMapWindow(m_display, m_window);
        XFlush(m_display);
    }

    Display *m_display;
    QTimer m_timer;
    Window m_window = 0;
    int m_count = 0;
};

struct Sample
{
    qint64 agent = 0;
    qint64 xserver = 0;
    qint64 windowManager = 0;
    qint64 nsecs = 0;
};

int Run(const QString &agentProgram, int seconds, int settle, int windowsPerSecond,
        bool withConsole)
{
    if (QStandardPaths::findExecutable(u"openbox"_s).isEmpty()) {
        std::printf("bench_locked_cpu: skipped: openbox is not installed "
                    "(scripts/install-deps installs it)\n");
        return 0;
    }
    if (!QFileInfo(agentProgram).isExecutable()) {
        std::fprintf(stderr, "bench_locked_cpu: no agent program at %s\n",
                     qPrintable(agentProgram));
        return 1;
    }
    QTemporaryDir dir;
    if (!PrepareAgentScratchFolder(dir, "bench_locked_cpu"))
        return 1;

    // Locked from the start (CDefault 2), in a classroom without a console.
    const QString home = dir.filePath(u"student"_s);
    const QString machine = home + u"/machine"_s;
    if (!QDir().mkpath(machine) ||
        !IniConfigStore(machine, home + u"/root"_s)
             .write(ConfigScope::Machine, kProductKey, u"CDefault", qint32(2))) {
        std::fprintf(stderr, "bench_locked_cpu: cannot write the agent's settings\n");
        return 1;
    }

    const std::unique_ptr<testing::XServer> server = StartBenchScreen(kScreen, "bench_locked_cpu");
    if (!server)
        return 1;
    XSetErrorHandler(IgnoreXError);
    Display *display = XOpenDisplay(server->name().toLocal8Bit().constData());
    if (!display) {
        std::fprintf(stderr, "bench_locked_cpu: cannot open %s\n", qPrintable(server->name()));
        return 1;
    }

    // openbox with its default settings; what it writes stays in the scratch folder.
    QProcess openbox;
    QProcessEnvironment wmEnv = QProcessEnvironment::systemEnvironment();
    wmEnv.insert(u"DISPLAY"_s, server->name());
    wmEnv.insert(u"HOME"_s, dir.filePath(u"wm"_s));
    wmEnv.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"wm/config"_s));
    wmEnv.insert(u"XDG_CACHE_HOME"_s, dir.filePath(u"wm/cache"_s));
    wmEnv.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    openbox.setProcessEnvironment(wmEnv);
    openbox.setStandardOutputFile(QProcess::nullDevice());
    openbox.setStandardErrorFile(QProcess::nullDevice());
    openbox.start(u"openbox"_s, {u"--sm-disable"_s});
    if (!openbox.waitForStarted(5000) ||
        !WaitFor([&] { return WindowManagerRunning(display); }, 10000, 100)) {
        std::fprintf(stderr, "bench_locked_cpu: openbox did not come up\n");
        XCloseDisplay(display);
        return 1;
    }

    testing::FakeConsole console;
    if (withConsole && !console.listen()) {
        std::fprintf(stderr, "bench_locked_cpu: no free classroom port for the console\n");
        XCloseDisplay(display);
        return 1;
    }
    std::unique_ptr<QProcess> agent = testing::StartAgentProgram(
        {agentProgram, home, server->name(), u"PC-BENCH"_s, kAgentAddress,
         withConsole ? console.classroom() : kMaxClassroom});
    const auto stop = [&] {
        if (agent) {
            agent->terminate();
            if (!agent->waitForFinished(10000))
                agent->kill();
            agent->waitForFinished(5000);
        }
        openbox.terminate();
        if (!openbox.waitForFinished(5000))
            openbox.kill();
        XCloseDisplay(display);
    };
    if (!agent) {
        std::fprintf(stderr, "bench_locked_cpu: the agent did not start\n");
        stop();
        return 1;
    }
    if (withConsole && !WaitFor([&] { return console.isConnected(); }, 30000, 100)) {
        std::fprintf(stderr, "bench_locked_cpu: the agent did not connect to the console\n");
        stop();
        return 1;
    }
    if (!WaitFor([&] { return LockShown(display); }, 30000, 100)) {
        std::fprintf(stderr, "bench_locked_cpu: no lock over the screen holding the keyboard\n");
        stop();
        return 1;
    }

    const qint64 agentPid = agent->processId();
    const qint64 serverPid = server->process->processId();
    const qint64 wmPid = openbox.processId();
    const double tick = double(::sysconf(_SC_CLK_TCK));
    QElapsedTimer clock;
    clock.start();
    const auto sample = [&]() -> std::optional<Sample> {
        const auto a = CpuTicks(agentPid);
        const auto x = CpuTicks(serverPid);
        const auto w = CpuTicks(wmPid);
        if (!a || !x || !w)
            return std::nullopt;
        return Sample{*a, *x, *w, clock.nsecsElapsed()};
    };
    const auto percent = [&](qint64 ticks, const Sample &from, const Sample &to) {
        return 100.0 * (double(ticks) / tick) / (double(to.nsecs - from.nsecs) / 1e9);
    };

    std::printf(
        "agent %s\nlocked under openbox on Xvfb %s (%dx%d), %s, measured over %d s "
        "after %d s of settling\n",
        qPrintable(agentProgram), qPrintable(server->name()), kScreen.width(), kScreen.height(),
        withConsole ? "connected to a console" : "no console (waiting animation)", seconds, settle);
    // One measurement; false when the agent ended or its lock went away meanwhile.
    const auto measure = [&](const char *label) {
        Idle(settle * 1000);
        const std::optional<Sample> from = sample();
        Idle(seconds * 1000);
        const std::optional<Sample> to = sample();
        if (!from || !to || agent->state() != QProcess::Running) {
            std::fprintf(stderr, "bench_locked_cpu: the agent ended\n");
            return false;
        }
        std::printf("%-42s %5.2f %% of one core   (X server %.2f %%, openbox %.2f %%)\n", label,
                    percent(to->agent - from->agent, *from, *to),
                    percent(to->xserver - from->xserver, *from, *to),
                    percent(to->windowManager - from->windowManager, *from, *to));
        std::fflush(stdout);
        if (!LockShown(display)) {
            std::fprintf(stderr, "bench_locked_cpu: the lock no longer holds the screen\n");
            return false;
        }
        return true;
    };

    bool ok = measure("locked, nothing happening:");
    if (ok && windowsPerSecond > 0) {
        const QByteArray label =
            "locked, " + QByteArray::number(windowsPerSecond) + " windows a second come and go:";
        ComingAndGoing windows(display, windowsPerSecond);
        ok = measure(label.constData());
    }
    stop();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString agentProgram = QStringLiteral(AGENT_PROGRAM);
    int seconds = 20;
    int settle = 3;
    int windowsPerSecond = 2;
    bool withConsole = false;
    for (int i = 1; i < argc; i += 2) {
        const QByteArray option(argv[i]);
        const QByteArray value(i + 1 < argc ? argv[i + 1] : "");
        if (option == "--agent" && !value.isEmpty()) {
            agentProgram = QFileInfo(QString::fromLocal8Bit(value)).absoluteFilePath();
        } else if (option == "--seconds" && !value.isEmpty()) {
            seconds = std::max(1, value.toInt());
        } else if (option == "--settle" && !value.isEmpty()) {
            settle = std::max(0, value.toInt());
        } else if (option == "--windows-per-second" && !value.isEmpty()) {
            windowsPerSecond = std::clamp(value.toInt(), 0, 100);
        } else if (option == "--console" && (value == "0" || value == "1")) {
            withConsole = value == "1";
        } else {
            std::fprintf(stderr,
                         "usage: bench_locked_cpu [--agent PATH] [--seconds N] [--settle N] "
                         "[--windows-per-second N] [--console 0|1]\n");
            return 2;
        }
    }
    return Run(agentProgram, seconds, settle, windowsPerSecond, withConsole);
}
