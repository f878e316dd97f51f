// A classroom end to end, with real processes: the console core (and the room overview) in this
// process, three agent programs run as an ordinary user (each on its own virtual display, loopback
// address and session), and the filter service with its dry-run back-end. All traffic stays on
// loopback, the web pages of the safe web browser included: this process serves them.

#include "console/console_actions.h"
#include "console/console_core.h"
#include "console/room_overview.h"
#include "platform/linux/ini_config_store.h"
#include "platform/network.h"
#include "platform/power_control.h"
#include "platform/process_runner.h"
#include "platform/screen_capture.h"
#include "platform/session_endpoint.h"
#include "shared/protocol.h"
#include "tests/support/agent_program.h"
#include "tests/support/filter_service_process.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

class NoArp : public ArpTable
{
public:
    QString findMacAddress(const QString &) const override { return {}; }
};

// One student computer: its own display, address, settings and session folders.
struct Student
{
    QString name;
    QString address;
    int display = 0;
    QString home;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> agent;
};

QString windowMapState(int display, const QString &title)
{
    QProcess xwininfo;
    xwininfo.start(u"xwininfo"_s, {u"-display"_s, u":%1"_s.arg(display), u"-name"_s, title});
    xwininfo.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
    const qsizetype at = out.indexOf(u"Map State: "_s);
    return at < 0 ? QString() : out.mid(at + 11).section(u'\n', 0, 0).trimmed();
}

// Bytes the process has written so far (to its sockets among others).
qint64 bytesWritten(const QProcess &process)
{
    QFile io(u"/proc/%1/io"_s.arg(process.processId()));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A web server on loopback with one page: a single solid colour, so that a pixel of the screen
// tells whether the page is shown.
class PageServer : public QObject
{
public:
    static constexpr QRgb kColour = 0x1e906b;

    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &PageServer::accept);
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket,
                    [socket, request = QByteArray()]() mutable { answer(*socket, request); });
        }
    }

    // One request per connection; the answer closes it.
    static void answer(QTcpSocket &socket, QByteArray &request)
    {
        request += socket.readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray page = "<!DOCTYPE html><html><head><title>Safe page</title></head>"
                                "<body style=\"margin:0;background:#" +
                                QByteArray::number(kColour, 16).rightJustified(6, '0') +
                                "\"><p>Read this.</p></body></html>";
        if (words.size() == 3 && words[0] == "GET" && words[1] == "/")
            socket.write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                         "Content-Length: " +
                         QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        else
            socket.write(
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket.disconnectFromHost();
    }

    QTcpServer m_server;
};

// The teacher's answers to the console's dialogs.
class ScriptedPrompts : public ConsolePrompts
{
public:
    QString address;
    QStringList unexpected;
    void showError(const QString &text) override { unexpected << text; }
    bool askQuestion(const QString &text) override
    {
        unexpected << text;
        return false;
    }
    std::optional<QString> askText(const QString &, const QString &, const QString &) override
    {
        return address;
    }
};

// Nothing opens on this machine; what the console would open is kept.
class RecordingShell : public Shell
{
public:
    QStringList opened;
    bool openWithShell(const QString &text) override
    {
        opened << text;
        return true;
    }
};

// Whether the middle of the display's screen has the colour (a 16 x 16 pixel square, every
// pixel of it).
bool showsColour(int display, QRgb colour)
{
    const std::unique_ptr<ScreenCapture> capture = CreateScreenCapture(u":%1"_s.arg(display));
    const QRect monitor = capture->primaryMonitor();
    if (monitor.isEmpty())
        return false;
    const ScreenPixels pixels =
        capture->capture(QRect(monitor.center() - QPoint(8, 8), QSize(16, 16)));
    if (pixels.isNull())
        return false;
    for (int y = 0; y < pixels.height; ++y) {
        const uchar *row = pixels.data + y * pixels.stride;
        for (int x = 0; x < pixels.width; ++x) {
            const uchar *bgrx = row + 4 * x;
            if (qRgb(bgrx[2], bgrx[1], bgrx[0]) != (colour | 0xff000000u))
                return false;
        }
    }
    return true;
}

} // namespace

