#include "service/supervisor/agent_supervisor.h"

#include "platform/network/sockets.h"
#include "service/supervisor/private_link.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// A display that does not let us in within this time is not waited for any longer.
constexpr int kGrantTimeoutMs = 5000;
// Nor do the session's settings, which take a desktop's tools a moment to read.
constexpr int kSettingsTimeoutMs = 5000;
constexpr qint64 kMaxSettingsBytes = 16 * 1024;
constexpr qsizetype kMaxSettingLength = 1024;
// An agent asked to end is killed when it has not ended after this time.
constexpr int kEndTimeoutMs = 2000;
// An agent that ends within this time of its start ended quickly; after a few quick ends in a
// row it is brought back less often, after 5 s and then twice as long each time up to a
// minute (its display may be gone before logind says so, or not open to the account).
constexpr qint64 kQuickEndMs = 5000;
constexpr int kQuickEndsBeforeBackOff = 3;
constexpr int kBackedOffDelayMs = 5000;
constexpr int kLongestDelayMs = 60000;
// While the teacher's lock is in force an agent comes back at once; one that ended before its
// lock came up (its display refused it, say) is tried again after this pause.
constexpr int kLockedRetryDelayMs = 200;
// Private folders that cannot be made are tried again after this time.
constexpr int kPrepareRetryMs = 2000;
// A cover that ended unasked comes back after this time.
constexpr int kCoverRestartMs = 100;

// Variables of the session's own environment that the agent takes over.
bool IsSessionVariable(const QString &name)
{
    static const QStringList kNames = {
        u"LANG"_s,       u"LANGUAGE"_s,    u"XDG_CURRENT_DESKTOP"_s, u"DESKTOP_SESSION"_s,
        u"http_proxy"_s, u"https_proxy"_s, u"ftp_proxy"_s,           u"all_proxy"_s,
        u"no_proxy"_s,   u"HTTP_PROXY"_s,  u"HTTPS_PROXY"_s,         u"FTP_PROXY"_s,
        u"ALL_PROXY"_s,  u"NO_PROXY"_s};
    return kNames.contains(name) || name.startsWith(u"LC_");
}

// Variables of the service's environment that reach the agent: our own settings (the tests'
// among them) and the sanitizers' options.
bool IsPassedOn(const QString &name)
{
    return (name.startsWith(u"CORVELA_") && name != u"CORVELA_FILTER_BACKEND" &&
            name != u"CORVELA_LOGIN_SESSIONS_DIR" && name != u"CORVELA_AGENT_PROGRAM") ||
           name == u"ASAN_OPTIONS" || name == u"LSAN_OPTIONS" || name == u"UBSAN_OPTIONS";
}

// Session ids are short words of letters and digits; anything else never names a folder.
bool IsPlainId(const QString &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_' && c != u'-')
            return false;
    return true;
}

void Log(const QString &text)
{
    QTextStream(stderr) << "corvelafw: " << text << Qt::endl;
}

} // namespace

struct AgentSupervisor::Agent
{
    LoginSession session;
    QProcess *process = nullptr;
    QProcess *grant = nullptr;
    QTimer *restart = nullptr;
    QElapsedTimer started;
    bool resumed = false; // started again after an end nobody asked for
    QProcess *settingsReader = nullptr;
    QMap<QString, QString> leaderEnvironment; // as the session's first process started
    QMap<QString, QString> settings;          // read as the session's user
    int quickEnds = 0;
    // The private link of the running agent, and what came of it that is not a line yet.
    QLocalSocket *link = nullptr;
    // The teacher's lock is in force (as the agent last said), and this run of the agent has
    // its lock up.
    bool lockInForce = false;
    bool lockUp = false;
    int forcedEnds = 0;
    QList<qint64> recentForcedEnds; // ms on the supervisor's clock
    QString lastProxyPorts = u"0;0"_s;
    QProcess *cover = nullptr;
    bool coverShown = false; // as last told to the cover

    // A Wayland session: the agent runs without a display.
    bool headless() const { return !session.isLocalX11(); }
};

ForcedEndAction ForcedEndActionFromSetting(const QString &value)
{
    const QString word = value.trimmed().toLower();
    if (word == u"internet")
        return ForcedEndAction::DisableInternet;
    if (word == u"logoff")
        return ForcedEndAction::LogOff;
    return ForcedEndAction::Report;
}

