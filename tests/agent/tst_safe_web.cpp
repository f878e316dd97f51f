// The safe web browser: the SAFEWEB state logic on the lock screen with a browser of the
// test's own, and the real agent program under a virtual X server of the test's own, with a
// console and web servers of the test's own on loopback, looking at the pixels on its screen.

#include "agent/lock_screen.h"
#include "agent/safe_web.h"
#include "agent/safe_web_browser.h"
#include "platform/desktop/screen_capture.h"
#include "platform/fakes/fake_lock_guard.h"
#include "platform/system/linux/ini_config_store.h"
#include "platform/system/power_control.h"
#include "resources/corvela_resources.h"
#include "tests/support/agent_program.h"
#include "tests/support/fake_console.h"
#include "tests/support/virtual_display.h"
#include "wire/line_channel.h"
#include "wire/protocol.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMultiHash>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include <unistd.h>

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

using namespace corvela;

using corvela::testing::FakeConsole;
using corvela::testing::StartXServer;
using corvela::testing::XServer;

namespace {

const QString kAgentProgram = QStringLiteral(AGENT_PROGRAM);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A browser that only records what it is told.
struct BrowserRecord
{
    QStringList navigations;
    int stops = 0;
    int created = 0;
    bool enabled = false;
};

class RecordingBrowser : public SafeWebBrowser
{
public:
    explicit RecordingBrowser(BrowserRecord &record) : m_record(record) { ++m_record.created; }
    void navigate(const QString &address) override
    {
        if (address.contains(u' '))
            throw std::runtime_error("not an address");
        m_record.navigations << address;
    }
    void stop() override { ++m_record.stops; }
    void setEnabled(bool enabled) override { m_record.enabled = enabled; }

private:
    BrowserRecord &m_record;
};

struct LockFixture
{
    LockFixture()
        : form(power, guard, false), web(form.webBrowserPanel(), [this](QWidget *) {
              return std::make_unique<RecordingBrowser>(record);
          })
    {}
    // "LOGIN", "LOGOUT", or the argument of a SAFEWEB.
    void run(const QString &step)
    {
        if (step == u"LOGIN")
            form.UnlockScreen();
        else if (step == u"LOGOUT")
            form.LockScreen();
        else
            web.ShowSafeWeb(step);
    }
    RecordingPowerControl power;
    FakeLockGuard guard;
    TFCorvela form;
    BrowserRecord record;
    SafeWeb web;
};

// A small web server: solid-colour pages (/c/RRGGBB), pages whose script opens a new window
// or follows a target=_blank link, a page that leads to a download, a page that leads to
// another host, pages that take their colour from a JavaScript dialog's answer, a page that
// sends home whatever is dropped on it, one that keeps asking for /tick, and pages that lead
// themselves or a frame to an address of the test's choice. Remembers every path asked for
// (what the pages send home included).
class WebServer : public QObject
{
public:
    bool listen(const QHostAddress &address) { return m_server.listen(address); }
    QString url(const QString &path) const
    {
        return u"http://%1:%2%3"_s.arg(m_server.serverAddress().toString())
            .arg(m_server.serverPort())
            .arg(path);
    }
    int requests(const QString &path) const { return int(paths.count(path)); }

    WebServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->peek(8192).contains("\r\n\r\n"))
                        return;
                    const QList<QByteArray> request = socket->readLine().split(' ');
                    const QByteArray headers = socket->readAll();
                    const QString path =
                        request.size() > 1 ? QString::fromLatin1(request[1]) : QString();
                    if (path != u"/favicon.ico")
                        paths << path;
                    socket->write(answer(path, headers));
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString elsewhere; // where /away leads
    QStringList paths;

private:
    static QByteArray page(const QString &colour, const QString &body)
    {
        return u"<!DOCTYPE html><html><head><title>t</title></head>"
               u"<body style=\"margin:0;background:#%1\">%2</body></html>"_s.arg(colour, body)
                   .toUtf8();
    }
    QByteArray answer(const QString &path, const QByteArray &headers) const
    {
        QByteArray type = "text/html";
        QByteArray extra;
        QByteArray body;
        if (path.startsWith(u"/c/")) {
            body = page(path.mid(3), {});
        } else if (path.startsWith(u"/secret/")) {
            // The colour only for the user "pupil" with the password "pw".
            const QByteArray expected = "Authorization: Basic " + QByteArray("pupil:pw").toBase64();
            if (!headers.contains(expected))
                return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"class\"\r\n"
                       "Content-Length: 0\r\nConnection: close\r\n\r\n";
            body = page(path.mid(8), {});
        } else if (path == u"/blank") {
            body = page(u"404040"_s,
                        u"<a id=\"l\" href=\"/c/3050e0\" target=\"_blank\">new tab</a><script>"
                        u"setTimeout(function(){document.getElementById('l').click();},300);"
                        u"</script>"_s);
        } else if (path == u"/open") {
            body =
                page(u"404040"_s, u"<script>setTimeout(function(){window.open('/c/e07020');},300);"
                                  u"</script>"_s);
        } else if (path == u"/download") {
            body = page(u"404040"_s, u"<script>setTimeout(function(){location.href='/"
                                     u"file.bin';},300);</script>"_s);
        } else if (path == u"/file.bin") {
            type = "application/octet-stream";
            extra = "Content-Disposition: attachment; filename=\"lesson.bin\"\r\n";
            body = "CORVELA-DOWNLOAD-MARKER";
        } else if (path.startsWith(u"/dialog/")) {
            // /dialog/<alert|confirm|prompt>/RRGGBB: the colour only once the dialog has
            // been answered with its default button (a prompt's default text is the colour).
            const QString kind = path.section(u'/', 2, 2);
            const QString colour = path.section(u'/', 3, 3);
            const QString call = kind == u"alert"     ? u"alert('Corvela'),'%1'"_s
                                 : kind == u"confirm" ? u"confirm('Corvela?')?'%1':''"_s
                                                      : u"prompt('Corvela','%1')"_s;
            body = page(u"404040"_s,
                        u"<script>setTimeout(function(){var c=(%1);"
                        u"if(c)document.body.style.background='#'+c;},300);</script>"_s.arg(
                            call.arg(colour)));
        } else if (path == u"/dropzone") {
            // Takes whatever is dropped on it and sends it home: the names of dropped files
            // and their contents, and the dropped addresses. Alive every 200 ms.
            body = page(u"30a0a0"_s,
                        u"<script>"
                        u"document.addEventListener('dragenter',function(e){e.preventDefault();"
                        u"fetch('/dragged');});"
                        u"document.addEventListener('dragover',function(e){e.preventDefault();});"
                        u"document.addEventListener('drop',function(e){e.preventDefault();"
                        u"fetch('/dropped');var d=e.dataTransfer;"
                        u"for(var i=0;i<d.files.length;++i)d.files[i].text().then(function(t){"
                        u"fetch('/upload',{method:'POST',body:t});});"
                        u"var u=d.getData('text/uri-list');"
                        u"if(u)fetch('/upload',{method:'POST',body:u});});"
                        u"setInterval(function(){fetch('/alive',{cache:'no-store'});},200);"
                        u"</script>"_s);
        } else if (path == u"/ticker") {
            body = page(u"7040a0"_s, u"<script>setInterval(function(){"
                                     u"fetch('/tick',{cache:'no-store'});},25);</script>"_s);
        } else if (path.startsWith(u"/goto?u=") || path.startsWith(u"/frame?u=")) {
            // The page itself leads its main frame (goto) or a frame over the whole page
            // (frame) to the address in u; "blob:X" becomes a blob page of the page's own that
            // asks for X. A while later it says it is still there.
            const bool frame = path.startsWith(u"/frame");
            const QString target =
                u"var t=decodeURIComponent(location.search.slice(3));"
                u"if(t.indexOf('blob:')==0)t=URL.createObjectURL(new Blob(["
                u"'<body style=\"background:#ff8000\"><script>fetch(\"'+t.slice(5)+'\")"
                u"<\\/script></body>'],{type:'text/html'}));"_s;
            body = frame ? page(u"404040"_s,
                                u"<iframe id=\"f\" style=\"position:fixed;left:0;top:0;"
                                u"width:100%;height:100%;border:0\"></iframe><script>"_s +
                                    target +
                                    u"document.getElementById('f').src=t;"
                                    u"setTimeout(function(){fetch('/settled?frame');},1500);"
                                    u"</script>"_s)
                         : page(u"404040"_s,
                                u"<script>"_s + target +
                                    u"setTimeout(function(){try{location.href=t;}catch(e){}"
                                    u"setTimeout(function(){fetch('/settled?goto');},1500);},"
                                    u"300);</script>"_s);
        } else if (path == u"/away") {
            body = page(u"404040"_s,
                        u"<script>setTimeout(function(){location.href='%1';},300);</script>"_s.arg(
                            elsewhere));
        } else {
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" + extra +
               "Content-Length: " + QByteArray::number(body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    }

    QTcpServer m_server;
};

bool Near(QRgb a, QRgb b)
{
    constexpr int kTolerance = 24;
    return std::abs(qRed(a) - qRed(b)) <= kTolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= kTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
}

// The virtual X server as one more client sees it: the stacking of its windows and whether
// someone holds the keyboard and the pointer.
class XView
{
public:
    explicit XView(const QString &display) : m_display(XOpenDisplay(qPrintable(display))) {}
    ~XView()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XView(const XView &) = delete;
    XView &operator=(const XView &) = delete;
    bool isOpen() const { return m_display != nullptr; }

    struct TopLevel
    {
        Window window = 0;
        QRect geometry;
        qint64 pid = 0; // _NET_WM_PID, 0 when missing
    };
    // The mapped top-level windows, the topmost first.
    std::vector<TopLevel> topLevels()
    {
        std::vector<TopLevel> result;
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, XDefaultRootWindow(m_display), &root, &parent, &children,
                        &count))
            return result;
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        // XQueryTree lists them bottom to top.
        for (unsigned int i = count; i-- > 0;) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable ||
                a.c_class == InputOnly)
                continue;
            TopLevel top;
            top.window = children[i];
            top.geometry = QRect(a.x, a.y, a.width, a.height);
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == 0 &&
                data && format == 32 && items == 1) {
                unsigned long value = 0;
                std::memcpy(&value, data, sizeof value);
                top.pid = qint64(value);
            }
            if (data)
                XFree(data);
            result.push_back(top);
        }
        if (children)
            XFree(children);
        return result;
    }

    // The window that has the keyboard focus.
    Window focus()
    {
        Window window = 0;
        int revert = 0;
        XGetInputFocus(m_display, &window, &revert);
        return window;
    }

    // True when another client holds the keyboard and the pointer: our own grabs of them
    // fail then (and are let go at once when they succeed).
    bool inputGrabbedElsewhere()
    {
        const Window root = XDefaultRootWindow(m_display);
        const int keyboard =
            XGrabKeyboard(m_display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (keyboard == GrabSuccess)
            XUngrabKeyboard(m_display, CurrentTime);
        const int pointer = XGrabPointer(m_display, root, False, ButtonPressMask, GrabModeAsync,
                                         GrabModeAsync, 0, 0, CurrentTime);
        if (pointer == GrabSuccess)
            XUngrabPointer(m_display, CurrentTime);
        XSync(m_display, False);
        return keyboard == AlreadyGrabbed && pointer == AlreadyGrabbed;
    }

private:
    Display *m_display;
};

