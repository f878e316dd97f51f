#include "platform/sessions/session_endpoint.h"

#include "platform/system/install_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {
constexpr int kConnectTimeoutMs = 1000;
constexpr qsizetype kMaxRequestBytes = 256;

// Whether the process at the other end runs as root, as the kernel tells.
bool FromRoot(const QLocalSocket &socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           peer.uid == 0;
}
} // namespace

QString SessionEndpointDirectory()
{
    QString dir = qEnvironmentVariable("CORVELA_RUNTIME_DIR");
    if (dir.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        dir = runtime.isEmpty() ? u"/tmp/corvela-"_s + QString::number(::getuid())
                                : runtime + u"/corvela"_s;
    }
    return dir;
}

QString SessionEndpointPath(QStringView name)
{
    return SessionEndpointDirectory() + u'/' + name;
}

QString SessionEndpointLockPath(QStringView name)
{
    return SessionEndpointPath(name) + u".lock"_s;
}

QString AgentRuntimeRoot()
{
    return UnderInstallRoot(u"/run/corvela/");
}

QStringList AllSessionEndpointPaths(QStringView name)
{
    QStringList folders;
    const QString overridden = qEnvironmentVariable("CORVELA_RUNTIME_DIR");
    if (!overridden.isEmpty()) {
        folders << overridden;
    } else {
        const QDir sessions(u"/run/user"_s);
        for (const QString &uid : sessions.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders << sessions.filePath(uid) + u"/corvela"_s;
        const QDir agents(AgentRuntimeRoot());
        for (const QString &session : agents.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders << agents.filePath(session);
    }
    QStringList paths;
    for (const QString &folder : std::as_const(folders)) {
        const QString path = folder + u'/' + name;
        if (QFileInfo(path).exists())
            paths << path;
    }
    return paths;
}

SessionEndpoint::SessionEndpoint(QString name, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SessionEndpoint::onConnection);
}

SessionEndpoint::~SessionEndpoint()
{
    close();
}

bool SessionEndpoint::takeName()
{
    // The lock, not the socket, decides who holds the name: taking it is one atomic step, and
    // the kernel gives it back when its holder dies, however it dies.
    const QByteArray lockPath = QFile::encodeName(SessionEndpointLockPath(m_name));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lock = fd;
    return true;
}

void SessionEndpoint::releaseName()
{
    if (m_lock >= 0)
        ::close(m_lock); // the lock file stays: removing it would race with the next taker
    m_lock = -1;
}

bool SessionEndpoint::isHeld(QStringView name)
{
    QLocalSocket probe;
    probe.connectToServer(SessionEndpointPath(name));
    return probe.waitForConnected(kConnectTimeoutMs);
}

bool SessionEndpoint::sendQuitRequest(const QString &path, std::int32_t wParam, std::int32_t lParam)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write("QUIT " + QByteArray::number(wParam) + ' ' + QByteArray::number(lParam) + '\n');
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}

bool SessionEndpoint::listen()
{
    if (m_server->isListening())
        return true;
    const QString path = SessionEndpointPath(m_name);
    if (!QDir().mkpath(SessionEndpointDirectory()))
        return false;
    QFile::setPermissions(SessionEndpointDirectory(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Two copies started at once both find nobody answering: only one of them gets the name.
    if (!takeName())
        return false;
    // Listening replaces whatever file is at the path, so ask first whether a live program
    // answers there (one that holds no lock); a file nobody answers on is what a crashed
    // program leaves behind.
    if (isHeld(m_name)) {
        releaseName();
        return false;
    }
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        releaseName();
        return false;
    }
    return true;
}

void SessionEndpoint::close()
{
    if (m_server->isListening())
        m_server->close(); // also removes the socket file
    releaseName();
}

bool SessionEndpoint::isListening() const
{
    return m_server->isListening();
}

void SessionEndpoint::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only the administrator (the setup runs as root) may end the program: a request from
        // anybody else, the session's own user included, is not even read.
        if (!FromRoot(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequestBytes)
                    socket->abort();
                return;
            }
            const QList<QByteArray> parts = socket->readLine(kMaxRequestBytes).trimmed().split(' ');
            socket->disconnectFromServer();
            if (parts.size() != 3 || parts[0] != "QUIT")
                return;
            bool okW = false;
            bool okL = false;
            const int wParam = parts[1].toInt(&okW);
            const int lParam = parts[2].toInt(&okL);
            if (okW && okL)
                emit quitRequested(wParam, lParam);
        });
    }
}

} // namespace corvela
