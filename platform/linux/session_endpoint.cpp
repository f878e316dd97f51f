/*
 * Gives this program a per-user local socket through which another program can ask it to quit.
 * sendQuitRequest connects and writes one line "QUIT <w> <l>"; onConnection reads that line and
 * emits quitRequested with the two numbers. listen first asks isHeld whether a live program
 * already answers on the name, so a running instance keeps its socket.
 */
#include "platform/session_endpoint.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {
constexpr int kConnectTimeoutMs = 1000;
// Longest request line read; a peer sending more without a newline is cut off.
constexpr qsizetype kMaxRequestBytes = 256;
} // namespace

QString SessionEndpointDirectory()
{
    QString dir = qEnvironmentVariable("CORVELA_RUNTIME_DIR");
    if (dir.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // Without XDG_RUNTIME_DIR the directory sits under /tmp per user id, e.g.
        // /tmp/corvela-1000 for uid 1000.
        dir = runtime.isEmpty() ? u"/tmp/corvela-"_s + QString::number(::getuid())
                                : runtime + u"/corvela"_s;
    }
    return dir;
}

QString SessionEndpointPath(QStringView name)
{
    return SessionEndpointDirectory() + u'/' + name;
}

SessionEndpoint::SessionEndpoint(QString name, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_server(new QLocalServer(this))
{
    // The socket file is made accessible to its owning user only.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SessionEndpoint::onConnection);
}

SessionEndpoint::~SessionEndpoint()
{
    close();
}

bool SessionEndpoint::isHeld(QStringView name)
{
    QLocalSocket probe;
    probe.connectToServer(SessionEndpointPath(name));
    // True only when something accepts within a second; a stale file or no file gives false.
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
    // The directory is narrowed to its owner on every listen, also when it existed before.
    QFile::setPermissions(SessionEndpointDirectory(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Listening replaces whatever file is at the path, so ask first whether a live program
    // answers there; a file nobody answers on is what a crashed program leaves behind.
    if (isHeld(m_name))
        return false;
    // Clears a file left by a crashed program, on which listening would otherwise fail.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void SessionEndpoint::close()
{
    if (m_server->isListening())
        m_server->close(); // also removes the socket file
}

bool SessionEndpoint::isListening() const
{
    return m_server->isListening();
}

void SessionEndpoint::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Each connection deletes itself once its peer goes.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Waits for a whole line; more than kMaxRequestBytes without one aborts the
            // connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequestBytes)
                    socket->abort();
                return;
            }
            const QList<QByteArray> parts = socket->readLine(kMaxRequestBytes).trimmed().split(' ');
            // One request per connection: the line is answered by closing, whether or not it
            // parses.
            socket->disconnectFromServer();
            if (parts.size() != 3 || parts[0] != "QUIT")
                return;
            bool okW = false;
            bool okL = false;
            const int wParam = parts[1].toInt(&okW);
            const int lParam = parts[2].toInt(&okL);
            // Both numbers must parse as int; "QUIT 0 x" is dropped.
            if (okW && okL)
                emit quitRequested(wParam, lParam);
        });
    }
}

} // namespace corvela