// Another client of the display offering a drop to a window of the agent the way a file
// manager does (XDND), with no mouse at all: XdndEnter, XdndPosition and XdndDrop client
// messages sent straight to the window, the offered text/uri-list handed out to whoever asks
// for the drag selection.
class XdndOffer
{
public:
    XdndOffer(const QString &display, const QByteArray &uriList)
        : m_display(XOpenDisplay(qPrintable(display))), m_uriList(uriList)
    {
        if (!m_display)
            return;
        m_source =
            XCreateSimpleWindow(m_display, XDefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        for (const char *name :
             {"XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
              "XdndSelection", "XdndActionCopy", "text/uri-list", "TARGETS"})
            m_atoms[name] = XInternAtom(m_display, name, False);
        const Atom version = 5;
        XChangeProperty(m_display, m_source, m_atoms["XdndAware"], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&version), 1);
        XSetSelectionOwner(m_display, m_atoms["XdndSelection"], m_source, CurrentTime);
        XSync(m_display, False);
    }
    ~XdndOffer()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_source);
        XCloseDisplay(m_display);
    }
    XdndOffer(const XdndOffer &) = delete;
    XdndOffer &operator=(const XdndOffer &) = delete;
    bool isOpen() const { return m_display != nullptr; }

    // Enters the target at the root position, moves there and drops. False when the target
    // did not answer the position (XdndStatus) or the drop (XdndFinished) in time.
    bool offer(Window target, QPoint at, int timeoutMs)
    {
        send(target, "XdndEnter", {long(m_source), 5L << 24, long(m_atoms["text/uri-list"]), 0, 0});
        send(target, "XdndPosition",
             {long(m_source), 0, (long(at.x()) << 16) | at.y(), CurrentTime,
              long(m_atoms["XdndActionCopy"])});
        if (!pumpUntil([this] { return statusAnswers > 0; }, timeoutMs))
            return false;
        send(target, "XdndDrop", {long(m_source), 0, CurrentTime, 0, 0});
        return pumpUntil([this] { return finished; }, timeoutMs);
    }

    int statusAnswers = 0;
    bool accepted = false; // some XdndStatus took the drop
    bool finished = false; // XdndFinished came
    int dataRequests = 0;  // someone asked for the offered addresses

private:
    void send(Window target, const char *message, std::initializer_list<long> data)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = m_atoms[message];
        event.xclient.format = 32;
        std::copy(data.begin(), data.end(), event.xclient.data.l);
        XSendEvent(m_display, target, False, NoEventMask, &event);
        XFlush(m_display);
    }

    // Handles what comes to the source window while the test's own event loop runs on (its
    // web server is in it).
    bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            while (XPending(m_display)) {
                XEvent event{};
                XNextEvent(m_display, &event);
                if (event.type == ClientMessage &&
                    event.xclient.message_type == m_atoms["XdndStatus"]) {
                    ++statusAnswers;
                    accepted = accepted || (event.xclient.data.l[1] & 1) != 0;
                } else if (event.type == ClientMessage &&
                           event.xclient.message_type == m_atoms["XdndFinished"]) {
                    finished = true;
                } else if (event.type == SelectionRequest) {
                    answer(event.xselectionrequest);
                }
            }
            if (done())
                break;
            if (clock.elapsed() > timeoutMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    void answer(const XSelectionRequestEvent &request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = request.property;
        if (request.target == m_atoms["TARGETS"]) {
            const Atom targets[] = {m_atoms["TARGETS"], m_atoms["text/uri-list"]};
            XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(targets), 2);
        } else if (request.target == m_atoms["text/uri-list"]) {
            ++dataRequests;
            XChangeProperty(m_display, request.requestor, request.property, request.target, 8,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char *>(m_uriList.constData()),
                            int(m_uriList.size()));
        } else {
            reply.xselection.property = 0;
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
    }

    Display *m_display;
    QByteArray m_uriList;
    Window m_source = 0;
    std::map<std::string, Atom> m_atoms;
};

// The web engine's renderer processes among the descendants of pid: those started with
// --type=renderer, and those forked by the zygote meant for them (which keep the zygote's
// command line; its twin with --no-zygote-sandbox forks other kinds of helpers).
std::set<qint64> RendererProcesses(qint64 pid)
{
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 child = entry.toLongLong(&ok);
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!ok || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), child);
    }
    const auto arguments = [](qint64 process) {
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(process));
        if (!cmdline.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        return args.first().endsWith("QtWebEngineProcess") ? args : QList<QByteArray>();
    };
    std::set<qint64> renderers;
    QList<qint64> pending{pid};
    while (!pending.isEmpty()) {
        const qint64 parent = pending.takeLast();
        const QList<QByteArray> parentArgs = arguments(parent);
        const bool rendererZygote =
            parentArgs.contains("--type=zygote") && !parentArgs.contains("--no-zygote-sandbox");
        for (const qint64 child : children.values(parent)) {
            pending << child;
            const QList<QByteArray> args = arguments(child);
            if (args.contains("--type=renderer") || (rendererZygote && !args.isEmpty()))
                renderers.insert(child);
        }
    }
    return renderers;
}

} // namespace

