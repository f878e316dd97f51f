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

#include "platform/sessions/login_sessions.h"
#include "platform/sessions/session_access.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <map>
#include <memory>

class QTimer;

namespace corvela {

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
        int restartDelayMs = 300;
    };

    AgentSupervisor(Options options, LoginSessionWatch &sessions, QObject *parent = nullptr);
    // Ends every agent (SIGTERM, then SIGKILL after a while).
    ~AgentSupervisor() override;

    // Looks at the sessions now and from then on whenever they change.
    void start();
    // Ends every agent and waits until they are gone.
    void stopAll();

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
};

} // namespace corvela
