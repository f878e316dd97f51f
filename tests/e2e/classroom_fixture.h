#pragma once
// A classroom of real processes for the end-to-end tests: the console core in the test's
// process, agent programs run as the ordinary user nobody (each on its own virtual display,
// loopback address and session), and the filter service with its dry-run back-end; a web page
// served by the test for the safe web browser. All traffic stays on loopback.

#include "console/console_actions.h"
#include "console/console_core.h"
#include "console/room_overview.h"
#include "platform/desktop/screen_capture.h"
#include "platform/network/network.h"
#include "platform/sessions/session_endpoint.h"
#include "platform/system/linux/ini_config_store.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "tests/support/agent_program.h"
#include "tests/support/filter_service_process.h"
#include "tests/support/x_painter.h"
#include "wire/protocol.h"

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
#include <optional>

#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace corvela::e2e {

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
    QString machine; // its machine settings folder, when not the room's
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> agent;
};

inline QString windowMapState(int display, const QString &title)
{
    QProcess xwininfo;
    xwininfo.start(u"xwininfo"_s, {u"-display"_s, u":%1"_s.arg(display), u"-name"_s, title});
    xwininfo.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
    const qsizetype at = out.indexOf(u"Map State: "_s);
    return at < 0 ? QString() : out.mid(at + 11).section(u'\n', 0, 0).trimmed();
}

// Bytes the process has written so far (to its sockets among others).
inline qint64 ioBytes(const QProcess &process, QByteArrayView field)
{
    QFile io(u"/proc/%1/io"_s.arg(process.processId()));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().toLongLong();
    return -1;
}
inline qint64 bytesWritten(const QProcess &process)
{
    return ioBytes(process, "wchar:");
}
// The same for what it read.
inline qint64 bytesRead(const QProcess &process)
{
    return ioBytes(process, "rchar:");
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
inline bool showsColour(int display, QRgb colour)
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

// Where the pointer is on the display's screen (nothing when it cannot be asked).
inline std::optional<QPoint> pointerAt(int display)
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, u":%1"_s.arg(display));
    xdotool.setProcessEnvironment(env);
    xdotool.start(u"xdotool"_s, {u"getmouselocation"_s, u"--shell"_s});
    if (!xdotool.waitForFinished(5000) || xdotool.exitCode() != 0)
        return std::nullopt;
    QPoint at(-1, -1);
    for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n')) {
        if (line.startsWith("X="))
            at.setX(line.mid(2).toInt());
        else if (line.startsWith("Y="))
            at.setY(line.mid(2).toInt());
    }
    return at;
}

// The room: this process's console core, the filter service, and a student computer per name.
// The room's rhythm, shorter than the programs' own (a keep-alive round of 10 s, an agent's
// tick of 5 s, a frame every 2 s) so that what must last a few rounds, or stop, shows sooner.
constexpr int kKeepAliveRoundMs = 1000;
constexpr int kLinkTickMs = 500;
constexpr int kFrameIntervalMs = 1000;

class ClassroomFixture : public QObject
{
protected:
    QTemporaryDir m_dir;
    NoArp m_arp;
    int m_classroom = 0;
    quint16 m_port = 0;
    std::unique_ptr<ConsoleCore> m_console;
    std::unique_ptr<QProcess> m_service;
    QByteArray m_serviceLog;
    std::vector<std::unique_ptr<Student>> m_students;
    QString m_title;

    QByteArray m_classroomKey; // the console's; empty for the plain link
    bool m_liveStream = true;  // the agents offer the live stream (else frames only)
    QString m_showDisplay;     // what the console shows as the teacher's screen
    // The teacher's screen of startTeacherScreen(), and a client that paints it (kept
    // connected: the server would start afresh once its last client went).
    std::unique_ptr<QProcess> m_teacherX;
    std::unique_ptr<testing::XPainter> m_painter;

