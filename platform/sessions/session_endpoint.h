#pragma once
// A named meeting point of one program in the user's session: it keeps a second copy of the
// program from starting, and it receives the setup's quit request.
//
// On Linux it is a Unix socket in $CORVELA_RUNTIME_DIR (else $XDG_RUNTIME_DIR/corvela),
// reachable by the user and by root only, beside a lock file that its holder keeps locked.
// A quit request is the line "QUIT <wParam> <lParam>" with the two numbers in decimal; the
// receiver checks them. It is taken only from root (the setup): the kernel tells who sent it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class QLocalServer;

namespace corvela {

inline constexpr QStringView kConsoleEndpoint = u"TFCorvelaTeacher";
inline constexpr QStringView kAgentEndpoint = u"TFCorvela";

QString SessionEndpointDirectory();
QString SessionEndpointPath(QStringView name);
// The lock file beside the socket: whoever holds its lock holds the name.
QString SessionEndpointLockPath(QStringView name);
// The folder holding a private folder per session for the agents that the filter service runs
// under their own account: /run/corvela/ under the install root.
QString AgentRuntimeRoot();
// The endpoints of that name in every session this process can see: the one folder of
// CORVELA_RUNTIME_DIR when set, else each user's /run/user/<uid>/corvela/ and each session's
// folder in AgentRuntimeRoot() (root sees all).
QStringList AllSessionEndpointPaths(QStringView name);

class SessionEndpoint : public QObject
{
    Q_OBJECT
public:
    explicit SessionEndpoint(QString name, QObject *parent = nullptr);
    ~SessionEndpoint() override;

    // Whether a live program holds the endpoint of that name in this session.
    static bool isHeld(QStringView name);
    // Sends a quit request to the program holding the endpoint at path; false when none.
    static bool sendQuitRequest(const QString &path, std::int32_t wParam, std::int32_t lParam);

    // Takes the endpoint (removing a stale one left by a program that died). False when a
    // live program holds it or is taking it at the same moment, or when it cannot be made:
    // the caller then acts as if another copy of the program runs.
    bool listen();
    void close();
    bool isListening() const;

signals:
    void quitRequested(std::int32_t wParam, std::int32_t lParam);

private:
    void onConnection();
    bool takeName();
    void releaseName();

    QString m_name;
    QLocalServer *m_server;
    int m_lock = -1; // held while the name is ours
};

} // namespace corvela
