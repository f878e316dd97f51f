// corvelafw: the filter service. Without switches it runs in the foreground, as the
// service manager starts it; "/install" and "/uninstall" (or "-install", any letter case,
// with "/silent" to say nothing) register and remove the service; "/uninstall" also takes
// away rules that a killed service left in force. Run as root, the service also runs the student
// agent in every graphical session under the agent's own account (see agent_supervisor.h); its
// agents then command the filter over their private links, and the local TCP port is not opened
// at all. Without agents to supervise it listens on 127.0.0.1:55000 as ever (an agent run by
// hand).

#include "platform/sessions/accounts.h"
#include "platform/sessions/login_sessions.h"
#include "platform/sessions/session_access.h"
#include "platform/sessions/session_endpoint.h"
#include "platform/system/config_store.h"
#include "platform/system/install_layout.h"
#include "platform/system/power_control.h"
#include "platform/system/service_manager.h"
#include "platform/system/termination_signals.h"
#include "service/filter/filter_engine.h"
#include "service/filter/packet_filter.h"
#include "service/host/service_host.h"
#include "service/supervisor/agent_supervisor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <cstring>

using namespace corvela;
using namespace Qt::StringLiterals;

namespace {

const QString kServiceName = QStringLiteral("Corvela");

struct Switches
{
    bool install = false;
    bool uninstall = false;
    bool silent = false;
};

Switches ParseSwitches(const QStringList &arguments)
{
    Switches switches;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument.size() < 2 || (argument[0] != u'/' && argument[0] != u'-'))
            continue;
        const QString name = argument.mid(1);
        if (name.compare(u"install", Qt::CaseInsensitive) == 0)
            switches.install = true;
        else if (name.compare(u"uninstall", Qt::CaseInsensitive) == 0)
            switches.uninstall = true;
        else if (name.compare(u"silent", Qt::CaseInsensitive) == 0)
            switches.silent = true;
    }
    return switches;
}

QString Tr(const char *text)
{
    return QCoreApplication::translate("ServiceHost", text);
}

int Register(const Switches &switches)
{
    const std::unique_ptr<ServiceManager> manager = CreateServiceManager();
    QString error;
    bool ok = false;
    QString message;
    if (switches.install) {
        ok = manager->install({kServiceName, kServiceName, QCoreApplication::applicationFilePath()},
                              &error);
        message =
            ok ? Tr("Service installed successfully")
               : Tr("Service \"%1\" failed to install with error: \"%2\"").arg(kServiceName, error);
    } else {
        ok = manager->uninstall(kServiceName, &error);
        // A service that was killed while blocking left its rules behind: they go with it.
        QString filterError;
        if (const std::unique_ptr<PacketFilter> filter = CreatePacketFilter(&filterError))
            FilterEngine(*filter).RemoveLeftovers();
        message = ok ? Tr("Service uninstalled successfully")
                     : Tr("Service \"%1\" failed to uninstall with error: \"%2\"")
                           .arg(kServiceName, error);
    }
    if (!switches.silent) {
        QTextStream out(ok ? stdout : stderr);
        out << message << Qt::endl;
    }
    return ok ? 0 : 1;
}

// The helper that opens a session's display to the agent's account: "--grant-display DISPLAY
// ACCOUNT [AUTHORITY-FILE...]" (an empty file name: without one). A process of its own, so
// that an X server that does not answer holds only the helper.
int GrantDisplay(int argc, char *argv[])
{
    if (argc < 4)
        return 2;
    QStringList files;
    for (int i = 4; i < argc; ++i)
        files << QFile::decodeName(argv[i]);
    if (files.isEmpty())
        files << QString();
    QString error;
    if (GrantDisplayAccess(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), files,
                           &error))
        return 0;
    QTextStream(stderr) << "corvelafw: " << error << Qt::endl;
    return 1;
}

// The agents' supervisor, when this service can run them: as root, with the agent's account
// and program there. CORVELA_AGENT_PROGRAM names the program, else it is the "corvela" beside
// this one.
std::unique_ptr<AgentSupervisor> CreateSupervisor(LoginSessionWatch *&sessions,
                                                  FilterEngine &engine, QObject *parent)
{
    QTextStream err(stderr);
    if (!RunsAsRoot())
        return nullptr;
    const QString account = AgentAccountName();
    const std::optional<AccountIds> ids = LookUpAccount(account);
    if (!ids || ids->uid == 0) {
        err << "corvelafw: no account " << account << ": the agents run in the sessions"
            << Qt::endl;
        return nullptr;
    }
    QString program = qEnvironmentVariable("CORVELA_AGENT_PROGRAM");
    if (program.isEmpty())
        program = QCoreApplication::applicationDirPath() + u"/corvela"_s;
    if (!QFileInfo(program).isExecutable()) {
        err << "corvelafw: no agent program " << program << Qt::endl;
        return nullptr;
    }
    AgentSupervisor::Options options;
    options.agentProgram = program;
    options.account = account;
    options.ids = *ids;
    options.homeFolder = InstallPaths::AgentHome();
    options.runtimeRoot = AgentRuntimeRoot();
    options.grantCommand = {QCoreApplication::applicationFilePath(), u"--grant-display"_s};
    options.settingsCommand = {program, u"--session-settings"_s};
    options.coverCommand = {program, u"--cover"_s};
    options.filterRequest = [&engine](bool block, const QString &proxyPorts) {
        if (block) {
            const ProxyPorts ports = ParseProxyPorts(proxyPorts);
            engine.StartBlocking(ports.p1, ports.p2);
        } else {
            engine.StopBlocking();
        }
    };
    // The school's choice for a student who keeps closing the lock by force.
    const std::unique_ptr<ConfigStore> config = CreateConfigStore();
    const QString action =
        config->readString(ConfigScope::Machine, kProductKey, u"LockForcedAction")
            .value_or(QString());
    options.forcedEndAction = ForcedEndActionFromSetting(action);
    options.endSession = [](const QString &id) {
        return EndLoginSession(id);
    };
    sessions = new LoginSessionWatch(LoginSessionsFolder(), parent);
    err << "corvelafw: runs the agent as " << account << " in the sessions of "
        << sessions->folder() << Qt::endl;
    return std::make_unique<AgentSupervisor>(options, *sessions);
}