class TestSafeWeb : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<ScreenCapture> m_capture;
    FakeConsole m_console;
    WebServer m_web;
    WebServer m_otherHost;
    std::unique_ptr<QProcess> m_agent;
    QString m_home;
    bool m_sandboxPossible = false;

    // Whether the agent's account may make user and network namespaces of its own, which the
    // web engine's sandbox needs for its renderers.
    static bool SandboxPossible()
    {
        const QStringList unshare{u"unshare"_s, u"--user"_s, u"--net"_s, u"true"_s};
        QProcess probe;
        if (::geteuid() == 0)
            probe.start(u"setpriv"_s, QStringList{u"--reuid=nobody"_s, u"--regid=nogroup"_s,
                                                  u"--clear-groups"_s} +
                                          unshare);
        else
            probe.start(unshare.first(), unshare.mid(1));
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }

    // The colour in the middle of the screen, or at its top (where notices show).
    QRgb pixel(int y = 384)
    {
        const ScreenPixels pixels = m_capture->capture(QRect(512, y, 1, 1));
        if (pixels.isNull())
            return 0;
        return qRgb(pixels.data[2], pixels.data[1], pixels.data[0]);
    }

    std::unique_ptr<QProcess> startAgent(const QString &name, const QString &program,
                                         bool keepToHost)
    {
        const QString home = m_dir.filePath(name);
        const QString machine = home + u"/machine"_s;
        IniConfigStore config(machine, home + u"/root"_s);
        if (!QDir().mkpath(home) ||
            !config.write(ConfigScope::Machine, kProductKey, u"Classroom",
                          qint32(m_console.classroom())) ||
            !config.write(ConfigScope::Machine, kProductKey, u"SafeWebScope",
                          qint32(keepToHost ? 1 : 0)))
            return nullptr;
        const bool root = ::geteuid() == 0;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_x->name());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_STATE_HOME"_s, home + u"/state"_s);
        env.remove(u"XDG_RUNTIME_DIR"_s);
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        env.insert(u"CORVELA_COMPUTER_NAME"_s, name);
        env.insert(u"CORVELA_LOCAL_ADDRESS"_s, u"127.0.0.1"_s);
        env.insert(u"CORVELA_MACHINE_CONFIG_DIR"_s, machine);
        env.insert(u"CORVELA_USER_CONFIG_DIR"_s, home + u"/config"_s);
        env.insert(u"CORVELA_RUNTIME_DIR"_s, home + u"/run"_s);
        env.insert(u"CORVELA_AGENT_ACCOUNT"_s, testing::TestAgentAccount());
        env.insert(u"CORVELA_POWER"_s, u"record"_s);
        env.insert(u"CORVELA_POWER_LOG"_s, home + u"/power.log"_s);
        env.remove(u"QTWEBENGINE_CHROMIUM_FLAGS"_s); // the engine as in a classroom
        // The web engine's sandbox builds on user namespaces; where the kernel or a container
        // refuses them to the agent's account it cannot start, and only then is it left out
        // here (the program never turns it off itself).
        if (!m_sandboxPossible)
            env.insert(u"QTWEBENGINE_DISABLE_SANDBOX"_s, u"1"_s);
        // Under AddressSanitizer (the agent is built like this test): the web engine's own
        // (uninstrumented) code frees the window it opens and then discards with a
        // mismatched sized delete.
        if (kAddressSanitizer || env.contains(u"ASAN_OPTIONS"_s)) {
            const QString options = env.value(u"ASAN_OPTIONS"_s);
            env.insert(u"ASAN_OPTIONS"_s, options + (options.isEmpty() ? u""_s : u":"_s) +
                                              u"new_delete_type_mismatch=0"_s);
        }
        auto agent = std::make_unique<QProcess>();
        agent->setProcessEnvironment(env);
        agent->setStandardOutputFile(m_dir.filePath(name + u".out"_s));
        agent->setStandardErrorFile(m_dir.filePath(name + u".err"_s));
        if (root) {
            // As the ordinary user nobody, the way a student runs it.
            QProcess::execute(u"chown"_s, {u"-R"_s, u"nobody:nogroup"_s, home});
            agent->start(u"setpriv"_s,
                         {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s, program});
        } else {
            agent->start(program, {u"/admin"_s});
        }
        if (!agent->waitForStarted(5000))
            return nullptr;
        return agent;
    }

    static void stop(std::unique_ptr<QProcess> &process)
    {
        if (!process)
            return;
        process->terminate();
        if (!process->waitForFinished(15000))
            process->kill();
        process->waitForFinished(5000);
        process.reset();
    }

    void safeWeb(const QString &address) { m_console.send(Command::SAFEWEB, address); }

