// The lock's cover, the real "corvela --cover" program, on X servers of the test's own (with
// openbox managing the windows where a window manager matters): it covers every X screen's
// whole root above everything and holds the keyboard and the pointer; it takes it all away
// again, killed connections' windows included; it stays above another account's windows but
// below its own account's; and a student killing its connection in a loop gets the screen
// covered nearly all the time.
//
// As root the cover runs as the user nobody, so that the test's own clients are another
// account's, as a student's are.

#include "platform/desktop/linux/x11_window_owner.h"
#include "tests/support/virtual_display.h"
#include "tests/support/xcb_windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

using corvela::testing::StartXServer;
using corvela::testing::XServer;

namespace {

const QString kAgentProgram = QStringLiteral(AGENT_PROGRAM);

using corvela::testing::XcbReply;

QString RunTool(const QString &display, const QString &command)
{
    QStringList words = command.split(u' ');
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, display);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(words.takeFirst(), words);
    if (!process.waitForFinished(10000))
        process.kill();
    return QString::fromUtf8(process.readAll());
}

// A client of the test's own on the display: it looks at the windows the way a student's
// client can, and does what a student's client can.
class Client
{
public:
    explicit Client(const QString &display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {}
    ~Client() { xcb_disconnect(m_connection); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }
    xcb_connection_t *connection() const { return m_connection; }

    QList<xcb_window_t> roots() const
    {
        QList<xcb_window_t> roots;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem > 0;
             xcb_screen_next(&it))
            roots.append(it.data->root);
        return roots;
    }

    QRect area(xcb_window_t window) const
    {
        XcbReply g(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        return g ? QRect(g->x, g->y, g->width, g->height) : QRect();
    }

    using Window = corvela::testing::TopLevelWindow;

    // The root's children, top-most first.
    QList<Window> children(xcb_window_t root) const
    {
        return corvela::testing::TopLevelWindows(m_connection, root);
    }

    // Every X screen's top-most viewable window is the cover's, over the whole root.
    bool covered() const
    {
        for (const xcb_window_t root : roots()) {
            const QRect whole = area(root);
            bool found = false;
            for (const Window &w : children(root)) {
                if (!w.viewable)
                    continue;
                if (!w.cover || w.area != whole)
                    return false;
                found = true;
                break;
            }
            if (!found)
                return false;
        }
        return true;
    }

    // The cover's windows on all screens, mapped or not.
    QList<Window> coverWindows() const
    {
        QList<Window> covers;
        for (const xcb_window_t root : roots())
            for (const Window &w : children(root))
                if (w.cover)
                    covers.append(w);
        return covers;
    }

    // The top-most viewable window of the cover.
    xcb_window_t topCover() const
    {
        for (const Window &w : children(roots().first()))
            if (w.cover && w.viewable)
                return w.id;
        return XCB_WINDOW_NONE;
    }

    // Whether another client holds the keyboard (and the pointer): this one cannot grab them.
    bool keyboardHeld() const
    {
        const xcb_window_t root = roots().first();
        XcbReply r(
            xcb_grab_keyboard_reply(m_connection,
                                    xcb_grab_keyboard(m_connection, 0, root, XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr));
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        sync();
        return !r || r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    }
    bool pointerHeld() const
    {
        const xcb_window_t root = roots().first();
        XcbReply r(xcb_grab_pointer_reply(
            m_connection,
            xcb_grab_pointer(m_connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                             XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
            nullptr));
        xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
        sync();
        return !r || r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    }

    // A window of this client over the whole first screen (or the area), mapped on top or
    // below every other; override-redirect or left to the window manager.
    xcb_window_t showWindow(bool overrideRedirect, QRect area = {}, bool atBottom = false)
    {
        const xcb_window_t root = roots().first();
        if (area.isNull())
            area = this->area(root);
        const xcb_window_t window = xcb_generate_id(m_connection);
        const std::uint32_t values[] = {overrideRedirect ? 1u : 0u};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root, qint16(area.x()),
                          qint16(area.y()), quint16(area.width()), quint16(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        if (atBottom) {
            const std::uint32_t below[] = {XCB_STACK_MODE_BELOW};
            xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, below);
        }
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        return window;
    }

    void raise(xcb_window_t window)
    {
        const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
        xcb_flush(m_connection);
    }

    // Waits until the server has done everything asked so far.
    void sync() const
    {
        XcbReply r(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    // The resource bases of the clients whose process is pid (X-Resource).
    QList<std::uint32_t> clientsOf(qint64 pid) const
    {
        QList<std::uint32_t> bases;
        XcbReply clients(xcb_res_query_clients_reply(m_connection,
                                                     xcb_res_query_clients(m_connection), nullptr));
        if (!clients)
            return bases;
        for (auto it = xcb_res_query_clients_clients_iterator(clients.data); it.rem > 0;
             xcb_res_client_next(&it)) {
            // Base 0 (the server's own) would ask about every client.
            if (it.data->resource_base == 0)
                continue;
            if (corvela::ClientProcess(m_connection, it.data->resource_base) == pid_t(pid))
                bases.append(it.data->resource_base);
        }
        return bases;
    }

private:
    xcb_connection_t *m_connection;
};

// The cover program on a display, its reports read line by line.
class Cover
{
public:
    explicit Cover(const QString &display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (::geteuid() == 0)
            m_process.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s,
                                           u"--clear-groups"_s, kAgentProgram, u"--cover"_s});
        else
            m_process.start(kAgentProgram, {u"--cover"_s});
        m_process.waitForStarted(5000);
    }
    ~Cover()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    QProcess &process() { return m_process; }
    void send(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(1000);
    }
    // The next report line; empty when none came in time.
    QByteArray nextReport(int timeoutMs = 5000)
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, timeoutMs))
            return {};
        return m_process.readLine().trimmed();
    }

private:
    QProcess m_process;
};