AgentSupervisor::AgentSupervisor(Options options, LoginSessionWatch &sessions, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_sessions(sessions)
{
    m_clock.start();
}

int AgentSupervisor::forcedEnds(const QString &sessionId) const
{
    const auto it = m_agents.find(sessionId);
    return it == m_agents.end() ? 0 : it->second->forcedEnds;
}

AgentSupervisor::~AgentSupervisor()
{
    stopAll();
}

void AgentSupervisor::start()
{
    if (m_started)
        return;
    m_started = true;
    connect(&m_sessions, &LoginSessionWatch::changed, this, &AgentSupervisor::reconcile);
    reconcile();
}

void AgentSupervisor::stopAll()
{
    m_started = false;
    disconnect(&m_sessions, nullptr, this, nullptr);
    while (!m_agents.empty())
        end(*m_agents.begin()->second);
    // Agents of sessions that ended a moment ago and have not gone yet.
    for (QProcess *process : std::exchange(m_ending, {})) {
        process->disconnect();
        if (!process->waitForFinished(kEndTimeoutMs)) {
            process->kill();
            process->waitForFinished(1000);
        }
        delete process;
    }
}

QString AgentSupervisor::runtimeFolder(const Agent &agent) const
{
    return QDir(m_options.runtimeRoot).filePath(agent.session.id);
}

void AgentSupervisor::reconcile()
{
    if (!m_started)
        return;
    std::map<QString, LoginSession> wanted;
    for (const LoginSession &session : m_sessions.sessions()) {
        // The agent's own account never gets an agent, nor does root's desktop.
        if ((session.isLocalX11() || session.isLocalWayland()) && IsPlainId(session.id) &&
            session.uid != 0 && session.uid != m_options.ids.uid)
            wanted.emplace(session.id, session);
    }
    const bool hadAgents = !m_agents.empty();
    for (auto it = m_agents.begin(); it != m_agents.end();) {
        auto next = std::next(it);
        const auto session = wanted.find(it->first);
        // A session whose display, kind or user changed under the same id is a new one.
        if (session == wanted.end() || session->second.display != it->second->session.display ||
            session->second.type != it->second->session.type ||
            session->second.uid != it->second->session.uid)
            end(*it->second, false);
        it = next;
    }
    for (const auto &[id, session] : wanted) {
        if (m_agents.count(id))
            continue;
        auto agent = std::make_unique<Agent>();
        agent->session = session;
        Agent &added = *agent;
        m_agents.emplace(id, std::move(agent));
        prepare(added);
    }
    if (hadAgents && m_agents.empty())
        emit allSessionsEnded();
}

void AgentSupervisor::prepare(Agent &agent)
{
    const AccountIds root;
    // The folders are checked on every start: nothing the student did in between is used. An
    // agent is not started without them; they are tried again in a while.
    if (!QDir().mkpath(m_options.runtimeRoot) ||
        !EnsureOwnedFolder(m_options.runtimeRoot, root, 0755) ||
        !EnsureOwnedFolder(runtimeFolder(agent), m_options.ids, 0700) ||
        !QDir().mkpath(QFileInfo(m_options.homeFolder).absolutePath()) ||
        !EnsureOwnedFolder(m_options.homeFolder, m_options.ids, 0700)) {
        Log(u"cannot make the private folders of session %1's agent: tried again in %2 ms"_s
                .arg(agent.session.id)
                .arg(kPrepareRetryMs));
        scheduleStart(agent, kPrepareRetryMs);
        return;
    }
    agent.leaderEnvironment = ProcessStartEnvironment(agent.session.leader);
    readSessionSettings(agent);
}

void AgentSupervisor::readSessionSettings(Agent &agent)
{
    const std::optional<AccountIds> user = LookUpAccount(agent.session.uid);
    if (m_options.settingsCommand.isEmpty() || !user) {
        grantDisplay(agent);
        return;
    }
    // The user's own environment as the session started, for the user's own process.
    QProcessEnvironment environment =
        SessionUserEnvironment(agent.session, *user, agent.leaderEnvironment);
    environment.insert(u"CORVELA_POWER"_s, u"record"_s); // it never needs more

    auto *reader = new QProcess(this);
    agent.settingsReader = reader;
    reader->setProcessEnvironment(environment);
    reader->setWorkingDirectory(u"/"_s);
    reader->setStandardInputFile(QProcess::nullDevice());
    reader->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    RunAsAccount(*reader, *user);
    const QString id = agent.session.id;
    auto done = [this, reader, id] {
        const auto it = m_agents.find(id);
        if (it == m_agents.end() || it->second->settingsReader != reader)
            return;
        Agent &owner = *it->second;
        owner.settingsReader = nullptr;
        owner.settings.clear();
        const QList<QByteArray> lines = reader->read(kMaxSettingsBytes).split('\n');
        for (const QByteArray &line : lines) {
            const qsizetype equals = line.indexOf('=');
            if (equals <= 0)
                continue;
            const QString name = QString::fromUtf8(line.first(equals));
            QString value = QString::fromUtf8(line.sliced(equals + 1));
            // The user's own text: one plain line of a bounded length, or nothing.
            const bool plain =
                std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.isPrint(); });
            if ((name == kSessionProxies || name == kSessionWallpaper ||
                 name == kSessionWallpaperStyle) &&
                plain && value.size() <= kMaxSettingLength)
                owner.settings.insert(name, value);
        }
        reader->deleteLater();
        grantDisplay(owner);
    };
    connect(reader, &QProcess::finished, this, done);
    connect(reader, &QProcess::errorOccurred, this, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done();
    });
    QTimer::singleShot(kSettingsTimeoutMs, reader, [reader] { reader->kill(); });
    reader->start(m_options.settingsCommand.first(), m_options.settingsCommand.mid(1));
}

