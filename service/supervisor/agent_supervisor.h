#pragma once
// Runs the student agent in every person's graphical session of this computer under the
// agent's own system account, so that the student can neither signal nor trace it, and starts
// it again at once whenever it ends unasked.
//
// For each session the supervisor (root) makes the session's private folder
// (<runtime root>/<session id>, the account's, 0700: the agent's endpoints live there, out of
// the student's reach), has the session's proxies and wallpaper read as the session's user (the
// agent's account cannot read the user's settings), opens the session's X display to the
// account, each in a helper process with a time limit (so that a session that does not answer
// never holds the service), then starts the agent with the session's display, its id and its
// user, the settings read, and the language, desktop and proxy variables of the session's
// environment. An agent that ends with code 0 ended on purpose (the setup asked
// it to quit, or the session's user is an administrator): it stays ended until the session
// does. Any other end (a crash, a lost display connection, a kill) brings it back after a
// moment, told that it resumes: it comes up locked and leaves the filter as it is until the
// console says otherwise. When a session ends its agent is ended too.
//
// A Wayland session has no X server the agent could lock or show (Xwayland serves X11
// programs only, and a lock drawn there would cover them alone): its agent runs without a
// display (CORVELA_SESSION_TYPE names the session's kind, and no DISPLAY), with no cover and
// no display opened to it, and serves what needs no screen: the internet, the power commands,
// and the session's end.
//
// Each agent gets a private link of its own, one end of a socket pair it inherits as
// descriptor 3 (CORVELA_SERVICE_LINK): the only way to command the filter while agents are
// supervised. Lines go both ways, each at most kMaxLinkLine bytes:
//   agent:   "<n> FWSTART <p1>;<p2>", "<n> FWSTOP ", "<n> LOCK 1|0"  (n: the request's number)
//   service: "OK <n>" once the request holds, and at the start "FORCED <times>"
// LOCK says whether the teacher's lock is on the agent's screen. While the lock is in force
// and the agent's own lock is not up (it has just been killed, or is starting again), the
// session's cover (the agent program with --cover, a small X client of its own that survives
// kills of its display connection) holds the screen. An agent whose display connection is
// taken while the lock is in force ends "by force": it is started again at once, the times
// are counted and told to the next agent (which tells the teacher), and when it happens
// kForcedEndsInBurst times within a minute, the school's choice is carried out: report only,
// disable the internet, or end the session.

#include "platform/sessions/login_sessions.h"
#include "platform/sessions/session_access.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace corvela {

// What the supervisor does when a session's lock is closed by force again and again.
enum class ForcedEndAction { Report, DisableInternet, LogOff };
// The machine setting's words: "report", "internet", "logoff"; anything else reports.
ForcedEndAction ForcedEndActionFromSetting(const QString &value);

class AgentSupervisor : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString agentProgram;
        QString account;
        AccountIds ids;
        QString homeFolder;  // the account's home, made by the supervisor
        QString runtimeRoot; // holds one private folder per session
        // The program and first arguments that open a display to the account; the display,
        // the account and the authority files to try follow.
        QStringList grantCommand;
        // The program and arguments that, run as the session's user in the session's
        // environment, print the session's settings as "NAME=value" lines (see
        // kSessionProxies in session_access.h).
        QStringList settingsCommand;
        // The program and arguments of the session's cover; empty: no cover.
        QStringList coverCommand;
        int restartDelayMs = 300;
        // Carries out a filter request of an agent: blocking on with the proxy ports as FWSTART
        // gives them ("8080;8443"), or off.
        std::function<void(bool block, const QString &proxyPorts)> filterRequest;
        // What is done when a session's lock is closed by force again and again.
        ForcedEndAction forcedEndAction = ForcedEndAction::Report;
        // Ends a session (the school's choice "log off"); true when it was ended.
        std::function<bool(const QString &sessionId)> endSession;
    };

    AgentSupervisor(Options options, LoginSessionWatch &sessions, QObject *parent = nullptr);
    // Ends every agent (SIGTERM, then SIGKILL after a while).
    ~AgentSupervisor() override;

    // Looks at the sessions now and from then on whenever they change.
    void start();
    // Ends every agent and waits until they are gone.
    void stopAll();

    static constexpr int kForcedEndsInBurst = 3;
    static constexpr qint64 kForcedEndBurstMs = 60000;
    // The agent's exit code when its display connection went away.
    static constexpr int kDisplayLostExitCode = 3;

    // Times the lock of the session was closed by force so far (for tests and the log).
    int forcedEnds(const QString &sessionId) const;

signals:
    // No session has an agent any more: nobody is left whom a block could be for.
    void allSessionsEnded();

private:
    struct Agent;
    void reconcile();
    void prepare(Agent &agent);
    void readSessionSettings(Agent &agent);
    void grantDisplay(Agent &agent);
    void launch(Agent &agent);
    void onEnded(Agent &agent, int code, QProcess::ExitStatus status);
    // The private link: made for each start, read line by line.
    bool openLink(Agent &agent, qintptr *agentEnd);
    void readLink(const QString &id);
    void closeLink(Agent &agent);
    void onLinkLine(Agent &agent, const QByteArray &line);
    // The cover: started with the first agent of a session, told what to do on every change.
    void startCover(Agent &agent);
    void updateCover(Agent &agent);
    // With wait false, the service does not wait for the cover to go.
    void endCover(Agent &agent, bool wait);
    void onForcedEnd(Agent &agent);
    // Starts the session's agent (again) after the delay.
    void scheduleStart(Agent &agent, int delayMs);
    // Ends the agent of a session (SIGTERM, SIGKILL after a while) and forgets the session;
    // with wait false, the service does not wait for the agent to go.
    void end(Agent &agent, bool wait = true);
    QProcessEnvironment environmentFor(const Agent &agent) const;
    QString runtimeFolder(const Agent &agent) const;

    Options m_options;
    LoginSessionWatch &m_sessions;
    std::map<QString, std::unique_ptr<Agent>> m_agents;
    QList<QProcess *> m_ending; // agents of ended sessions on their way out
    bool m_started = false;
    QElapsedTimer m_clock;
};

} // namespace corvela
