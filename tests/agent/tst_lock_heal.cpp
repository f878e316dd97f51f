// The lock's hold against a student on the same display, with the agent program under X
// servers of the test's own (with openbox where a window manager matters): a lock window that
// another client unmaps or destroys is back at once; no typed key reaches a student's window
// whatever trick it plays (a screen saver's window class, the lock unmapped in a loop, a grab
// held before the lock); the whole root window stays covered on top of everything, with a
// shrunk primary monitor and under a window raised over it in a loop; every monitor of every
// X screen is covered; a keyboard grab that another client holds when the lock appears is
// reported to the console and broken by the lock (taken once it ends, where it sits on the
// root window), but never one of a program of the agent's own account; and the keys that
// make the X server break grabs do nothing while locked.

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
// Milliseconds between a student's raises of a window over the lock.
constexpr int kRaisePeriod = 20;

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

// The windows as "0x1234 "name" 800x600+0+0", for messages.
QString Describe(const QList<TopWindow> &windows)
{
    QStringList described;
    for (const TopWindow &w : windows)
        described << u"%1 \"%2\" %3x%4+%5+%6"_s.arg(w.id, w.name)
                         .arg(w.area.width())
                         .arg(w.area.height())
                         .arg(w.area.x())
                         .arg(w.area.y());
    return u"viewable: "_s + described.join(u", "_s);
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
// area when it is null); a window manager's frame around it is looked through.
QString LockWindow(const QString &screen, const QRect &area)
{
    const QStringList ids =
        Run(screen, u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Corvela"_s})
            .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        const QString info = Run(screen, u"xwininfo"_s, {u"-id"_s, id});
        const auto number = [&info](const QString &label) {
            const QRegularExpression re(label + u":\\s+(-?\\d+)"_s);
            return re.match(info).captured(1).toInt();
        };
        const QRect at(number(u"Absolute upper-left X"_s), number(u"Absolute upper-left Y"_s),
                       number(u"Width"_s), number(u"Height"_s));
        // xdotool matches names without regard to case.
        if (info.contains(u" \"Corvela"_s) && info.contains(u"IsViewable"_s) &&
            (area.isNull() || at == area))
            return u"0x"_s + QString::number(id.toULong(), 16);
    }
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

// A student's tool on the display (grab_probe student): a window over the whole screen that
// counts the keys it gets, and a trick played against the lock from go() on.
class Student
{
public:
    struct Count
    {
        long keys = -1;
        long tricks = -1;
    };

    // lock: the lock window the trick plays against; period: milliseconds between tricks.
    Student(const QString &display, const QString &trick, const QString &lock, int period)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(kGrabProbe, {u"student"_s, trick, lock.isEmpty() ? u"0"_s : lock,
                                     QString::number(period)});
        const QList<QByteArray> words = readLine().split(' ');
        m_ready = words.value(0) == QByteArray("ready");
        m_window = words.value(1).toULong();
    }
    ~Student()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool ready() const { return m_ready; }
    unsigned long window() const { return m_window; }
    void go() { m_process.write("go\n"); }
    void focus() { m_process.write("focus\n"); }
    void stop() { m_process.write("stop\n"); }
    Count count()
    {
        m_process.write("count\n");
        static const QRegularExpression line(u"keys=(\\d+) tricks=(\\d+)"_s);
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(readLine()));
        if (!m.hasMatch())
            return {};
        return {m.captured(1).toLong(), m.captured(2).toLong()};
    }

private:
    QByteArray readLine()
    {
        if (!m_process.canReadLine() &&
            !QTest::qWaitFor([this] { return m_process.canReadLine(); }, 20000))
            return {};
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
    bool m_ready = false;
    unsigned long m_window = 0;
};

// Types count letters through XTest, a few milliseconds apart; returns once all are typed.
void TypeKeys(const QString &display, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QChar(u'a' + i % 26);
    Run(display, u"xdotool"_s, {u"type"_s, u"--delay"_s, u"3"_s, text});
}

// The lock's windows come and go while the test looks at them: a request on a window that is
// gone answers nothing.
int IgnoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

struct TopMost
{
    QString name;
    QRect area;
};

// The top-most viewable window of the root that shows anything (InputOutput), its name and
// place.
TopMost TopMostWindow(Display *connection)
{
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    TopMost top;
    const int number = XDefaultScreen(connection);
    const QRect screen(0, 0, XDisplayWidth(connection, number), XDisplayHeight(connection, number));
    if (XQueryTree(connection, XDefaultRootWindow(connection), &root, &parent, &children, &count) ==
        0)
        return top;
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(connection, children[i], &a) == 0 || a.map_state != IsViewable ||
            a.c_class != InputOutput || !QRect(a.x, a.y, a.width, a.height).intersects(screen))
            continue;
        char *name = nullptr;
        if (XFetchName(connection, children[i], &name) != 0 && name) {
            top.name = QString::fromLocal8Bit(name);
            XFree(name);
        }
        top.area = QRect(a.x, a.y, a.width, a.height);
        break;
    }
    if (children)
        XFree(children);
    return top;
}

} // namespace