void AgentSupervisor::grantDisplay(Agent &agent)
{
    if (m_options.grantCommand.isEmpty() || agent.headless()) {
        launch(agent);
        return;
    }
    QStringList files;
    files << XServerAuthorityFiles(agent.session.display);
    if (const QString leader = agent.leaderEnvironment.value(u"XAUTHORITY"_s); !leader.isEmpty())
        files << leader;
    files << QString(); // a server without access control
    QStringList arguments = m_options.grantCommand.mid(1);
    arguments << agent.session.display << m_options.account << files;

    auto *grant = new QProcess(this);
    agent.grant = grant;
    grant->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    grant->setStandardOutputFile(QProcess::nullDevice());
    const QString id = agent.session.id;
    auto done = [this, grant, id] {
        const auto it = m_agents.find(id);
        if (it == m_agents.end() || it->second->grant != grant)
            return;
        it->second->grant = nullptr;
        grant->deleteLater();
        launch(*it->second);
    };
    connect(grant, &QProcess::finished, this, done);
    connect(grant, &QProcess::errorOccurred, this, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done();
    });
    QTimer::singleShot(kGrantTimeoutMs, grant, [grant] { grant->kill(); });
    grant->start(m_options.grantCommand.first(), arguments);
}

QProcessEnvironment AgentSupervisor::environmentFor(const Agent &agent) const
{
    QProcessEnvironment environment;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString &name : own.keys())
        if (IsPassedOn(name) || IsSessionVariable(name))
            environment.insert(name, own.value(name));
    const QMap<QString, QString> &session = agent.leaderEnvironment;
    for (auto it = session.begin(); it != session.end(); ++it)
        if (IsSessionVariable(it.key()))
            environment.insert(it.key(), it.value());
    const QString runtime = runtimeFolder(agent);
    // A test's account (whose home is elsewhere) stays within the home it is given too.
    SetAccountEnvironment(environment, m_options.account, m_options.homeFolder);
    // The session's kind; a Wayland session has no display the agent could open, and its
    // agent runs without one.
    environment.insert(u"CORVELA_SESSION_TYPE"_s, agent.session.type);
    if (!agent.headless())
        environment.insert(u"DISPLAY"_s, agent.session.display);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    environment.insert(u"CORVELA_RUNTIME_DIR"_s, runtime);
    environment.insert(u"CORVELA_SESSION_ID"_s, agent.session.id);
    environment.insert(u"CORVELA_SESSION_USER"_s, agent.session.user);
    for (auto it = agent.settings.begin(); it != agent.settings.end(); ++it)
        environment.insert(u"CORVELA_SESSION_"_s + it.key(), it.value());
    if (agent.resumed)
        environment.insert(u"CORVELA_AGENT_RESUMED"_s, u"1"_s);
    return environment;
}

