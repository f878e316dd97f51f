// The lock's hold against a student on the same display, with the agent program under X
// servers of the test's own: a lock window that another client unmaps or destroys is back at
// once, every RandR monitor of every X screen is covered and the cover follows the monitors'
// changes, a keyboard grab that another client holds when the lock appears is reported to
// the console and taken once it ends, and the keys that make the X server break grabs do
// nothing while locked.

#include "platform/system/linux/ini_config_store.h"
#include "tests/support/agent_program.h"
#include "tests/support/fake_console.h"
#include "tests/support/virtual_display.h"
#include "wire/protocol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegion>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::FakeConsole;
using corvela::testing::StartXServer;
using corvela::testing::XServer;

namespace {

const QString kAgentProgram = QStringLiteral(AGENT_PROGRAM);
const QString kGrabProbe = QStringLiteral(GRAB_PROBE);

QString Run(const QString &display, const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        process.kill();
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct TopWindow
{
    QString id;
    QString name;
    QRect area;
};

// The viewable children of an X screen's root, top-most last.
QList<TopWindow> ViewableWindows(const QString &screen)
{
    QList<TopWindow> windows;
    static const QRegularExpression child(u"^\\s+(0x[0-9a-f]+) (\\(has no name\\)|\"([^\"]*)\")"_s);
    const QStringList lines = Run(screen, u"xwininfo"_s, {u"-root"_s, u"-children"_s}).split(u'\n');
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = child.match(line);
        if (!m.hasMatch())
            continue;
        const QString info = Run(screen, u"xwininfo"_s, {u"-id"_s, m.captured(1)});
        if (!info.contains(u"IsViewable"_s))
            continue;
        const auto number = [&info](const QString &label) {
            const QRegularExpression re(label + u":\\s+(-?\\d+)"_s);
            return re.match(info).captured(1).toInt();
        };
        windows.append(
            {m.captured(1), m.captured(3),
             QRect(number(u"Absolute upper-left X"_s), number(u"Absolute upper-left Y"_s),
                   number(u"Width"_s), number(u"Height"_s))});
    }
    return windows;
}

// The RandR monitors of an X screen.
QList<QRect> Monitors(const QString &screen)
{
    QList<QRect> monitors;
    static const QRegularExpression monitor(u"(\\d+)/\\d+x(\\d+)/\\d+\\+(\\d+)\\+(\\d+)"_s);
    auto it = monitor.globalMatch(Run(screen, u"xrandr"_s, {u"--listmonitors"_s}));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        monitors.append(QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                              m.captured(2).toInt()));
    }
    return monitors;
}

// What no viewable window covers of the monitors of the screens; empty when all is covered.
QString Uncovered(const QStringList &screens)
{
    QString uncovered;
    for (const QString &screen : screens) {
        QRegion covered;
        for (const TopWindow &w : ViewableWindows(screen))
            covered += w.area;
        const QList<QRect> monitors = Monitors(screen);
        if (monitors.isEmpty())
            uncovered += screen + u": no monitors; "_s;
        for (const QRect &m : monitors) {
            const QRegion left = QRegion(m) - covered;
            if (!left.isEmpty())
                uncovered += u"%1: %2x%3+%4+%5 has %6 pixels uncovered; "_s.arg(screen)
                                 .arg(m.width())
                                 .arg(m.height())
                                 .arg(m.x())
                                 .arg(m.y())
                                 .arg(left.boundingRect().width() * left.boundingRect().height());
        }
    }
    return uncovered;
}

// The viewable lock window (the form, named after the program) over the whole area (any
// area when it is null).
QString LockWindow(const QString &screen, const QRect &area)
{
    for (const TopWindow &w : ViewableWindows(screen))
        if (w.name.startsWith(u"Corvela"_s) && (area.isNull() || w.area == area))
            return w.id;
    return {};
}

// The keys of the core keyboard whose actions make the X server give up every grab (Ungrab) or
// kill the clients that hold one (ClsGrb), as "63: ClsGrb"; the server reads the names
// without regard to case.
QStringList GrabBreakingKeys(const QString &display)
{
    Display *connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (connection == nullptr)
        return {u"no connection to "_s + display};
    QStringList keys;
    XkbDescPtr xkb = XkbGetMap(connection, XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
    if (xkb == nullptr || xkb->server == nullptr || xkb->server->key_acts == nullptr)
        keys.append(u"no key actions"_s);
    else {
        for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
            if (!XkbKeyHasActions(xkb, key))
                continue;
            const XkbAction *actions = XkbKeyActionsPtr(xkb, key);
            for (int i = 0; i < XkbKeyNumActions(xkb, key); ++i) {
                if (actions[i].type != XkbSA_XFree86Private)
                    continue;
                const auto *data = reinterpret_cast<const char *>(actions[i].any.data);
                const QByteArray name(data, int(qstrnlen(data, XkbAnyActionDataSize)));
                if (name.compare("Ungrab", Qt::CaseInsensitive) == 0 ||
                    name.compare("ClsGrb", Qt::CaseInsensitive) == 0)
                    keys.append(u"%1: %2"_s.arg(key).arg(QString::fromLatin1(name)));
            }
        }
    }
    if (xkb != nullptr)
        XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(connection);
    return keys;
}