class TestLockHeal : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_run = 0;
    std::unique_ptr<XServer> m_server;
    std::unique_ptr<QProcess> m_agent;
    std::unique_ptr<QProcess> m_windowManager;

    // openbox on the test's X server, once it manages the screen.
    bool startWindowManager()
    {
        const QString home = m_dir.filePath(u"wm%1"_s.arg(m_run));
        QDir().mkpath(home);
        m_windowManager = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server->name());
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home);
        env.insert(u"XDG_CACHE_HOME"_s, home);
        m_windowManager->setProcessEnvironment(env);
        m_windowManager->setStandardErrorFile(QProcess::nullDevice());
        m_windowManager->start(u"openbox"_s, {u"--sm-disable"_s});
        return m_windowManager->waitForStarted(5000) &&
               QTest::qWaitFor(
                   [this] {
                       return Run(m_server->name(), u"xprop"_s,
                                  {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s})
                           .contains(u"window id"_s);
                   },
                   10000);
    }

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
        XSetErrorHandler(IgnoreXErrors);
        // A refused grab is broken after 100 ms rather than a second: a check that nothing is
        // broken waits a few of those rounds.
        qputenv("CORVELA_GRAB_BREAK_MS", "100");
    }

    void cleanup()
    {
        if (m_windowManager) {
            m_windowManager->kill();
            m_windowManager->waitForFinished(5000);
            m_windowManager.reset();
        }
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
    // while the screen is covered, and "GRAB 1" once the lock got the keyboard after all. A
    // grab on a window of the client's the lock breaks itself, a moment later; one on the root
    // window it cannot break, and it waits for its end.
    void foreignGrabReportedAndTakenLater_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<bool>("breakable");
        QTest::newRow("grab on the client's window") << u"hold"_s << true;
        QTest::newRow("grab on the root window") << u"hold-root"_s << false;
    }
    void foreignGrabReportedAndTakenLater()
    {
        QFETCH(QString, hold);
        QFETCH(bool, breakable);
        FakeConsole console;
        QVERIFY(console.listen());
        auto server = StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"800x600x24"_s});
        QVERIFY(server);
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, server->name());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        holder.setProcessEnvironment(env);
        holder.start(kGrabProbe, {hold});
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
        QCOMPARE(console.lines.filter(Command::GRAB.toString()), QStringList{u"GRAB 0"_s});
        if (breakable) {
            QTRY_COMPARE_WITH_TIMEOUT(console.received.count(Command::GRAB.toString()), 2, 5000);
            QCOMPARE(holder.state(), QProcess::Running);
        } else {
            // Past the lock's tries to break it (and its grab retries, every 500 ms).
            QTest::qWait(900);
            QCOMPARE(console.received.count(Command::GRAB.toString()), 1);
        }
        QCOMPARE(Uncovered({m_server->name()}), QString());

        holder.kill();
        holder.waitForFinished(5000);
        QTRY_COMPARE_WITH_TIMEOUT(console.received.count(Command::GRAB.toString()), 2, 5000);
        QCOMPARE(console.lines.filter(Command::GRAB.toString()),
                 (QStringList{u"GRAB 0"_s, u"GRAB 1"_s}));
        GrabTry probe(m_server->name());
        QVERIFY(probe.ready());
        QVERIFY(!probe.grabbed());
        QTest::qWait(1000);
        QCOMPARE(console.received.count(Command::GRAB.toString()), 2);
    }

    // A window of another program of the agent's own account holds the keyboard (the cover
    // that holds the screen until the lock is up): the lock reports the refusal but leaves
    // that window alone, and takes the keyboard once the window goes.
    void ownAccountsGrabLeftAlone()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the holder runs under the agent's account");
        FakeConsole console;
        QVERIFY(console.listen());
        m_server = StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"800x600x24"_s});
        QVERIFY(m_server);
        const QString display = m_server->name();
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.remove(u"XDG_RUNTIME_DIR"_s);
        holder.setProcessEnvironment(env);
        holder.start(u"setpriv"_s,
                     {u"--reuid="_s + testing::TestAgentAccount(), u"--regid=nogroup"_s,
                      u"--clear-groups"_s, kGrabProbe, u"hold"_s});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        m_agent = startAgent(display, &console);
        QVERIFY(m_agent);
        QTRY_VERIFY_WITH_TIMEOUT(console.isConnected(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(console.lines.filter(Command::GRAB.toString()),
                                  QStringList{u"GRAB 0"_s}, 10000);
        // Well past the moment a foreign grab is broken (and the grab retries, every 500 ms).
        QTest::qWait(900);
        QCOMPARE(console.lines.filter(Command::GRAB.toString()), QStringList{u"GRAB 0"_s});
        const QString window = Run(display, u"xwininfo"_s, {u"-name"_s, u"corvela-grab-probe"_s});
        QVERIFY2(window.contains(u"IsViewable"_s), qPrintable(window));

        holder.write("\n");
        QTRY_COMPARE_WITH_TIMEOUT(console.lines.filter(Command::GRAB.toString()),
                                  (QStringList{u"GRAB 0"_s, u"GRAB 1"_s}), 2000);
        GrabTry probe(display);
        QVERIFY(probe.ready());
        QVERIFY(!probe.grabbed());
        holder.kill();
        holder.waitForFinished(5000);
    }

    // A student plays a trick against the lock's hold on the keyboard while keys are typed:
    // none of them reaches the student's windows. The tricks: a window of a screen saver's
    // class mapped while the lock is unmapped and the keyboard and pointer grabbed at once (a
    // screen saver counts only by the X server's word), the lock unmapped in a loop, and a
    // keyboard grab held when the lock appears (the lock breaks it by itself and reports it;
    // keys count from then on). With the agent gone, the same keys reach the student.
    void noKeysReachTheStudent_data()
    {
        QTest::addColumn<QString>("trick");
        QTest::newRow("screen saver window, lock unmapped, grabs") << u"saver"_s;
        QTest::newRow("lock unmapped in a loop") << u"unmap"_s;
        QTest::newRow("keyboard grabbed before the lock") << u"grab"_s;
    }
    void noKeysReachTheStudent()
    {
        QFETCH(QString, trick);
        const QRect screen(0, 0, 800, 600);
        m_server = StartXServer({u"Xvfb"_s, u"-noreset"_s, u"-screen"_s, u"0"_s, u"800x600x24"_s});
        QVERIFY(m_server);
        const QString display = m_server->name();
        QVERIFY(startWindowManager());
        std::unique_ptr<Student> student;
        FakeConsole console;
        if (trick == u"grab") {
            student = std::make_unique<Student>(display, trick, QString(), 1);
            QVERIFY(student->ready());
            QVERIFY(console.listen());
            m_agent = startAgent(display, &console);
            QVERIFY(m_agent);
            QTRY_VERIFY_WITH_TIMEOUT(console.isConnected(), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(console.lines.filter(Command::GRAB.toString()),
                                      (QStringList{u"GRAB 0"_s, u"GRAB 1"_s}), 15000);
            QVERIFY(!LockWindow(display, screen).isEmpty());
        } else {
            QVERIFY(lockAgent(screen));
            student = std::make_unique<Student>(display, trick, LockWindow(display, screen), 1);
            QVERIFY(student->ready());
            student->go();
            QTRY_VERIFY_WITH_TIMEOUT(student->count().tricks >= 100, 10000);
        }
        const Student::Count before = student->count();
        TypeKeys(display, 300);
        const Student::Count after = student->count();
        QVERIFY2(trick == u"grab" || after.tricks > before.tricks + 100,
                 qPrintable(u"%1 tricks while typing"_s.arg(after.tricks - before.tricks)));
        QCOMPARE(after.keys - before.keys, 0);
        student->stop();
        QTRY_VERIFY2_WITH_TIMEOUT(!LockWindow(display, screen).isEmpty(),
                                  qPrintable(Describe(ViewableWindows(display))), 5000);
        GrabTry probe(display);
        QVERIFY(probe.ready());
        QVERIFY(!probe.grabbed());

        // Without the lock the student's window gets what is typed.
        m_agent->terminate();
        QVERIFY(m_agent->waitForFinished(10000));
        student->focus();
        const long keys = student->count().keys;
        TypeKeys(display, 20);
        QTRY_COMPARE_WITH_TIMEOUT(student->count().keys, keys + 20, 2000);
    }

    // The lock covers the whole root window on top of everything under a window manager,
    // sampled often: with the primary monitor shrunk to a corner of the screen, with a
    // window of another client's mapped over it (override-redirect, beyond the window
    // manager's reach) and with such a window raised in a loop.
    void wholeScreenCoveredOnTop_data()
    {
        QTest::addColumn<QString>("monitor"); // xrandr --setmonitor, before the lock
        QTest::addColumn<QString>("trick");   // of a student's window, while locked
        QTest::newRow("primary monitor shrunk")
            << u"xrandr --setmonitor small 200/53x150/40+0+0 screen"_s << QString();
        QTest::newRow("window mapped over the lock") << QString() << u"over"_s;
        QTest::newRow("window raised in a loop") << QString() << u"raise"_s;
    }
    void wholeScreenCoveredOnTop()
    {
        QFETCH(QString, monitor);
        QFETCH(QString, trick);
        const QRect root(0, 0, 1024, 768);
        m_server = StartXServer({u"Xvfb"_s, u"-noreset"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s});
        QVERIFY(m_server);
        const QString display = m_server->name();
        if (!monitor.isEmpty()) {
            QStringList words = monitor.split(u' ');
            Run(display, words.takeFirst(), words);
            QCOMPARE(Monitors(display), QList<QRect>{QRect(0, 0, 200, 150)});
        }
        QVERIFY(startWindowManager());
        QVERIFY(lockAgent(QRect()));
        std::unique_ptr<Student> student;
        if (!trick.isEmpty()) {
            student = std::make_unique<Student>(display, trick, QString(), kRaisePeriod);
            QVERIFY(student->ready());
            student->go();
            QTRY_VERIFY_WITH_TIMEOUT(student->count().tricks >= 10, 5000);
        }

        Display *connection = XOpenDisplay(display.toLocal8Bit().constData());
        QVERIFY(connection);
        constexpr int kSamples = 200;
        int ours = 0;
        QStringList others;
        for (int i = 0; i < kSamples; ++i) {
            const TopMost top = TopMostWindow(connection);
            if (top.name.startsWith(u"Corvela"_s) && top.area == root)
                ++ours;
            else if (others.size() < 5)
                others << u"\"%1\" %2x%3+%4+%5"_s.arg(top.name)
                              .arg(top.area.width())
                              .arg(top.area.height())
                              .arg(top.area.x())
                              .arg(top.area.y());
            QTest::qWait(10);
        }
        QString played;
        if (student) {
            // (The lock unmaps the student's override-redirect window where it covers the lock;
            // a student who maps it again at once may find it mapped, but never on top.)
            played = u", the student's trick played %1 times"_s.arg(student->count().tricks);
        }
        XCloseDisplay(connection);
        QVERIFY2(ours * 100 >= kSamples * 95,
                 qPrintable(u"the lock was on top over the whole screen in %1 of %2 samples%3; "
                            u"else on top: %4"_s.arg(ours)
                                .arg(kSamples)
                                .arg(played, others.join(u", "_s))));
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

    // The primary monitor grows while locked: the lock, over the whole root window from the
    // start, stays over all of it.
    void resolutionChangeFollowed()
    {
        QVERIFY(startLocked({u"-screen"_s, u"0"_s, u"1024x768x24"_s}, QRect(0, 0, 1024, 768),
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