void AgentSupervisor::launch(Agent &agent)
{
    // (Without a display there is no lock, and nothing for a cover to hold.)
    if (!agent.headless())
        startCover(agent);
    auto *process = new QProcess(this);
    agent.process = process;
    agent.lockUp = false;
    process->setProgram(m_options.agentProgram);
    QProcessEnvironment environment = environmentFor(agent);
    qintptr agentEnd = -1;
    if (openLink(agent, &agentEnd))
        environment.insert(u"CORVELA_SERVICE_LINK"_s, QString::number(kHandedOverDescriptor));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(m_options.homeFolder);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Its own account, its end of the link; it does not outlive its supervisor.
    RunAsAccount(*process, m_options.ids, agentEnd);
    const QString id = agent.session.id;
    connect(process, &QProcess::finished, this,
            [this, process, id](int code, QProcess::ExitStatus status) {
                const auto it = m_agents.find(id);
                if (it != m_agents.end() && it->second->process == process)
                    onEnded(*it->second, code, status);
                process->deleteLater();
            });
    connect(process, &QProcess::errorOccurred, this, [this, process, id](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        const auto it = m_agents.find(id);
        if (it != m_agents.end() && it->second->process == process)
            onEnded(*it->second, 127, QProcess::CrashExit);
        process->deleteLater();
    });
    agent.started.start();
    process->start();
    // The agent has its copy now (or none, when it did not start).
    if (agentEnd >= 0)
        CloseDescriptor(agentEnd);
    if (process->state() != QProcess::NotRunning) {
        Log(u"agent %1 started for session %2 of %3 %4"_s.arg(process->processId())
                .arg(id, agent.session.user,
                     agent.headless() ? u"without a display (a Wayland session)"_s
                                      : u"on "_s + agent.session.display));
    }
}