// openbox managing the windows of a display, with its settings in a folder of the test's own.
class WindowManager
{
public:
    WindowManager(const QString &display, const QString &folder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        env.insert(u"HOME"_s, folder);
        env.insert(u"XDG_CONFIG_HOME"_s, folder + u"/config"_s);
        env.insert(u"XDG_CACHE_HOME"_s, folder + u"/cache"_s);
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(u"openbox"_s, {u"--sm-disable"_s});
        m_process.waitForStarted(5000);
    }
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // openbox has announced itself on the root (EWMH).
    bool running(const Client &client)
    {
        xcb_connection_t *c = client.connection();
        XcbReply atom(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr));
        if (!atom)
            return false;
        XcbReply check(xcb_get_property_reply(
            c, xcb_get_property(c, 0, client.roots().first(), atom->atom, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        return check && xcb_get_property_value_length(check.data) == 4;
    }

private:
    QProcess m_process;
};

// The share of samples for which covered() held while step() ran between them for this long.
double CoveredShare(const Client &looker, int ms, const std::function<void()> &step)
{
    int samples = 0;
    int covered = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        ++samples;
        if (looker.covered())
            ++covered;
        step();
    }
    qInfo("%d of %d samples covered", covered, samples);
    return samples == 0 ? 0.0 : double(covered) / samples;
}

} // namespace