private slots:
    void initTestCase()
    {
        InitAgentResources();
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
    }

    void cleanupTestCase()
    {
        stop(m_agent);
        m_capture.reset();
        m_x.reset();
    }

    // The state table: the panel, the browser and the address after a run of commands.
    void showSafeWeb_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("navigations");
        QTest::addColumn<int>("stops");
        QTest::addColumn<bool>("panelShown");
        QTest::addColumn<QString>("current");

        const QString a = u"http://a.example/"_s;
        const QString b = u"http://b.example/"_s;
        QTest::newRow("same address twice")
            << QStringList{a, a} << QStringList{a} << 0 << true << a;
        QTest::newRow("another address")
            << QStringList{a, b} << QStringList{a, b} << 0 << true << b;
        QTest::newRow("blanks around the address")
            << QStringList{u"  "_s + a + u"\t "_s, a} << QStringList{a} << 0 << true << a;
        QTest::newRow("empty closes and forgets")
            << QStringList{a, QString(), a} << QStringList{a, a} << 1 << true << a;
        QTest::newRow("blanks count as empty")
            << QStringList{a, u" \t  "_s} << QStringList{a} << 1 << false << QString();
        QTest::newRow("empty first creates nothing")
            << QStringList{QString()} << QStringList{} << 0 << false << QString();
        QTest::newRow("LOGOUT hides, keeps the page")
            << QStringList{u"LOGOUT"_s, a, u"LOGOUT"_s} << QStringList{a} << 0 << false << a;
        QTest::newRow("LOGOUT, then the same address shows it again")
            << QStringList{u"LOGOUT"_s, a, u"LOGOUT"_s, a} << QStringList{a} << 0 << true << a;
        QTest::newRow("LOGIN hides, keeps the page")
            << QStringList{u"LOGOUT"_s, a, u"LOGIN"_s, a} << QStringList{a} << 0 << true << a;
        QTest::newRow("while unlocked it loads into the hidden form")
            << QStringList{u"LOGIN"_s, a} << QStringList{a} << 0 << true << a;
    }
    void showSafeWeb()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, navigations);
        QFETCH(int, stops);
        QFETCH(bool, panelShown);
        QFETCH(QString, current);

        LockFixture f;
        for (const QString &step : steps)
            f.run(step);
        QCOMPARE(f.record.navigations, navigations);
        QCOMPARE(f.record.stops, stops);
        QCOMPARE(!f.form.webBrowserPanel()->isHidden(), panelShown);
        QCOMPARE(f.web.currentAddress(), current);
        // One browser at most, created by the first address; enabled exactly while it has one.
        QCOMPARE(f.record.created, navigations.isEmpty() ? 0 : 1);
        QCOMPARE(f.record.enabled, !current.isEmpty());
        // The page is seen only on the lock screen.
        QCOMPARE(f.form.webBrowserPanel()->isVisible(), panelShown && f.form.isVisible());
    }

    // A browser that cannot be had, or an address it refuses, leaves the command with an error
    // and the lock as it was.
    void browserErrors()
    {
        LockFixture f;
        f.form.LockScreen();
        f.web.ShowSafeWeb(u"http://a.example/"_s);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.web.ShowSafeWeb(u"not an address"_s));
        QCOMPARE(f.web.currentAddress(), u"http://a.example/"_s);

        RecordingPowerControl power;
        FakeLockGuard guard;
        TFCorvela form(power, guard, false);
        form.LockScreen();
        SafeWeb broken(form.webBrowserPanel(), [](QWidget *) -> std::unique_ptr<SafeWebBrowser> {
            throw std::runtime_error("no plugin");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, broken.ShowSafeWeb(u"http://a.example/"_s));
        QVERIFY(form.webBrowserPanel()->isHidden());
        QVERIFY(broken.currentAddress().isEmpty());
    }

    // The real agent from here on: one program run for all the cases.
    void startsTheAgent()
    {
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            QSKIP("Xvfb is missing (xvfb): no screen to look at");
        m_x = StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s});
        QVERIFY(m_x);
        m_capture = CreateScreenCapture(m_x->name());
        QVERIFY(m_console.listen());
        QVERIFY(m_web.listen(QHostAddress(u"127.0.0.1"_s)));
        QVERIFY(m_otherHost.listen(QHostAddress(u"127.0.0.2"_s)));
        m_web.elsewhere = m_otherHost.url(u"/c/ff00ff"_s);
        m_sandboxPossible = SandboxPossible();
        // Kept to the teacher's host: every page of these cases is on it but one.
        m_agent = startAgent(u"student"_s, kAgentProgram, true);
        QVERIFY(m_agent);
        m_home = m_dir.filePath(u"student"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_console.isConnected(), 60000);
    }

    // An agent that has shown no page carries no OpenGL driver: the web engine brings it.
    void noOpenGlBeforeAPage()
    {
        if (!m_agent)
            QSKIP("no agent");
        m_console.send(Command::LOGOUT);
        XView x(m_x->name());
        QVERIFY(x.isOpen());
        const qint64 agent = m_agent->processId();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const std::vector<XView::TopLevel> tops = x.topLevels();
                return !tops.empty() && tops.front().pid == agent &&
                       tops.front().geometry == QRect(0, 0, 1024, 768);
            }(),
            30000);
        QFile maps(u"/proc/%1/maps"_s.arg(agent));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char *library : {"libGLX_mesa", "llvmpipe", "libgallium", "swrast_dri"})
            QVERIFY2(!mapped.contains(library), library);
    }

    // Two identical SAFEWEBs load once; after an empty one the same address loads again.
    void loadsOncePerAddress()
    {
        if (!m_agent)
            QSKIP("no agent");
        const QString red = m_web.url(u"/c/c02030"_s);
        m_console.send(Command::LOGOUT);
        safeWeb(red);
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), qRgb(0xc0, 0x20, 0x30)), 60000);
        safeWeb(red);
        safeWeb(u"   "_s);
        QTRY_VERIFY_WITH_TIMEOUT(!Near(pixel(), qRgb(0xc0, 0x20, 0x30)), 20000);
        QCOMPARE(m_web.requests(u"/c/c02030"_s), 1);
        safeWeb(red);
        QTRY_COMPARE_WITH_TIMEOUT(m_web.requests(u"/c/c02030"_s), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), qRgb(0xc0, 0x20, 0x30)), 30000);

        // LOGOUT while shown: the plain lock; the same address shows the kept page unloaded.
        m_console.send(Command::LOGOUT);
        QTRY_VERIFY_WITH_TIMEOUT(!Near(pixel(), qRgb(0xc0, 0x20, 0x30)), 20000);
        safeWeb(red);
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), qRgb(0xc0, 0x20, 0x30)), 20000);
        QCOMPARE(m_web.requests(u"/c/c02030"_s), 2);
    }

    // Unlocked, the page loads into the hidden form and is not seen; a LOGOUT gives the plain
    // lock, and the next SAFEWEB shows the page that loaded meanwhile.
    void seenOnlyWhileLocked()
    {
        if (!m_agent)
            QSKIP("no agent");
        const QRgb green = qRgb(0x20, 0xb0, 0x40);
        m_console.send(Command::LOGIN);
        safeWeb(m_web.url(u"/c/20b040"_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_web.requests(u"/c/20b040"_s), 1, 30000);
        // A page that later turned up on the desktop would show here.
        QTest::qWait(1500);
        QVERIFY(!Near(pixel(), green));
        m_console.send(Command::LOGOUT);
        QTRY_VERIFY_WITH_TIMEOUT(pixel() != 0 && !Near(pixel(), green), 20000);
        safeWeb(m_web.url(u"/c/20b040"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), green), 20000);
        QCOMPARE(m_web.requests(u"/c/20b040"_s), 1);
    }

    // The page runs sandboxed wherever the platform allows it: its renderers are in user and
    // network namespaces of their own, the page's own under a seccomp filter, so that even a
    // renderer taken over by the page cannot open the agent's files or its sockets.
    void renderersAreSandboxed()
    {
        if (!m_agent)
            QSKIP("no agent");
        if (!m_sandboxPossible)
            QSKIP("no user namespaces for the agent's account here: no sandbox to look at");
        safeWeb(m_web.url(u"/c/5080b0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), qRgb(0x50, 0x80, 0xb0)), 30000);
        const qint64 agent = m_agent->processId();
        const auto link = [](qint64 pid, const char *ns) {
            return QFile::symLinkTarget(u"/proc/%1/ns/%2"_s.arg(pid).arg(QLatin1StringView(ns)));
        };
        const auto seccomp = [](qint64 pid) {
            QFile status(u"/proc/%1/status"_s.arg(pid));
            if (!status.open(QIODevice::ReadOnly))
                return QByteArray();
            const QByteArray all = status.readAll();
            const qsizetype at = all.indexOf("\nSeccomp:");
            return at < 0 ? QByteArray()
                          : all.mid(at + 9, all.indexOf('\n', at + 1) - at - 9).trimmed();
        };
        const std::set<qint64> renderers = RendererProcesses(agent);
        QVERIFY(!renderers.empty());
        bool filtered = false;
        for (const qint64 renderer : renderers) {
            for (const char *ns : {"user", "net"})
                QVERIFY2(
                    link(renderer, ns) != link(agent, ns),
                    qPrintable(u"renderer %1 shares the agent's %2 namespace"_s.arg(renderer).arg(
                        QLatin1StringView(ns))));
            filtered = filtered || seccomp(renderer) == "2";
        }
        QVERIFY(filtered);
    }

    // New windows and tabs open in the same view, over the whole lock.
    void newWindowsOpenInTheView_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("opened");
        QTest::newRow("target=_blank") << u"/blank"_s << u"3050e0"_s;
        QTest::newRow("window.open") << u"/open"_s << u"e07020"_s;
    }
    void newWindowsOpenInTheView()
    {
        if (!m_agent)
            QSKIP("no agent");
        QFETCH(QString, page);
        QFETCH(QString, opened);
        const QRgb colour = QColor(u'#' + opened).rgb();
        safeWeb(m_web.url(page));
        QTRY_COMPARE_WITH_TIMEOUT(m_web.requests(u"/c/"_s + opened), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), colour), 20000);
    }

    // A download link saves nothing anywhere in the student's home.
    void downloadsNothing()
    {
        if (!m_agent)
            QSKIP("no agent");
        safeWeb(m_web.url(u"/download"_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_web.requests(u"/file.bin"_s), 1, 30000);
        // A page after it: a download that had started would have finished by now.
        safeWeb(m_web.url(u"/c/a0a0a0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), qRgb(0xa0, 0xa0, 0xa0)), 20000);
        QDirIterator files(m_home, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QVERIFY2(!path.contains(u"lesson"_s), qPrintable(path));
            QFile file(path);
            if (file.size() < 1024 * 1024 && file.open(QIODevice::ReadOnly))
                QVERIFY2(!file.readAll().contains("CORVELA-DOWNLOAD-MARKER"), qPrintable(path));
        }
    }

    // Kept to the teacher's host: a page of another host is refused with a notice over the
    // page, which goes with the next page allowed.
    void otherHostRefused()
    {
        if (!m_agent)
            QSKIP("no agent");
        const QRgb notice = qRgb(0xff, 0xf3, 0xc4);
        safeWeb(m_web.url(u"/away"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(4), notice) && Near(pixel(), qRgb(0x40, 0x40, 0x40)),
                                 30000);
        QCOMPARE(m_otherHost.paths, QStringList());
        safeWeb(m_web.url(u"/c/c02030"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(4), qRgb(0xc0, 0x20, 0x30)), 20000);
    }

    // Only web pages load: another scheme is refused as the teacher's address (the notice
    // shows over an empty page) and, where a page can lead there at all, as the place a page
    // sends itself or one of its frames. Each address, were it loaded, would show orange or
    // ask the server for /leak/<row>, or both.
    void refusedSchemes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("fromPage");
        const QString leak = m_web.url(u"/leak/"_s);
        const QString page =
            u"<body style=\"background:#ff8000\"><script>fetch('%1')</script></body>"_s;
        const QString local = m_dir.filePath(u"local.html"_s);
        QFile file(local);
        if (file.open(QIODevice::WriteOnly))
            file.write(page.arg(leak + u"file"_s).toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        QTest::newRow("file") << QUrl::fromLocalFile(local).toString() << true;
        QTest::newRow("data") << u"data:text/html,"_s + QString::fromLatin1(QUrl::toPercentEncoding(
                                                            page.arg(leak + u"data"_s)))
                              << true;
        QTest::newRow("blob") << u"blob:"_s + leak + u"blob"_s << true;
        QTest::newRow("javascript")
            << u"javascript:fetch('%1')"_s.arg(leak + u"javascript"_s) << false;
        QTest::newRow("view-source") << u"view-source:"_s + leak + u"view-source"_s << true;
        QTest::newRow("ftp") << QString(leak).replace(u"http:"_s, u"ftp:"_s) + u"ftp"_s << true;
        QTest::newRow("chrome") << u"chrome://sandbox/"_s << true;
        QTest::newRow("qrc") << u"qrc:/agent/icons/corvela.svg"_s << true;
        QTest::newRow("about") << u"about:blank"_s << false;
    }
    void refusedSchemes()
    {
        if (!m_agent)
            QSKIP("no agent");
        QFETCH(QString, address);
        QFETCH(bool, fromPage);
        const QRgb notice = qRgb(0xff, 0xf3, 0xc4);
        const QRgb orange = qRgb(0xff, 0x80, 0x00);
        const QString leak = u"/leak/"_s + QString::fromLatin1(QTest::currentDataTag());
        const auto leaked = [&] {
            return m_web.requests(leak) > 0;
        };
        const QRgb blue = qRgb(0x20, 0x60, 0xa0);
        safeWeb(m_web.url(u"/c/2060a0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(4), blue), 30000);
        safeWeb(address);
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(4), notice), 20000);
        QVERIFY(!Near(pixel(), blue));
        QVERIFY(!Near(pixel(), orange));
        QVERIFY(!leaked());
        if (!fromPage)
            return;
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(address));
        for (const QString &how : {u"goto"_s, u"frame"_s}) {
            const int settled = m_web.requests(u"/settled?"_s + how);
            safeWeb(m_web.url(u"/%1?u=%2"_s.arg(how, encoded)));
            QTRY_VERIFY2_WITH_TIMEOUT(m_web.requests(u"/settled?"_s + how) > settled,
                                      qPrintable(how), 30000);
            QVERIFY2(!Near(pixel(), orange), qPrintable(how));
            QVERIFY2(!leaked(), qPrintable(how));
        }
    }

    // Another client of the display drops an address or a file on the lock while a page
    // shows: nothing takes the drop, nothing reads what was offered, and the page stays.
    void dropsChangeNothing_data()
    {
        QTest::addColumn<bool>("file");
        QTest::newRow("a page of the student's") << false;
        QTest::newRow("a file the agent can read") << true;
    }
    void dropsChangeNothing()
    {
        if (!m_agent)
            QSKIP("no agent");
        QFETCH(bool, file);
        QString offered = m_web.url(u"/c/00e0e0"_s);
        if (file) {
            // Like the classroom key: readable by the agent's account.
            QFile key(m_dir.filePath(u"classroom.key"_s));
            QVERIFY(key.open(QIODevice::WriteOnly));
            key.write("CORVELA-KEY-MARKER");
            key.close();
            QVERIFY(key.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
            offered = QUrl::fromLocalFile(key.fileName()).toString();
        }
        const QRgb zone = qRgb(0x30, 0xa0, 0xa0);
        safeWeb(m_web.url(u"/dropzone"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), zone) && m_web.requests(u"/alive"_s) > 0, 30000);

        XView x(m_x->name());
        QVERIFY(x.isOpen());
        Window lock = 0;
        for (const XView::TopLevel &top : x.topLevels())
            if (top.pid == m_agent->processId() && top.geometry == QRect(0, 0, 1024, 768))
                lock = top.window;
        QVERIFY(lock != 0);
        XdndOffer drag(m_x->name(), offered.toUtf8() + "\r\n");
        QVERIFY(drag.isOpen());
        QVERIFY(drag.offer(lock, QPoint(512, 384), 20000));

        // The page lives on where it was for a second more, and never heard of the drop.
        const int alive = m_web.requests(u"/alive"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_web.requests(u"/alive"_s) >= alive + 5, 20000);
        QVERIFY(Near(pixel(), zone));
        for (const QString &path : {u"/dragged"_s, u"/dropped"_s, u"/upload"_s, u"/c/00e0e0"_s})
            QVERIFY2(m_web.requests(path) == 0, qPrintable(path));
        QVERIFY(!drag.accepted);
        QCOMPARE(drag.dataRequests, 0);
    }

    // A page the teacher closed runs no more: its script, which asked the server every
    // 25 ms, asks nothing after the close.
    void closedPageStopsRunning()
    {
        if (!m_agent)
            QSKIP("no agent");
        const QRgb purple = qRgb(0x70, 0x40, 0xa0);
        m_console.send(Command::LOGOUT);
        safeWeb(m_web.url(u"/ticker"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), purple) && m_web.requests(u"/tick"_s) >= 5, 30000);
        safeWeb(QString());
        QTRY_VERIFY_WITH_TIMEOUT(pixel() != 0 && !Near(pixel(), purple), 20000);
        // What was on its way at the close arrives; then twenty of the page's intervals pass.
        QTest::qWait(250);
        const int ticks = m_web.requests(u"/tick"_s);
        QTest::qWait(500);
        QCOMPARE(m_web.requests(u"/tick"_s), ticks);
    }

    // A dialog of the page shows over the lock while the lock's grabs hold, takes the keys,
    // and Return answers it with its default button.
    void dialogsStayUsable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("colour");
        QTest::newRow("alert") << u"alert"_s << u"10c0a0"_s;
        QTest::newRow("confirm") << u"confirm"_s << u"c0a010"_s;
        QTest::newRow("prompt") << u"prompt"_s << u"a010c0"_s;
    }
    void dialogsStayUsable()
    {
        if (!m_agent)
            QSKIP("no agent");
        const QString xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
        if (xdotool.isEmpty())
            QSKIP("xdotool is missing: no key press through the X server");
        QFETCH(QString, kind);
        QFETCH(QString, colour);
        const QRgb answered = QColor(u'#' + colour).rgb();
        XView x(m_x->name());
        QVERIFY(x.isOpen());
        const QString path = u"/dialog/%1/%2"_s.arg(kind, colour);
        safeWeb(m_web.url(path));
        QTRY_COMPARE_WITH_TIMEOUT(m_web.requests(path), 1, 30000);

        // The topmost window is the agent's dialog, and the agent's full-screen lock is under
        // it.
        const qint64 agent = m_agent->processId();
        const QRect screen(0, 0, 1024, 768);
        const auto dialogOverLock = [&] {
            const std::vector<XView::TopLevel> tops = x.topLevels();
            if (tops.size() < 2 || tops.front().pid != agent || tops.front().geometry == screen)
                return Window(0);
            for (const XView::TopLevel &top : tops)
                if (top.pid == agent && top.geometry == screen)
                    return tops.front().window;
            return Window(0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(dialogOverLock() != 0, 30000);
        const Window dialog = dialogOverLock();
        QVERIFY(x.inputGrabbedElsewhere());
        // Keys go to it although the lock holds the keyboard.
        QTRY_COMPARE_WITH_TIMEOUT(x.focus(), dialog, 20000);
        // And it stays so while the lock keeps asserting itself (twice a second).
        QTest::qWait(1500);
        QCOMPARE(dialogOverLock(), dialog);
        QCOMPARE(x.focus(), dialog);
        QVERIFY(!Near(pixel(700), answered));

        QProcess key;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_x->name());
        key.setProcessEnvironment(env);
        key.start(xdotool, {u"key"_s, u"Return"_s});
        QVERIFY(key.waitForFinished(20000));
        QCOMPARE(key.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(700), answered), 20000);
        const auto dialogShown = [&] {
            const std::vector<XView::TopLevel> tops = x.topLevels();
            return std::any_of(tops.begin(), tops.end(),
                               [&](const XView::TopLevel &top) { return top.window == dialog; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), 20000);
        QVERIFY(x.inputGrabbedElsewhere());
    }

    // A site that asks for a user name and a password asks in a dialog over the lock, and
    // what the student types there reaches the site.
    void authenticationIsAsked()
    {
        if (!m_agent)
            QSKIP("no agent");
        const QString xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
        if (xdotool.isEmpty())
            QSKIP("xdotool is missing: no key press through the X server");
        XView x(m_x->name());
        QVERIFY(x.isOpen());
        const qint64 agent = m_agent->processId();
        const QRect screen(0, 0, 1024, 768);
        const auto dialogOnTop = [&] {
            const std::vector<XView::TopLevel> tops = x.topLevels();
            return !tops.empty() && tops.front().pid == agent && tops.front().geometry != screen
                       ? tops.front().window
                       : Window(0);
        };
        const QString path = u"/secret/20a040"_s;
        safeWeb(m_web.url(path));
        QTRY_VERIFY_WITH_TIMEOUT(dialogOnTop() != 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(x.focus(), dialogOnTop(), 20000);

        // (Each its own call: "type" takes every word after it as text.)
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_x->name());
        const QList<QStringList> steps = {{u"type"_s, u"--delay"_s, u"30"_s, u"pupil"_s},
                                          {u"key"_s, u"Tab"_s},
                                          {u"type"_s, u"--delay"_s, u"30"_s, u"pw"_s},
                                          {u"key"_s, u"Return"_s}};
        for (const QStringList &step : steps) {
            QProcess keys;
            keys.setProcessEnvironment(env);
            keys.start(xdotool, step);
            QVERIFY(keys.waitForFinished(20000));
            QCOMPARE(keys.exitCode(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(700), qRgb(0x20, 0xa0, 0x40)), 20000);
        QVERIFY(x.inputGrabbedElsewhere());
    }

    // A renderer that dies is replaced once, by loading the page again; when the new one dies
    // too, the panel says so instead. The agent lives on in the same session.
    void rendererCrashes()
    {
        if (!m_agent)
            QSKIP("no agent");
        const QRgb blue = qRgb(0x60, 0x40, 0xc0);
        const QRgb notice = qRgb(0xff, 0xf3, 0xc4);
        const QString path = u"/c/6040c0"_s;
        safeWeb(m_web.url(path));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), blue), 30000);
        const int connections = m_console.connections;
        const qint64 agent = m_agent->processId();
        // Every renderer not killed before: the page's own among them.
        std::set<qint64> killed;
        const auto fresh = [&] {
            std::set<qint64> renderers;
            for (const qint64 pid : RendererProcesses(agent))
                if (!killed.count(pid))
                    renderers.insert(pid);
            return renderers;
        };
        const auto killFresh = [&] {
            for (const qint64 pid : fresh()) {
                ::kill(pid_t(pid), SIGKILL);
                killed.insert(pid);
            }
        };
        QVERIFY(!fresh().empty());
        killFresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_web.requests(path), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), blue), 30000);

        QTRY_VERIFY_WITH_TIMEOUT(!fresh().empty(), 20000);
        killFresh();
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(4), notice) && pixel() != 0 && !Near(pixel(), blue),
                                 30000);
        QCOMPARE(m_web.requests(path), 2);

        QCOMPARE(m_agent->state(), QProcess::Running);
        QVERIFY(m_console.isConnected());
        QCOMPARE(m_console.connections, connections);
        const qsizetype lines = m_console.received.size();
        QTRY_VERIFY_WITH_TIMEOUT(m_console.received.size() > lines, 20000);
        m_console.send(Command::LOGOUT);
        QTRY_VERIFY_WITH_TIMEOUT(pixel(4) != 0 && !Near(pixel(4), notice), 20000);
    }

    // A browser that cannot be loaded ends the teacher session, logged; the agent comes back.
    void missingBrowserEndsTheSession()
    {
        if (!m_agent)
            QSKIP("no agent");
        stop(m_agent);
        // The program alone, without the plugin beside it.
        const QString folder = m_dir.filePath(u"bare"_s);
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + u"/corvela"_s;
        QVERIFY(QFile::copy(kAgentProgram, program));
        const int before = m_console.connections;
        m_agent = startAgent(u"bare-student"_s, program, false);
        QVERIFY(m_agent);
        QTRY_VERIFY_WITH_TIMEOUT(m_console.connections == before + 1 && m_console.isConnected(),
                                 60000);
        safeWeb(m_web.url(u"/c/c02030"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_console.connections == before + 2, 60000);
        QCOMPARE(m_agent->state(), QProcess::Running);
        QFile log(m_dir.filePath(u"bare-student/state/corvela/corvela.log"_s));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        QVERIFY(log.readAll().contains("could not be loaded"));
    }

    // After a page, shown or closed again, the agent ends on SIGTERM as it always does
    // (its link to the console closed on the way), and soon.
    void endsAfterAPage_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("page shown") << false;
        QTest::newRow("page closed") << true;
    }
    void endsAfterAPage()
    {
        if (!m_x)
            QSKIP("no X server");
        QFETCH(bool, closed);
        stop(m_agent);
        const int before = m_console.connections;
        m_agent = startAgent(closed ? u"ends-closed"_s : u"ends-shown"_s, kAgentProgram, false);
        QVERIFY(m_agent);
        QTRY_VERIFY_WITH_TIMEOUT(m_console.connections == before + 1 && m_console.isConnected(),
                                 60000);
        const QRgb green = qRgb(0x30, 0xc0, 0x60);
        m_console.send(Command::LOGOUT);
        safeWeb(m_web.url(u"/c/30c060"_s));
        QTRY_VERIFY_WITH_TIMEOUT(Near(pixel(), green), 60000);
        if (closed) {
            safeWeb(QString());
            QTRY_VERIFY_WITH_TIMEOUT(pixel() != 0 && !Near(pixel(), green), 20000);
        }
        m_agent->terminate();
        const bool ended = m_agent->waitForFinished(10000);
        if (!ended)
            m_agent->kill();
        QVERIFY2(ended, "still running 10 s after SIGTERM");
        QCOMPARE(m_agent->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_agent->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_console.isConnected(), 10000);
    }
};

QTEST_MAIN(TestSafeWeb)
#include "tst_safe_web.moc"