bool AgentSupervisor::openLink(Agent &agent, qintptr *agentEnd)
{
    closeLink(agent);
    qintptr ours = -1;
    if (!MakeLocalSocketPair(&ours, agentEnd)) {
        Log(u"no private link for session %1's agent"_s.arg(agent.session.id));
        *agentEnd = -1;
        return false;
    }
    auto *link = new QLocalSocket(this);
    if (!link->setSocketDescriptor(ours, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        CloseDescriptor(ours);
        CloseDescriptor(*agentEnd);
        *agentEnd = -1;
        delete link;
        return false;
    }
    agent.link = link;
    const QString id = agent.session.id;
    connect(link, &QLocalSocket::readyRead, this, [this, id] { readLink(id); });
    // The agent hears first how often its lock was closed by force in this session.
    link->write(QByteArray("FORCED ") + QByteArray::number(agent.forcedEnds) + '\n');
    return true;
}

void AgentSupervisor::closeLink(Agent &agent)
{
    if (QLocalSocket *link = std::exchange(agent.link, nullptr)) {
        link->disconnect(this);
        link->abort();
        link->deleteLater();
    }
}

void AgentSupervisor::readLink(const QString &id)
{
    const auto it = m_agents.find(id);
    if (it == m_agents.end() || !it->second->link)
        return;
    Agent &agent = *it->second;
    QLocalSocket *link = agent.link;
    while (link->canReadLine()) {
        const QByteArray line = link->readLine(kMaxLinkLine + 2);
        if (!line.endsWith('\n')) {
            Log(u"session %1's agent sent a line too long: its link is closed"_s.arg(id));
            closeLink(agent);
            return;
        }
        onLinkLine(agent, line.chopped(1));
        if (agent.link != link)
            return;
    }
    if (link->bytesAvailable() > kMaxLinkLine) {
        Log(u"session %1's agent sent a line too long: its link is closed"_s.arg(id));
        closeLink(agent);
    }
}

void AgentSupervisor::onLinkLine(Agent &agent, const QByteArray &line)
{
    const std::optional<LinkRequest> request = ParseLinkRequest(line);
    if (!request)
        return;
    const QByteArray &command = request->command;
    const QString &argument = request->argument;
    if (command == "FWSTART") {
        agent.lastProxyPorts = argument;
        if (m_options.filterRequest)
            m_options.filterRequest(true, argument);
    } else if (command == "FWSTOP") {
        if (m_options.filterRequest)
            m_options.filterRequest(false, {});
    } else if (command == "LOCK") {
        const bool locked = argument == u"1";
        if (locked != agent.lockUp)
            Log(locked ? u"the lock of session %1 is up"_s.arg(agent.session.id)
                       : u"the lock of session %1 is lifted"_s.arg(agent.session.id));
        agent.lockInForce = locked;
        agent.lockUp = locked;
        updateCover(agent);
    } else {
        return;
    }
    agent.link->write(QByteArray("OK ") + QByteArray::number(request->number) + '\n');
}

void AgentSupervisor::startCover(Agent &agent)
{
    if (m_options.coverCommand.isEmpty() || agent.cover)
        return;
    auto *cover = new QProcess(this);
    agent.cover = cover;
    agent.coverShown = false;
    QProcessEnvironment environment = environmentFor(agent);
    environment.remove(u"CORVELA_AGENT_RESUMED"_s);
    cover->setProcessEnvironment(environment);
    cover->setWorkingDirectory(m_options.homeFolder);
    cover->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    RunAsAccount(*cover, m_options.ids);
    const QString id = agent.session.id;
    // Its reports only matter to the tests that read them from the log.
    connect(cover, &QProcess::readyReadStandardOutput, this, [cover, id] {
        while (cover->canReadLine()) {
            const QByteArray line = cover->readLine(kMaxLinkLine).trimmed();
            Log(u"the cover of session %1: %2"_s.arg(id, QString::fromLatin1(line)));
        }
        if (cover->bytesAvailable() > kMaxLinkLine)
            cover->readAll();
    });
    const auto ended = [this, cover, id] {
        const auto it = m_agents.find(id);
        if (it == m_agents.end() || it->second->cover != cover)
            return;
        it->second->cover = nullptr;
        cover->deleteLater();
        Log(u"the cover of session %1 ended: started again in %2 ms"_s.arg(id).arg(
            kCoverRestartMs));
        QTimer::singleShot(kCoverRestartMs, this, [this, id] {
            const auto again = m_agents.find(id);
            if (again != m_agents.end() && !again->second->cover) {
                startCover(*again->second);
                updateCover(*again->second);
            }
        });
    };
    connect(cover, &QProcess::finished, this, ended);
    connect(cover, &QProcess::errorOccurred, this, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended();
    });
    cover->start(m_options.coverCommand.first(), m_options.coverCommand.mid(1));
}

void AgentSupervisor::updateCover(Agent &agent)
{
    const bool wanted = agent.lockInForce && !agent.lockUp;
    if (!agent.cover || agent.coverShown == wanted)
        return;
    agent.coverShown = wanted;
    agent.cover->write(wanted ? "1\n" : "0\n");
}

void AgentSupervisor::endCover(Agent &agent, bool wait)
{
    QProcess *cover = std::exchange(agent.cover, nullptr);
    if (!cover)
        return;
    cover->disconnect(this);
    // The end of its input ends it; one that does not go is killed.
    cover->closeWriteChannel();
    if (wait) {
        if (!cover->waitForFinished(kEndTimeoutMs)) {
            cover->kill();
            cover->waitForFinished(1000);
        }
        delete cover;
        return;
    }
    // The service goes on serving meanwhile.
    QTimer::singleShot(kEndTimeoutMs, cover, [cover] { cover->kill(); });
    connect(cover, &QProcess::finished, cover, &QObject::deleteLater);
}

void AgentSupervisor::onForcedEnd(Agent &agent)
{
    ++agent.forcedEnds;
    const qint64 now = m_clock.elapsed();
    agent.recentForcedEnds.append(now);
    while (!agent.recentForcedEnds.isEmpty() &&
           now - agent.recentForcedEnds.first() > kForcedEndBurstMs)
        agent.recentForcedEnds.removeFirst();
    Log(u"the lock of session %1 was closed by force (%2 times)"_s.arg(agent.session.id)
            .arg(agent.forcedEnds));
    if (agent.recentForcedEnds.size() < kForcedEndsInBurst)
        return;
    agent.recentForcedEnds.clear();
    switch (m_options.forcedEndAction) {
    case ForcedEndAction::Report:
        break;
    case ForcedEndAction::DisableInternet:
        Log(u"session %1: the internet is disabled after repeated forced ends"_s.arg(
            agent.session.id));
        if (m_options.filterRequest)
            m_options.filterRequest(true, agent.lastProxyPorts);
        break;
    case ForcedEndAction::LogOff:
        Log(u"session %1: the session is ended after repeated forced ends"_s.arg(agent.session.id));
        if (m_options.endSession && !m_options.endSession(agent.session.id))
            Log(u"session %1 could not be ended"_s.arg(agent.session.id));
        break;
    }
}