// At most kBurst lines per kSpanMs; the refusals beyond are counted and told in one line
// when the next span begins.
class RefusalLog
{
public:
    void refused(const QString &who, const QString &agentAccount)
    {
        if (!m_span.isValid() || m_span.elapsed() >= kSpanMs) {
            if (m_unlogged > 0)
                QTextStream(stderr)
                    << "corvelafw: refused " << m_unlogged << " more connections" << Qt::endl;
            m_span.start();
            m_logged = 0;
            m_unlogged = 0;
        }
        if (m_logged >= kBurst) {
            ++m_unlogged;
            return;
        }
        ++m_logged;
        QTextStream(stderr) << "corvelafw: refused a connection of " << who
                            << ": commands come from " << agentAccount << " only" << Qt::endl;
    }

private:
    static constexpr int kBurst = 5;
    static constexpr qint64 kSpanMs = 10000;
    QElapsedTimer m_span;
    int m_logged = 0;
    qint64 m_unlogged = 0;
};

int RunService(QCoreApplication &app)
{
    QTextStream err(stderr);
    QString error;
    const std::unique_ptr<PacketFilter> filter = CreatePacketFilter(&error);
    if (!filter) {
        // A misspelt back-end must not fall back to real rules where none were wanted.
        err << "corvelafw: " << error << Qt::endl;
        return 2;
    }

    FilterEngine engine(*filter);
    engine.RemoveLeftovers();

    ServiceHost service(engine);
    // Commands come from the agent's own account alone, as the kernel tells the owner of the
    // connecting socket; where that account has not been made yet, from every local account.
    // Refusals are logged at a bounded rate: a flood of connections fills no disk.
    const QString agentAccount = AgentAccountName();
    if (const std::optional<quint32> agent = AccountUserId(agentAccount)) {
        service.setPeerCheck(
            [agent = *agent, agentAccount, log = RefusalLog()](qintptr socket) mutable {
                const std::optional<quint32> owner = LocalPeerOwner(socket);
                if (owner == agent)
                    return true;
                log.refused(owner ? u"user %1"_s.arg(*owner) : u"an unknown user"_s, agentAccount);
                return false;
            });
    } else {
        err << "corvelafw: no account " << agentAccount
            << ": commands are taken from every local account" << Qt::endl;
    }
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &app, [&] {
        service.ServiceStop();
        service.ServiceDestroy();
        app.quit();
    });

    LoginSessionWatch *sessions = nullptr;
    const std::unique_ptr<AgentSupervisor> supervisor = CreateSupervisor(sessions, engine, &app);
    if (supervisor)
        err << "corvelafw: commands come over the agents' private links only" << Qt::endl;
    else if (!service.ServiceCreate())
        err << "corvelafw: cannot listen on 127.0.0.1:" << kServicePort << Qt::endl;
    err << "corvelafw: running, back-end " << engine.backendName() << Qt::endl;

    if (supervisor) {
        // With the last session gone, nobody is left whom a block could be for.
        QObject::connect(supervisor.get(), &AgentSupervisor::allSessionsEnded, &app,
                         [&engine] { engine.StopBlocking(); });
        supervisor->start();
    }

    const int code = app.exec();
    if (supervisor)
        supervisor->stopAll();
    // Whatever ended the loop, blocking does not outlive the service.
    service.ServiceStop();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything else, so that no thread takes SIGTERM past the event loop.
    TerminationSignals::holdBack();
    if (argc >= 2 && std::strcmp(argv[1], "--grant-display") == 0)
        return GrantDisplay(argc, argv);
    // "--unit PATH": the unit file of the service run from PATH, on stdout (the Debian
    // package ships it rather than have "/install" write one).
    if (argc == 3 && std::strcmp(argv[1], "--unit") == 0) {
        QTextStream(stdout) << ServiceUnitText(
            {kServiceName, kServiceName, QFile::decodeName(argv[2])});
        return 0;
    }
    QCoreApplication app(argc, argv);
    const Switches switches = ParseSwitches(app.arguments());
    if (switches.install || switches.uninstall)
        return Register(switches);
    return RunService(app);
}