class TestClassroom : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    NoArp m_arp;
    int m_classroom = 0;
    quint16 m_port = 0;
    std::unique_ptr<ConsoleCore> m_console;
    std::unique_ptr<QProcess> m_service;
    QByteArray m_serviceLog;
    std::vector<std::unique_ptr<Student>> m_students;
    QString m_title;

    void startConsole()
    {
        ConsoleCore::Options options;
        options.port = m_port;
        options.listPath = m_dir.filePath(u"corvelateacher.ini"_s);
        m_console = std::make_unique<ConsoleCore>(m_arp, options);
        QVERIFY(m_console->start());
    }

    void startAgent(Student &s)
    {
        s.agent = launchAgent(s);
        QVERIFY(s.agent->waitForStarted(5000));
    }

    // extra: variables that differ from the classroom's usual ones.
    std::unique_ptr<QProcess> launchAgent(Student &s, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, u":%1"_s.arg(s.display));
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"HOME"_s, s.home);
        env.insert(u"XDG_STATE_HOME"_s, s.home + u"/state"_s);
        env.remove(u"XDG_RUNTIME_DIR"_s);
        env.insert(u"CORVELA_COMPUTER_NAME"_s, s.name);
        env.insert(u"CORVELA_LOCAL_ADDRESS"_s, s.address);
        env.insert(u"CORVELA_BROADCAST_ADDRESS"_s, u"127.255.255.255"_s);
        env.insert(u"CORVELA_MACHINE_CONFIG_DIR"_s, m_dir.filePath(u"machine"_s));
        env.insert(u"CORVELA_USER_CONFIG_DIR"_s, s.home + u"/config"_s);
        env.insert(u"CORVELA_RUNTIME_DIR"_s, s.home + u"/run"_s);
        env.insert(u"CORVELA_AGENT_ACCOUNT"_s, testing::TestAgentAccount());
        env.insert(u"CORVELA_POWER"_s, u"record"_s);
        env.insert(u"CORVELA_POWER_LOG"_s, s.home + u"/power.log"_s);
        // The web engine sandboxes its pages in user namespaces, which not every machine that
        // runs the tests gives (containers); the only pages here are our own. Software
        // rendering: there is no GPU.
        env.insert(u"QTWEBENGINE_DISABLE_SANDBOX"_s, u"1"_s);
        env.insert(u"QTWEBENGINE_CHROMIUM_FLAGS"_s, u"--disable-gpu"_s);
        env.insert(extra);
        auto agent = std::make_unique<QProcess>();
        agent->setProcessEnvironment(env);
        agent->setProcessChannelMode(QProcess::ForwardedChannels);
        // An ordinary student, not an administrator.
        agent->start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                    QStringLiteral(AGENT_PROGRAM)});
        return agent;
    }

    // What the filter service did last (since its log had the given size). Both students
    // share this one service, so only the latest action says what the last request was.
    QByteArray lastServiceAction(qsizetype sinceLogSize = 0)
    {
        const QList<QByteArray> actions = serviceActionsSince(sinceLogSize);
        return actions.isEmpty() ? QByteArray() : actions.last();
    }

    // What the filter service did since its log had the given size (serviceLogSize()).
    QList<QByteArray> serviceActionsSince(qsizetype logSize)
    {
        m_serviceLog += m_service->readAllStandardError();
        QList<QByteArray> actions;
        for (const QByteArray &line : m_serviceLog.mid(logSize).split('\n'))
            if (!line.trimmed().isEmpty())
                actions << line.trimmed();
        return actions;
    }
    qsizetype serviceLogSize()
    {
        m_serviceLog += m_service->readAllStandardError();
        return m_serviceLog.size();
    }

    Student &student(int i) { return *m_students[std::size_t(i)]; }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the agents run as the ordinary user nobody");
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            QSKIP("needs Xvfb");
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::WriteOther |
                                                QFile::ExeOther);
        for (int classroom = 71; classroom < 99 && m_port == 0; ++classroom) {
            QTcpServer probe;
            if (probe.listen(QHostAddress::AnyIPv4, ClassroomPort(classroom))) {
                m_classroom = classroom;
                m_port = ClassroomPort(classroom);
                IniConfigStore(m_dir.filePath(u"machine"_s), m_dir.filePath(u"root"_s))
                    .write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(classroom));
            }
        }
        QVERIFY(m_port != 0);
        QFile::setPermissions(m_dir.filePath(u"machine"_s), QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ReadOther |
                                                                QFile::ExeOther);
        QFile::setPermissions(m_dir.filePath(u"machine/settings.reg"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);

        // The filter service on this computer, recording instead of filtering.
        m_service = testing::StartFilterService(QStringLiteral(SERVICE_PROGRAM), u"dry-run"_s,
                                                QProcess::SeparateChannels);
        QVERIFY2(m_service,
                 "the filter service did not start: is port 55000 in use by another one?");

        startConsole();
        m_title = u"Corvela "_s + QStringLiteral(PROJECT_SHORT_VERSION);
        const QStringList names{u"PC-A"_s, u"PC-B"_s, u"PC-C"_s};
        for (int i = 0; i < names.size(); ++i) {
            auto s = std::make_unique<Student>();
            s->name = names[i];
            s->address = u"127.0.0.%1"_s.arg(20 + i);
            s->display = 170 + i;
            while (QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(s->display)))
                s->display += 10;
            s->home = m_dir.filePath(s->name);
            QDir().mkpath(s->home);
            ::chown(QFile::encodeName(s->home).constData(), 65534, 65534);
            s->xvfb = std::make_unique<QProcess>();
            s->xvfb->start(u"Xvfb"_s, {u":%1"_s.arg(s->display), u"-screen"_s, u"0"_s,
                                       u"1024x768x24"_s, u"-ac"_s, u"-nolisten"_s, u"tcp"_s});
            QVERIFY(s->xvfb->waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(s->display)), 10000);
            m_students.push_back(std::move(s));
        }
        for (auto &s : m_students)
            startAgent(*s);
    }

    void cleanupTestCase()
    {
        for (auto &s : m_students) {
            if (s->agent) {
                s->agent->kill();
                s->agent->waitForFinished(5000);
            }
            s->xvfb->terminate();
            s->xvfb->waitForFinished(5000);
        }
        if (m_service) {
            m_service->terminate();
            m_service->waitForFinished(5000);
        }
    }

    void agentsRegisterAndGetTheirState()
    {
        // New computers: locked, internet blocked.
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(s->name) && m_console->find(s->name)->online(),
                                     20000);
        for (auto &s : m_students)
            QTRY_COMPARE_WITH_TIMEOUT(windowMapState(s->display, m_title), u"IsViewable"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);

        // A second agent in the same session ends at once, silently.
        std::unique_ptr<QProcess> second = launchAgent(student(0));
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(m_console->find(student(0).name)->online());
    }

    void commandsReachTheRightComputer()
    {
        TComputer *a = m_console->find(student(0).name);
        m_console->SetUnlocked(a, true);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(student(0).display, m_title), u"IsUnMapped"_s,
                                  10000);
        QCOMPARE(windowMapState(student(1).display, m_title), u"IsViewable"_s);

        m_console->SetInternetDisabled(a, false);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(), QByteArray("corvelafw dry-run: remove"),
                                  10000);
        m_console->SetInternetDisabled(a, true);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);

        // Keep-alives both ways: the link outlives a few rounds of them.
        QTest::qWait(6000);
        QVERIFY(a->online() && m_console->find(student(1).name)->online());
    }

    void consoleRestart()
    {
        m_console->close();
        m_console.reset();
        QTest::qWait(500);
        startConsole();
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(s->name) && m_console->find(s->name)->online(),
                                     15000);
        // The recorded state came back with the list file: A unlocked, B locked.
        QVERIFY(m_console->find(student(0).name)->Unlocked);
        QCOMPARE(windowMapState(student(0).display, m_title), u"IsUnMapped"_s);
        QCOMPARE(windowMapState(student(1).display, m_title), u"IsViewable"_s);
    }

    void agentRestart()
    {
        Student &b = student(1);
        b.agent->kill();
        b.agent->waitForFinished(5000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->find(b.name)->online(), 10000);
        startAgent(b);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->find(b.name)->online(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(b.display, m_title), u"IsViewable"_s, 10000);
    }

    // The room overview gets every screen; closing it stops each agent's frames.
    void roomOverviewWatchesEveryScreen()
    {
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(s->name)->online(), 20000);
        QHash<QString, qsizetype> smallestFrame;
        connect(m_console.get(), &ConsoleCore::frameReceived, this,
                [&smallestFrame](TComputer *computer, const QByteArray &jpeg) {
                    qsizetype &smallest = smallestFrame[computer->Name];
                    smallest = smallest == 0 ? jpeg.size() : std::min(smallest, jpeg.size());
                });
        const auto written = [this] {
            QList<qint64> bytes;
            for (auto &s : m_students)
                bytes << bytesWritten(*s->agent);
            return bytes;
        };

        TFRoomOverview overview(*m_console);
        overview.show();
        for (auto &s : m_students) {
            const TComputer *computer = m_console->find(s->name);
            QTRY_VERIFY_WITH_TIMEOUT(!overview.tile(computer)->picture.isNull(), 30000);
            const QRect box = overview.tile(computer)->pictureBox;
            QVERIFY(std::abs(box.width() * 3 - box.height() * 4) <= 4); // 1024 x 768
        }
        // While sharing, every 2 seconds a frame: at least one in 4.5 seconds.
        QList<qint64> before = written();
        QTest::qWait(4500);
        QList<qint64> after = written();
        for (int i = 0; i < int(m_students.size()); ++i)
            QVERIFY2(after[i] - before[i] >= smallestFrame.value(student(i).name),
                     qPrintable(student(i).name));

        overview.close();
        // Then each goes quiet: less than half a frame in 4.5 seconds.
        bool quiet = false;
        for (int round = 0; round < 6 && !quiet; ++round) {
            before = written();
            QTest::qWait(4500);
            after = written();
            quiet = true;
            for (int i = 0; i < int(m_students.size()); ++i)
                quiet = quiet && after[i] - before[i] < smallestFrame.value(student(i).name) / 2;
        }
        QVERIFY(quiet);
        for (auto &s : m_students)
            QVERIFY(!m_console->isWatching(m_console->find(s->name),
                                           ConsoleCore::ScreenWatcher::Overview));
    }

    void quitRequestEndsTheAgent()
    {
        Student &a = student(0);
        // The restarted agent's own requests are through: the block is on.
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);
        const QString endpoint = a.home + u"/run/"_s + kAgentEndpoint;
        QVERIFY(SessionEndpoint::sendQuitRequest(endpoint, 77, 12345)); // wrong check value
        QVERIFY(!a.agent->waitForFinished(1000));
        QVERIFY(SessionEndpoint::sendQuitRequest(endpoint, 77, QuitCheckValue(77)));
        QVERIFY(a.agent->waitForFinished(10000));
        QCOMPARE(a.agent->exitCode(), 0);
        // At its end the agent gave the internet back.
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(), QByteArray("corvelafw dry-run: remove"),
                                  10000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->find(a.name)->online(), 10000);
    }

    // "Safe web browser" on two ticked computers: C, online, shows the page at once; A,
    // offline, gets it with its state when its agent comes.
    void safeWebReachesOnlineAndOfflineComputers()
    {
        PageServer pages;
        QVERIFY(pages.listen());
        Student &a = student(0);
        Student &c = student(2);
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(s->name), 20000);
        if (a.agent && a.agent->state() != QProcess::NotRunning) {
            a.agent->kill();
            a.agent->waitForFinished(5000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->find(a.name)->online(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->find(c.name)->online(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(c.display, m_title), u"IsViewable"_s, 10000);
        QVERIFY(!showsColour(c.display, PageServer::kColour));
        // The one filter service stands for every computer here and acts on changes only: the
        // block is put back on through C, so that C's FWSTOP shows.
        m_console->SetInternetDisabled(m_console->find(c.name), true);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);

        m_console->setChecked(m_console->find(a.name), true);
        m_console->setChecked(m_console->find(student(1).name), false);
        m_console->setChecked(m_console->find(c.name), true);
        ScriptedPrompts prompts;
        prompts.address = u"127.0.0.1:%1/"_s.arg(pages.port()); // the console adds http://
        RecordingShell shell;
        RecordingPowerControl power(m_dir.filePath(u"teacher-power.log"_s));
        ConsoleActions actions(*m_console, prompts, shell, power);
        qsizetype logMark = serviceLogSize();
        actions.safeWebBrowser();
        const QString address = u"http://"_s + prompts.address;
        QCOMPARE(prompts.unexpected, QStringList());
        QCOMPARE(shell.opened, QStringList{address});

        // C: internet allowed, the page over the locked screen.
        QTRY_VERIFY_WITH_TIMEOUT(showsColour(c.display, PageServer::kColour), 45000);
        QCOMPARE(windowMapState(c.display, m_title), u"IsViewable"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            serviceActionsSince(logMark).contains(QByteArray("corvelafw dry-run: remove")), 10000);
        QVERIFY(!showsColour(student(1).display, PageServer::kColour));

        // A starts unlocked with internet blocked by the computer's default; the state the
        // console recorded for it then locks it, allows internet and shows the page.
        const QString machine = m_dir.filePath(u"machine-a"_s);
        IniConfigStore store(machine, m_dir.filePath(u"root"_s));
        QVERIFY(store.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(m_classroom)));
        QVERIFY(store.write(ConfigScope::Machine, kProductKey, u"CDefault", qint32(1)));
        QFile::setPermissions(machine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(store.filePath(ConfigScope::Machine),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        QProcessEnvironment unlockedByDefault;
        unlockedByDefault.insert(u"CORVELA_MACHINE_CONFIG_DIR"_s, machine);
        logMark = serviceLogSize();
        a.agent = launchAgent(a, unlockedByDefault);
        QVERIFY(a.agent->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_console->find(a.name)->online(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(showsColour(a.display, PageServer::kColour), 45000);
        QCOMPARE(windowMapState(a.display, m_title), u"IsViewable"_s);
        QTRY_COMPARE_WITH_TIMEOUT(serviceActionsSince(logMark).value(0),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(logMark),
                                  QByteArray("corvelafw dry-run: remove"), 10000);
    }

    // A student who stops the agent keeps its connection open, but the agent says nothing
    // more: the console shows "not responding" after two keep-alive rounds rather than the
    // last state, and the state again as soon as the agent runs on. The agents left running
    // answer all along with their own keep-alive.
    void stoppedAgentIsNotResponding()
    {
        Student &b = student(1);
        TComputer *computer = m_console->find(b.name);
        QTRY_VERIFY_WITH_TIMEOUT(computer->online(), 20000);
        QCOMPARE(ConsoleCore::StatusText(*computer), u"Locked"_s);
        QVERIFY(!computer->NotResponding);
        QList<TComputer *> running;
        for (auto &s : m_students)
            if (s.get() != &b && m_console->find(s->name)->online())
                running << m_console->find(s->name);
        const pid_t pid = pid_t(b.agent->processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QTRY_VERIFY_WITH_TIMEOUT(computer->NotResponding, m_console->silenceLimitMs() + 15000);
        QVERIFY(computer->online());
        QCOMPARE(ConsoleCore::StatusText(*computer), u"not responding"_s);
        QVERIFY(computer->InternetDisabled && !computer->Unlocked); // kept for its return
        for (const TComputer *other : running)
            QVERIFY2(other->online() && !other->NotResponding, qPrintable(other->Name));

        resume.dismiss();
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!computer->NotResponding, 10000);
        QVERIFY(computer->online());
        QCOMPARE(ConsoleCore::StatusText(*computer), u"Locked"_s);
    }
};

QTEST_MAIN(TestClassroom)
#include "tst_classroom.moc"