void AgentSupervisor::onEnded(Agent &agent, int code, QProcess::ExitStatus status)
{
    agent.process = nullptr;
    closeLink(agent);
    const bool lockWasUp = agent.lockUp;
    agent.lockUp = false;
    if (status == QProcess::NormalExit && code == 0) {
        // Ended on purpose: it stays ended while the session lasts, and so does its lock.
        Log(u"the agent of session %1 ended"_s.arg(agent.session.id));
        agent.lockInForce = false;
        updateCover(agent);
        return;
    }
    // Unasked while the teacher's lock is in force: the cover holds the screen at once, and
    // the agent comes back at once.
    updateCover(agent);
    int delay = 0;
    if (agent.lockInForce) {
        if (status == QProcess::NormalExit && code == kDisplayLostExitCode && lockWasUp)
            onForcedEnd(agent);
        agent.quickEnds = 0;
        delay = lockWasUp ? 0 : kLockedRetryDelayMs;
    } else {
        agent.quickEnds = agent.started.elapsed() < kQuickEndMs ? agent.quickEnds + 1 : 0;
        delay = agent.quickEnds > kQuickEndsBeforeBackOff
                    ? std::min(kLongestDelayMs,
                               kBackedOffDelayMs
                                   << std::min(agent.quickEnds - kQuickEndsBeforeBackOff - 1, 4))
                    : m_options.restartDelayMs;
    }
    Log(u"the agent of session %1 ended unasked (%2 %3): started again in %4 ms"_s
            .arg(agent.session.id, status == QProcess::CrashExit ? u"signal or crash"_s : u"code"_s)
            .arg(code)
            .arg(delay));
    agent.resumed = true;
    scheduleStart(agent, delay);
}

void AgentSupervisor::scheduleStart(Agent &agent, int delayMs)
{
    if (!agent.restart) {
        agent.restart = new QTimer(this);
        agent.restart->setSingleShot(true);
        const QString id = agent.session.id;
        connect(agent.restart, &QTimer::timeout, this, [this, id] {
            const auto it = m_agents.find(id);
            if (it != m_agents.end() && !it->second->process && !it->second->grant &&
                !it->second->settingsReader)
                prepare(*it->second);
        });
    }
    agent.restart->start(delayMs);
}

void AgentSupervisor::end(Agent &agent, bool wait)
{
    const QString id = agent.session.id;
    const QString folder = runtimeFolder(agent);
    delete agent.restart;
    // The helpers are killed, which ends them at once.
    for (QProcess *helper : {agent.settingsReader, agent.grant}) {
        if (!helper)
            continue;
        helper->disconnect(this);
        helper->kill();
        helper->waitForFinished(1000);
        delete helper;
    }
    closeLink(agent);
    endCover(agent, wait);
    QProcess *process = agent.process;
    m_agents.erase(id);
    if (!process) {
        QDir(folder).removeRecursively();
        return;
    }
    process->disconnect(this);
    process->terminate();
    if (wait) {
        if (!process->waitForFinished(kEndTimeoutMs)) {
            process->kill();
            process->waitForFinished(1000);
        }
        delete process;
        QDir(folder).removeRecursively();
        return;
    }
    // The service goes on serving meanwhile; an agent that does not end is killed.
    m_ending << process;
    QTimer::singleShot(kEndTimeoutMs, process, [process] { process->kill(); });
    connect(process, &QProcess::finished, this, [this, process, id, folder] {
        m_ending.removeOne(process);
        process->deleteLater();
        // Unless a new session of the same id has taken the folder meanwhile.
        if (!m_agents.count(id))
            QDir(folder).removeRecursively();
    });
}

} // namespace corvela
