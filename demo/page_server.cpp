// The demo's web site, so that "Safe web browser" has something to show without internet: the
// files of one folder over HTTP on 127.0.0.1 only. "/" is index.html; any other path names a
// file directly in the folder (no subfolders, nothing outside it). One request per connection,
// GET and HEAD only.
//   page_server <folder> [port]     (the port defaults to 55480)

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 kDefaultPort = 55480;
// A request head larger than this is not one of a browser's.
constexpr qsizetype kMaxRequest = 16384;

QByteArray contentType(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == u"html" || suffix == u"htm")
        return "text/html; charset=utf-8";
    if (suffix == u"css")
        return "text/css; charset=utf-8";
    if (suffix == u"svg")
        return "image/svg+xml";
    if (suffix == u"png")
        return "image/png";
    if (suffix == u"jpg" || suffix == u"jpeg")
        return "image/jpeg";
    return "application/octet-stream";
}

QByteArray response(const QByteArray &status, const QByteArray &type, const QByteArray &body,
                    bool withBody)
{
    QByteArray out = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}

class PageServer : public QObject
{
public:
    explicit PageServer(QDir folder) : m_folder(std::move(folder))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &PageServer::accept);
    }

    bool listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket,
                    [this, socket, head = QByteArray(), answered = false]() mutable {
                        head += socket->readAll();
                        if (answered)
                            return;
                        if (head.size() > kMaxRequest) {
                            socket->abort(); // deleted on its disconnected()
                        } else if (head.contains("\r\n\r\n")) {
                            answered = true;
                            socket->write(answer(head.left(head.indexOf("\r\n"))));
                            socket->disconnectFromHost();
                        }
                    });
        }
    }

    QByteArray answer(const QByteArray &requestLine) const
    {
        const QList<QByteArray> words = requestLine.split(' ');
        if (words.size() != 3 || (words[0] != "GET" && words[0] != "HEAD"))
            return response("405 Method Not Allowed", "text/plain", "GET only\n", true);
        const bool withBody = words[0] == "GET";
        QString path = QString::fromLatin1(words[1]).section(u'?', 0, 0);
        if (path == u"/")
            path = u"/index.html"_s;
        // Plain file names only: what is not one is not ours to serve.
        static const QRegularExpression plainName(u"^/[A-Za-z0-9_-]+(\\.[A-Za-z0-9]+)?$"_s);
        QFile file(m_folder.filePath(path.mid(1)));
        if (!plainName.match(path).hasMatch() || !file.open(QIODevice::ReadOnly))
            return response("404 Not Found", "text/plain", "Not found\n", withBody);
        return response("200 OK", contentType(path), file.readAll(), withBody);
    }

    QDir m_folder;
    QTcpServer m_server;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    bool portOk = args.size() < 3;
    const quint16 port = args.size() < 3 ? kDefaultPort : args[2].toUShort(&portOk);
    if (args.size() < 2 || args.size() > 3 || !portOk || !QDir(args[1]).exists()) {
        err << "usage: page_server <folder> [port]\n";
        return 2;
    }
    PageServer server{QDir(args[1])};
    if (!server.listen(port)) {
        err << "page_server: cannot listen on 127.0.0.1:" << port << ": " << server.errorString()
            << "\n";
        return 1;
    }
    QTextStream(stdout) << "page_server: http://127.0.0.1:" << server.port() << "/\n" << Qt::flush;
    return app.exec();
}