    // An X server of the test's own as the teacher's screen that the console shows, from the
    // display given on; call before setUpRoom().
    void startTeacherScreen(int firstDisplay, QSize size)
    {
        int display = firstDisplay;
        while (QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(display)))
            ++display;
        m_teacherX = std::make_unique<QProcess>();
        m_teacherX->start(u"Xvfb"_s, {u":%1"_s.arg(display), u"-screen"_s, u"0"_s,
                                      u"%1x%2x24"_s.arg(size.width()).arg(size.height()), u"-ac"_s,
                                      u"-nolisten"_s, u"tcp"_s});
        QVERIFY(m_teacherX->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(display)), 10000);
        m_showDisplay = u":%1"_s.arg(display);
        m_painter = std::make_unique<testing::XPainter>(m_showDisplay);
        QVERIFY(m_painter->isValid());
    }

    void startConsole()
    {
        ConsoleCore::Options options;
        options.port = m_port;
        options.listPath = m_dir.filePath(u"corvelateacher.ini"_s);
        options.classroomKey = m_classroomKey;
        options.keepAlive.roundMs = kKeepAliveRoundMs;
        options.showDisplay = m_showDisplay;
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
        env.insert(u"CORVELA_MACHINE_CONFIG_DIR"_s,
                   s.machine.isEmpty() ? m_dir.filePath(u"machine"_s) : s.machine);
        env.insert(u"CORVELA_USER_CONFIG_DIR"_s, s.home + u"/config"_s);
        env.insert(u"CORVELA_RUNTIME_DIR"_s, s.home + u"/run"_s);
        env.insert(u"CORVELA_AGENT_ACCOUNT"_s, testing::TestAgentAccount());
        env.insert(u"CORVELA_POWER"_s, u"record"_s);
        env.insert(u"CORVELA_POWER_LOG"_s, s.home + u"/power.log"_s);
        env.insert(u"CORVELA_LINK_TICK_MS"_s, QString::number(kLinkTickMs));
        env.insert(u"CORVELA_FRAME_INTERVAL_MS"_s, QString::number(kFrameIntervalMs));
        if (!m_liveStream)
            env.insert(u"CORVELA_LIVE"_s, u"0"_s);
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

    // Starts the filter service, the console and a student computer per name, from the
    // display and loopback address given on. The agents read the machine settings folder
    // "machine" (after prepareMachine, when given, has added to it), unless prepareStudent
    // gives one its own.
    void setUpRoom(const QStringList &names, int firstDisplay, int firstAddress,
                   const std::function<void(const QString &)> &prepareMachine = {},
                   const std::function<void(Student &)> &prepareStudent = {})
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
        if (prepareMachine)
            prepareMachine(m_dir.filePath(u"machine"_s));

        // The filter service on this computer, recording instead of filtering.
        m_service = testing::StartFilterService(QStringLiteral(SERVICE_PROGRAM), u"dry-run"_s,
                                                QProcess::SeparateChannels);
        QVERIFY2(m_service,
                 "the filter service did not start: is port 55000 in use by another one?");

        startConsole();
        m_title = u"Corvela "_s + QStringLiteral(PROJECT_SHORT_VERSION);
        for (int i = 0; i < names.size(); ++i) {
            auto s = std::make_unique<Student>();
            s->name = names[i];
            s->address = u"127.0.0.%1"_s.arg(firstAddress + i);
            s->display = firstDisplay + i;
            while (QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(s->display)))
                s->display += 10;
            s->home = m_dir.filePath(s->name);
            QDir().mkpath(s->home);
            // The test's own session runs as nobody when the suite runs as root; otherwise
            // the folder stays the test user's, which is as good.
            if (::chown(QFile::encodeName(s->home).constData(), 65534, 65534) != 0 &&
                ::geteuid() == 0)
                QFAIL("cannot hand the student's home to nobody");
            s->xvfb = std::make_unique<QProcess>();
            s->xvfb->start(u"Xvfb"_s, {u":%1"_s.arg(s->display), u"-screen"_s, u"0"_s,
                                       u"1024x768x24"_s, u"-ac"_s, u"-nolisten"_s, u"tcp"_s});
            QVERIFY(s->xvfb->waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(s->display)), 10000);
            if (prepareStudent)
                prepareStudent(*s);
            m_students.push_back(std::move(s));
        }
        for (auto &s : m_students)
            startAgent(*s);
    }

    void tearDownRoom()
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
        m_painter.reset();
        if (m_teacherX) {
            m_teacherX->terminate();
            m_teacherX->waitForFinished(5000);
        }
    }
};

} // namespace corvela::e2e
