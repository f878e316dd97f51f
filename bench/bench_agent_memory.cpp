// The agent's memory while locked, before and after the first safe web page, and how soon it
// ends on SIGTERM after a page: the agent program, started as the tests start it (a home of its
// own, power requests recorded, its own loopback address), on a 1920x1080 Xvfb of its own,
// connected to a console of the benchmark's own, with a page from a web server of the
// benchmark's own on loopback. The web engine runs as in a classroom: no flags of ours, its
// sandbox as the platform allows it.
//
//   bench_agent_memory [--agent PATH] [--runs N] [--settle N]
//
// Each run starts a new agent, locks it, waits --settle seconds and reads its resident memory
// (VmRSS) and whether an OpenGL driver is mapped, shows a page and does the same, then sends
// SIGTERM and times the end; every second run closes the page before the SIGTERM. The figures
// of each run, then the worst, beside the goals.

#include "bench/bench_processes.h"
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
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

using namespace corvela;
using namespace corvela::bench;

namespace {

const QSize kScreen(1920, 1080);
const QString kAgentAddress = u"127.0.0.82"_s;
constexpr double kLockedGoalMb = 45.0;
constexpr double kEndGoalMs = 1000.0;

// One page, the same to every request; counts the requests.
class PageServer : public QObject
{
public:
    bool listen() { return m_server.listen(QHostAddress(u"127.0.0.1"_s)); }
    QString url() const { return u"http://127.0.0.1:%1/page"_s.arg(m_server.serverPort()); }
    int requests = 0;

    PageServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->peek(8192).contains("\r\n\r\n"))
                        return;
                    const QByteArray request = socket->readAll();
                    const bool page = request.startsWith("GET /page ");
                    requests += page ? 1 : 0;
                    const QByteArray body =
                        "<!DOCTYPE html><html><body style=\"background:#2060a0\">"
                        "<h1>A lesson</h1><p>Some text to read.</p></body></html>";
                    socket->write(page ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                         "Content-Length: " +
                                             QByteArray::number(body.size()) +
                                             "\r\nConnection: close\r\n\r\n" + body
                                       : QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: "
                                                    "0\r\nConnection: close\r\n\r\n"));
                    socket->disconnectFromHost();
                });
            }
        });
    }

private:
    QTcpServer m_server;
};