// A second client that tries to grab the keyboard when asked.
class GrabTry
{
public:
    explicit GrabTry(const QString &display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        m_process.setProcessEnvironment(env);
        m_process.start(kGrabProbe, {u"try"_s});
        m_ready = m_process.waitForReadyRead(10000) &&
                  m_process.readLine().trimmed() == QByteArray("ready");
    }
    ~GrabTry()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool ready() const { return m_ready; }
    // True when the keyboard could be grabbed (the lock does not hold it).
    bool grabbed()
    {
        m_process.write("\n");
        if (!m_process.waitForReadyRead(5000))
            return true;
        return m_process.readLine().trimmed() == QByteArray("grab=1");
    }

private:
    QProcess m_process;
    bool m_ready = false;
};

} // namespace

class TestLockHeal : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_run = 0;
    std::unique_ptr<XServer> m_server;
    std::unique_ptr<QProcess> m_agent;

    // The agent program, run the way a student runs it (locked), on the display; with a
    // console, in its classroom.
    std::unique_ptr<QProcess> startAgent(const QString &display, const FakeConsole *console)
    {
        return testing::StartAgentProgram({kAgentProgram,
                                           m_dir.filePath(u"student%1"_s.arg(++m_run)), display,
                                           u"PC-HEAL%1"_s.arg(m_run), u"127.0.0.71"_s,
                                           qint32(console ? console->classroom() : kMaxClassroom)});
    }

    // An X server and the locked agent on it, its lock shown over the primary monitor and
    // holding the keyboard.
    bool startLocked(const QStringList &xvfbArguments, const QRect &primary,
                     const QStringList &setup = {}, const FakeConsole *console = nullptr)
    {
        // Kept as it is set up while no client is connected yet.
        m_server = StartXServer(QStringList{u"Xvfb"_s, u"-noreset"_s} + xvfbArguments);
        if (!m_server)
            return false;
        for (const QString &command : setup) {
            QStringList words = command.split(u' ');
            Run(m_server->name(), words.takeFirst(), words);
        }
        return lockAgent(primary, console);
    }

    // The locked agent on the test's X server, as startLocked() starts it.
    bool lockAgent(const QRect &primary, const FakeConsole *console = nullptr)
    {
        m_agent = startAgent(m_server->name(), console);
        if (!m_agent)
            return false;
        if (console)
            return true;
        GrabTry probe(m_server->name());
        return probe.ready() && QTest::qWaitFor(
                                    [&] {
                                        return !LockWindow(m_server->name(), primary).isEmpty() &&
                                               !probe.grabbed();
                                    },
                                    30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The agent may run as another user: it must reach its home in here.
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ExeOther));
    }

    void cleanup()
    {
        if (m_agent) {
            m_agent->terminate();
            if (!m_agent->waitForFinished(10000))
                m_agent->kill();
            m_agent->waitForFinished(5000);
            m_agent.reset();
        }
        m_server.reset();
    }

    // Another client unmaps or destroys the lock window: a lock over the whole screen is back
    // within a second, and it holds the keyboard again.
    void lockBackAfterUnmapOrDestroy_data()
    {
        QTest::addColumn<QString>("escape");
        QTest::newRow("unmapped") << u"windowunmap"_s;
        QTest::newRow("destroyed") << u"windowclose"_s;
    }
    void lockBackAfterUnmapOrDestroy()
    {
        QFETCH(QString, escape);
        const QRect screen(0, 0, 800, 600);
        QVERIFY(startLocked({u"-screen"_s, u"0"_s, u"800x600x24"_s}, screen));
        const QString display = m_server->name();
        const QString lock = LockWindow(display, screen);
        Run(display, u"xdotool"_s, {escape, lock});
        QTRY_VERIFY_WITH_TIMEOUT(!LockWindow(display, screen).isEmpty(), 1000);
        GrabTry probe(display);
        QVERIFY(probe.ready());
        QTRY_VERIFY_WITH_TIMEOUT(!probe.grabbed(), 1000);
        // A second time, on the healed window.
        Run(display, u"xdotool"_s, {escape, LockWindow(display, screen)});
        QTRY_VERIFY_WITH_TIMEOUT(!LockWindow(display, screen).isEmpty(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!probe.grabbed(), 1000);
    }

    // A client that holds the keyboard when the lock appears: the console hears "GRAB 0"
    // while the screen is covered, and "GRAB 1" once the lock got the keyboard after all.
    void foreignGrabReportedAndTakenLater()
    {
        FakeConsole console;
        QVERIFY(console.listen());
        auto server = StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"800x600x24"_s});
        QVERIFY(server);
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, server->name());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        holder.setProcessEnvironment(env);
        holder.start(kGrabProbe, {u"hold"_s});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        m_server = std::move(server);
        m_agent = startAgent(m_server->name(), &console);
        QVERIFY(m_agent);
        QTRY_VERIFY_WITH_TIMEOUT(console.isConnected(), 30000);
        const QRect screen(0, 0, 800, 600);
        QTRY_VERIFY_WITH_TIMEOUT(!LockWindow(m_server->name(), screen).isEmpty(), 10000);
        // The report comes once, and the screen stays covered meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(console.received.count(Command::GRAB.toString()), 1, 10000);
        QTest::qWait(1500);
        QCOMPARE(console.received.count(Command::GRAB.toString()), 1);
        QCOMPARE(Uncovered({m_server->name()}), QString());

        holder.kill();
        holder.waitForFinished(5000);
        QTRY_COMPARE_WITH_TIMEOUT(console.received.count(Command::GRAB.toString()), 2, 5000);
        GrabTry probe(m_server->name());
        QVERIFY(probe.ready());
        QVERIFY(!probe.grabbed());
        QTest::qWait(1000);
        QCOMPARE(console.received.count(Command::GRAB.toString()), 2);
    }

    // Two RandR monitors on the first X screen and a second X screen: all of them covered;
    // a monitor that changes while locked is covered as it is then.
    void everyMonitorAndScreenCovered()
    {
        QVERIFY(startLocked(
            {u"-screen"_s, u"0"_s, u"1024x768x24"_s, u"-screen"_s, u"1"_s, u"640x480x24"_s},
            QRect(),
            {u"xrandr --setmonitor L 512/135x768/203+0+0 screen"_s,
             u"xrandr --setmonitor R 512/135x768/203+512+0 none"_s}));
        const QString screen0 = m_server->name() + u".0"_s;
        const QString screen1 = m_server->name() + u".1"_s;
        QCOMPARE(Monitors(screen0).size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(Uncovered({screen0, screen1}), QString(), 5000);

        // The right monitor goes, a lower one comes.
        Run(screen0, u"xrandr"_s, {u"--delmonitor"_s, u"R"_s});
        Run(screen0, u"xrandr"_s,
            {u"--setmonitor"_s, u"B"_s, u"1024/271x384/101+0+384"_s, u"none"_s});
        QTRY_COMPARE_WITH_TIMEOUT(Uncovered({screen0, screen1}), QString(), 2000);
    }

    // A keymap with the keys that break grabs (Ctrl+Alt+KP_Divide gives every grab up,
    // Ctrl+Alt+KP_Multiply kills the clients holding one), set before the lock appears or
    // while it is shown: once locked the keys do nothing, the agent lives on and holds the
    // keyboard.
    void grabBreakingKeysDisarmed_data()
    {
        QTest::addColumn<bool>("whileLocked");
        QTest::newRow("set before the lock") << false;
        QTest::newRow("set while locked") << true;
    }
    void grabBreakingKeysDisarmed()
    {
        QFETCH(bool, whileLocked);
        const QRect screen(0, 0, 800, 600);
        m_server = StartXServer({u"Xvfb"_s, u"-noreset"_s, u"-screen"_s, u"0"_s, u"800x600x24"_s});
        QVERIFY(m_server);
        const QString display = m_server->name();
        const auto breakGrabs = [&display] {
            Run(display, u"setxkbmap"_s, {u"-option"_s, u"grab:break_actions"_s});
            return Run(display, u"setxkbmap"_s, {u"-query"_s}).contains(u"grab:break_actions"_s);
        };
        if (!whileLocked) {
            QVERIFY(breakGrabs());
            QVERIFY(!GrabBreakingKeys(display).isEmpty());
        }
        QVERIFY(lockAgent(screen));
        if (whileLocked)
            QVERIFY(breakGrabs());
        QTRY_COMPARE_WITH_TIMEOUT(GrabBreakingKeys(display), QStringList(), 1000);

        Run(display, u"xdotool"_s, {u"key"_s, u"ctrl+alt+KP_Multiply"_s});
        Run(display, u"xdotool"_s, {u"key"_s, u"ctrl+alt+KP_Divide"_s});
        GrabTry probe(display);
        QVERIFY(probe.ready());
        QVERIFY(!probe.grabbed());
        // A killed agent would be gone by now.
        m_agent->waitForFinished(1000);
        QCOMPARE(m_agent->state(), QProcess::Running);
        QVERIFY(!probe.grabbed());
        QVERIFY(!LockWindow(display, screen).isEmpty());
    }

    // The primary monitor grows while locked: the lock grows with it.
    void resolutionChangeFollowed()
    {
        QVERIFY(startLocked({u"-screen"_s, u"0"_s, u"1024x768x24"_s}, QRect(0, 0, 640, 480),
                            {u"xrandr --setmonitor S 640/169x480/127+0+0 screen"_s}));
        const QString display = m_server->name();
        Run(display, u"xrandr"_s, {u"--delmonitor"_s, u"S"_s});
        QCOMPARE(Monitors(display), QList<QRect>{QRect(0, 0, 1024, 768)});
        QTRY_COMPARE_WITH_TIMEOUT(Uncovered({display}), QString(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!LockWindow(display, QRect(0, 0, 1024, 768)).isEmpty(), 2000);
    }
};

QTEST_GUILESS_MAIN(TestLockHeal)
#include "tst_lock_heal.moc"