class TestLockCover : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<XServer> m_server;
    std::unique_ptr<WindowManager> m_windowManager;
    std::unique_ptr<Client> m_client;
    std::unique_ptr<Cover> m_cover;

    // An X server (the setup commands run before any other client), openbox on it when asked,
    // the test's client and the cover, idle.
    bool start(const QStringList &xvfbArguments, const QStringList &setup = {},
               bool windowManager = false)
    {
        // -noreset: what the setup commands change stays after they disconnect.
        m_server = StartXServer(QStringList{u"Xvfb"_s, u"-noreset"_s} + xvfbArguments);
        if (!m_server)
            return false;
        for (const QString &command : setup)
            RunTool(m_server->name(), command);
        m_client = std::make_unique<Client>(m_server->name());
        if (!m_client->ok())
            return false;
        if (windowManager) {
            m_windowManager = std::make_unique<WindowManager>(m_server->name(), m_dir.path());
            if (!QTest::qWaitFor([this] { return m_windowManager->running(*m_client); }, 10000))
                return false;
        }
        m_cover = std::make_unique<Cover>(m_server->name());
        return m_cover->process().state() == QProcess::Running;
    }

    bool startCovered(const QStringList &xvfbArguments, bool windowManager = false)
    {
        if (!start(xvfbArguments, {}, windowManager))
            return false;
        m_cover->send("1");
        return m_cover->nextReport() == "covered";
    }

    static void needForeignAccount()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the cover must run under an account other than the test's");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            QSKIP("Xvfb is missing (xvfb)");
    }

    void cleanup()
    {
        m_cover.reset();
        m_client.reset();
        m_windowManager.reset();
        m_server.reset();
    }

    // "1" covers the whole root of every X screen, whatever the monitors are, and holds the
    // keyboard and the pointer; "0" leaves nothing behind.
    void coversWholeRootAndLeavesNothing_data()
    {
        QTest::addColumn<QStringList>("xvfb");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<bool>("windowManager");
        const QStringList one{u"-screen"_s, u"0"_s, u"1024x768x24"_s};
        QTest::newRow("one screen") << one << QStringList() << false;
        QTest::newRow("two X screens") << QStringList{u"-screen"_s, u"0"_s, u"1024x768x24"_s,
                                                      u"-screen"_s, u"1"_s, u"640x480x24"_s}
                                       << QStringList() << false;
        QTest::newRow("primary monitor shrunk")
            << one << QStringList{u"xrandr --setmonitor S 640/169x480/127+0+0 screen"_s} << false;
        QTest::newRow("under openbox") << one << QStringList() << true;
    }
    void coversWholeRootAndLeavesNothing()
    {
        QFETCH(QStringList, xvfb);
        QFETCH(QStringList, setup);
        QFETCH(bool, windowManager);
        QVERIFY(start(xvfb, setup, windowManager));
        if (!setup.isEmpty())
            QVERIFY(RunTool(m_server->name(), u"xrandr --listmonitors"_s)
                        .contains(u"640/169x480/127+0+0"_s));

        m_cover->send("1");
        QCOMPARE(m_cover->nextReport(), QByteArray("covered"));
        QVERIFY(m_client->covered());
        QCOMPARE(m_client->coverWindows().size(), m_client->roots().size());
        QVERIFY(m_client->keyboardHeld());
        QVERIFY(m_client->pointerHeld());

        m_cover->send("0");
        QCOMPARE(m_cover->nextReport(), QByteArray("uncovered"));
        QCOMPARE(m_client->coverWindows().size(), 0);
        QVERIFY(!m_client->keyboardHeld());
        QVERIFY(!m_client->pointerHeld());
    }

    // Another client holds the keyboard when the cover comes: the screen is covered all the
    // same, and the grabs are taken once that client lets go.
    void refusedGrabTakenLater()
    {
        QVERIFY(start({u"-screen"_s, u"0"_s, u"800x600x24"_s}));
        Client holder(m_server->name());
        XcbReply held(xcb_grab_keyboard_reply(
            holder.connection(),
            xcb_grab_keyboard(holder.connection(), 0, holder.roots().first(), XCB_CURRENT_TIME,
                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        QVERIFY(held && held->status == XCB_GRAB_STATUS_SUCCESS);

        m_cover->send("1");
        QCOMPARE(m_cover->nextReport(), QByteArray("covered nograb"));
        QVERIFY(m_client->covered());
        xcb_ungrab_keyboard(holder.connection(), XCB_CURRENT_TIME);
        holder.sync();
        QCOMPARE(m_cover->nextReport(), QByteArray("covered"));
        QVERIFY(m_client->keyboardHeld());
        QVERIFY(m_client->pointerHeld());
    }

    // What another client does to the cover's window, or to the root, is undone at once.
    void undoesTampering_data()
    {
        QTest::addColumn<QString>("tampering");
        QTest::newRow("unmapped") << u"unmap"_s;
        QTest::newRow("destroyed") << u"destroy"_s;
        QTest::newRow("moved and shrunk") << u"move"_s;
        QTest::newRow("lowered") << u"lower"_s;
        QTest::newRow("taken into another window") << u"reparent"_s;
        QTest::newRow("root shrunk") << u"root"_s;
    }
    void undoesTampering()
    {
        QFETCH(QString, tampering);
        QVERIFY(startCovered({u"-screen"_s, u"0"_s, u"800x600x24"_s}));
        xcb_connection_t *c = m_client->connection();
        const xcb_window_t cover = m_client->topCover();
        QVERIFY(cover != XCB_WINDOW_NONE);
        // Something of the student's below it, to be uncovered.
        const xcb_window_t other = m_client->showWindow(true, {}, true);
        m_client->sync();
        const std::uint32_t below[] = {XCB_STACK_MODE_BELOW};

        if (tampering == u"unmap") {
            xcb_unmap_window(c, cover);
        } else if (tampering == u"destroy") {
            xcb_destroy_window(c, cover);
        } else if (tampering == u"move") {
            const std::uint32_t geometry[] = {100, 100, 50, 50};
            xcb_configure_window(c, cover,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                 geometry);
        } else if (tampering == u"lower") {
            xcb_configure_window(c, cover, XCB_CONFIG_WINDOW_STACK_MODE, below);
        } else if (tampering == u"reparent") {
            xcb_reparent_window(c, cover, other, 0, 0);
        } else {
            // Shrinks the screen (and then fails to fit the output to it).
            RunTool(m_server->name(), u"xrandr --fb 640x480"_s);
            QCOMPARE(m_client->area(m_client->roots().first()), QRect(0, 0, 640, 480));
        }
        m_client->sync();
        QTRY_VERIFY_WITH_TIMEOUT(m_client->covered(), 1000);
        QCOMPARE(m_client->coverWindows().size(), 1);
        QVERIFY(m_client->keyboardHeld());
    }

    // Another account's window over the cover, new or raised again and again, under no
    // window manager or openbox: the cover is on top nearly all the time.
    void staysAboveOtherAccounts_data()
    {
        QTest::addColumn<bool>("windowManager");
        QTest::addColumn<bool>("overrideRedirect");
        QTest::addColumn<bool>("raiseInLoop"); // else a new window each time
        QTest::newRow("new override-redirect windows") << false << true << false;
        QTest::newRow("override-redirect window raised") << false << true << true;
        QTest::newRow("openbox: new override-redirect windows") << true << true << false;
        QTest::newRow("openbox: managed window raised") << true << false << true;
    }
    void staysAboveOtherAccounts()
    {
        QFETCH(bool, windowManager);
        QFETCH(bool, overrideRedirect);
        QFETCH(bool, raiseInLoop);
        needForeignAccount();
        QVERIFY(startCovered({u"-screen"_s, u"0"_s, u"800x600x24"_s}, windowManager));
        Client student(m_server->name());
        QVERIFY(student.ok());
        xcb_window_t window = student.showWindow(overrideRedirect);
        QElapsedTimer every;
        every.start();
        const double share = CoveredShare(*m_client, 2000, [&] {
            if (every.elapsed() < 10)
                return;
            every.restart();
            if (raiseInLoop) {
                student.raise(window);
            } else {
                xcb_destroy_window(student.connection(), window);
                window = student.showWindow(overrideRedirect);
            }
        });
        QVERIFY2(share >= 0.95, qPrintable(u"covered in %1 % of samples"_s.arg(share * 100)));
        QTRY_VERIFY_WITH_TIMEOUT(m_client->covered(), 1000);
    }

    // A window of the cover's own account (the agent's lock; here a second cover) goes above
    // it and stays there, while another account's windows come and go below.
    void staysBelowOwnAccount()
    {
        needForeignAccount();
        QVERIFY(startCovered({u"-screen"_s, u"0"_s, u"800x600x24"_s}));
        Cover lock(m_server->name());
        lock.send("1");
        // The first cover holds the grabs.
        QCOMPARE(lock.nextReport(), QByteArray("covered nograb"));
        const xcb_window_t top = m_client->topCover();
        QVERIFY(top != XCB_WINDOW_NONE);

        Client student(m_server->name());
        int samples = 0;
        int lockOnTop = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            const xcb_window_t window = student.showWindow(true, QRect(0, 0, 200, 200), true);
            xcb_destroy_window(student.connection(), window);
            student.sync();
            ++samples;
            if (m_client->topCover() == top)
                ++lockOnTop;
        }
        QCOMPARE(lockOnTop, samples);
        QVERIFY(m_client->covered());
    }

    // A student kills the cover's connection in a loop (every 10 ms, about what a loop of
    // xdotool runs gives): the screen stays covered nearly all the time; once it stops, one
    // live window covers it and holds the grabs, and "0" takes everything away, the killed
    // connections' windows included.
    void killLoop_data()
    {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("no window manager") << false;
        QTest::newRow("openbox") << true;
    }
    void killLoop()
    {
        QFETCH(bool, windowManager);
        QVERIFY(startCovered({u"-screen"_s, u"0"_s, u"800x600x24"_s}, windowManager));
        xcb_connection_t *c = m_client->connection();
        int kills = 0;
        QElapsedTimer every;
        every.start();
        const double share = CoveredShare(*m_client, 3000, [&] {
            if (every.elapsed() < 10)
                return;
            every.restart();
            const xcb_window_t top = m_client->topCover();
            if (top == XCB_WINDOW_NONE)
                return;
            xcb_kill_client(c, top);
            m_client->sync();
            ++kills;
        });
        qInfo("%d kills", kills);
        QVERIFY(kills > 50);
        QVERIFY2(share >= 0.95, qPrintable(u"covered in %1 % of samples"_s.arg(share * 100)));
        QTRY_VERIFY_WITH_TIMEOUT(m_client->covered() && m_client->coverWindows().size() == 1 &&
                                     m_client->keyboardHeld(),
                                 2000);
        QCOMPARE(m_cover->process().state(), QProcess::Running);

        m_cover->send("0");
        QCOMPARE(m_cover->nextReport(), QByteArray("uncovered"));
        QCOMPARE(m_client->coverWindows().size(), 0);
        QVERIFY(!m_client->keyboardHeld());
    }

    // While idle the cover keeps its connections (the one for its windows and a spare), and
    // new ones when they are killed: with every client slot of the server taken, "1" still
    // covers at once.
    void idleConnectionsKeptForFullServer()
    {
        QVERIFY(start({u"-screen"_s, u"0"_s, u"800x600x24"_s, u"-maxclients"_s, u"64"_s}));
        const qint64 pid = m_cover->process().processId();
        QList<std::uint32_t> first;
        QVERIFY(QTest::qWaitFor([&] { return (first = m_client->clientsOf(pid)).size() == 2; }));
        for (const std::uint32_t client : first)
            xcb_kill_client(m_client->connection(), client);
        m_client->sync();
        // Gone now (new clients may get the same resource bases again): new ones come.
        QVERIFY(QTest::qWaitFor([&] { return m_client->clientsOf(pid).size() == 2; }));

        std::vector<std::unique_ptr<Client>> filling;
        while (filling.size() < 128) {
            auto client = std::make_unique<Client>(m_server->name());
            if (!client->ok())
                break;
            filling.push_back(std::move(client));
        }
        QVERIFY(filling.size() < 128);

        m_cover->send("1");
        QCOMPARE(m_cover->nextReport(), QByteArray("covered"));
        QVERIFY(m_client->covered());
    }

    // The end of the input (the service went away) or SIGTERM: the windows go, the program
    // ends.
    void endTakesWindowsAway_data()
    {
        QTest::addColumn<bool>("signal");
        QTest::newRow("end of input") << false;
        QTest::newRow("SIGTERM") << true;
    }
    void endTakesWindowsAway()
    {
        QFETCH(bool, signal);
        QVERIFY(startCovered({u"-screen"_s, u"0"_s, u"800x600x24"_s}));
        QProcess &process = m_cover->process();
        if (signal)
            process.terminate();
        else
            process.closeWriteChannel();
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAll().trimmed(), QByteArray("uncovered"));
        QCOMPARE(m_client->coverWindows().size(), 0);
        QVERIFY(!m_client->keyboardHeld());
    }
};

QTEST_GUILESS_MAIN(TestLockCover)
#include "tst_lock_cover.moc"