// The OpenGL driver's libraries in the process's map.
bool OpenGlDriverMapped(qint64 pid)
{
    QFile maps(u"/proc/%1/maps"_s.arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = maps.readAll();
    for (const char *library : {"libGLX_mesa", "llvmpipe", "libgallium", "swrast_dri"})
        if (all.contains(library))
            return true;
    return false;
}

struct RunFigures
{
    double lockedMb = 0;
    bool lockedGl = false;
    double pageMb = 0;
    bool pageGl = false;
    double endMs = 0;
};

std::optional<RunFigures> RunOnce(const QString &agentProgram, const QString &display,
                                  const QTemporaryDir &dir, int run, bool closeFirst, int settle)
{
    testing::FakeConsole console;
    PageServer web;
    if (!console.listen() || !web.listen()) {
        std::fprintf(stderr, "bench_agent_memory: no port for the console or the web server\n");
        return std::nullopt;
    }
    std::unique_ptr<QProcess> agent = testing::StartAgentProgram(
        {agentProgram, dir.filePath(u"run%1"_s.arg(run)), display, u"PC-BENCH"_s, kAgentAddress,
         console.classroom(), QProcess::SeparateChannels});
    if (!agent) {
        std::fprintf(stderr, "bench_agent_memory: the agent did not start\n");
        return std::nullopt;
    }
    const auto fail = [&](const char *what) -> std::optional<RunFigures> {
        std::fprintf(stderr, "bench_agent_memory: %s\n", what);
        agent->kill();
        agent->waitForFinished(5000);
        return std::nullopt;
    };
    if (!WaitFor([&] { return console.isConnected(); }, 60000))
        return fail("the agent did not connect to the console");
    const qint64 pid = agent->processId();
    RunFigures figures;
    console.send(Command::LOGOUT);
    Idle(settle * 1000);
    const std::optional<double> locked = ResidentMb(pid);
    if (!locked)
        return fail("the agent ended while locked");
    figures.lockedMb = *locked;
    figures.lockedGl = OpenGlDriverMapped(pid);

    console.send(Command::SAFEWEB, web.url());
    if (!WaitFor([&] { return web.requests > 0; }, 60000))
        return fail("the agent did not ask for the page");
    Idle(settle * 1000);
    const std::optional<double> shown = ResidentMb(pid);
    if (!shown)
        return fail("the agent ended while showing the page");
    figures.pageMb = *shown;
    figures.pageGl = OpenGlDriverMapped(pid);
    if (closeFirst) {
        console.send(Command::SAFEWEB, QString());
        Idle(2000);
    }

    QElapsedTimer clock;
    clock.start();
    agent->terminate();
    if (!agent->waitForFinished(30000))
        return fail("the agent was still running 30 s after SIGTERM");
    figures.endMs = double(clock.nsecsElapsed()) / 1e6;
    return figures;
}

int Run(const QString &agentProgram, int runs, int settle)
{
    if (!QFileInfo(agentProgram).isExecutable()) {
        std::fprintf(stderr, "bench_agent_memory: no agent program at %s\n",
                     qPrintable(agentProgram));
        return 1;
    }
    QTemporaryDir dir;
    if (!PrepareAgentScratchFolder(dir, "bench_agent_memory"))
        return 1;
    const std::unique_ptr<testing::XServer> server =
        StartBenchScreen(kScreen, "bench_agent_memory");
    if (!server)
        return 1;
    std::printf("agent %s\nlocked on Xvfb %s (%dx%d), %d s of settling before each figure\n\n",
                qPrintable(agentProgram), qPrintable(server->name()), kScreen.width(),
                kScreen.height(), settle);
    std::printf("%-4s %-14s %-10s %-14s %-10s %-8s %s\n", "run", "locked RSS", "GL driver",
                "page RSS", "GL driver", "page", "SIGTERM to exit");
    double worstLocked = 0;
    double worstEnd = 0;
    bool glBeforePage = false;
    for (int run = 1; run <= runs; ++run) {
        const bool closeFirst = run % 2 == 0;
        const std::optional<RunFigures> figures =
            RunOnce(agentProgram, server->name(), dir, run, closeFirst, settle);
        if (!figures)
            return 1;
        std::printf("%-4d %8.1f MB    %-10s %8.1f MB    %-10s %-8s %7.0f ms\n", run,
                    figures->lockedMb, figures->lockedGl ? "mapped" : "none", figures->pageMb,
                    figures->pageGl ? "mapped" : "none", closeFirst ? "closed" : "shown",
                    figures->endMs);
        std::fflush(stdout);
        worstLocked = std::max(worstLocked, figures->lockedMb);
        worstEnd = std::max(worstEnd, figures->endMs);
        glBeforePage = glBeforePage || figures->lockedGl;
    }
    std::printf("\nlocked, before the first page: %.1f MB at most   (goal <= %.0f MB)   %s\n",
                worstLocked, kLockedGoalMb, worstLocked <= kLockedGoalMb ? "met" : "NOT MET");
    std::printf("OpenGL driver before the first page: %s   (goal: none)   %s\n",
                glBeforePage ? "mapped" : "none", glBeforePage ? "NOT MET" : "met");
    std::printf("SIGTERM to exit after a page: %.0f ms at most   (goal <= %.0f ms)   %s\n",
                worstEnd, kEndGoalMs, worstEnd <= kEndGoalMs ? "met" : "NOT MET");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString agentProgram = QStringLiteral(AGENT_PROGRAM);
    int runs = 4;
    int settle = 5;
    for (int i = 1; i < argc; i += 2) {
        const QByteArray option(argv[i]);
        const QByteArray value(i + 1 < argc ? argv[i + 1] : "");
        if (option == "--agent" && !value.isEmpty()) {
            agentProgram = QFileInfo(QString::fromLocal8Bit(value)).absoluteFilePath();
        } else if (option == "--runs" && !value.isEmpty()) {
            runs = std::clamp(value.toInt(), 1, 50);
        } else if (option == "--settle" && !value.isEmpty()) {
            settle = std::clamp(value.toInt(), 1, 60);
        } else {
            std::fprintf(stderr, "usage: bench_agent_memory [--agent PATH] [--runs N] "
                                 "[--settle N]\n");
            return 2;
        }
    }
    return Run(agentProgram, runs, settle);
}
