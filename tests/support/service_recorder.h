#pragma once
// Stands in for the filter service: listens where it is told and records the command of every
// request it gets ("FWSTART 0;0", "FWSTOP "), decoded as the service decodes them, and
// closes the connection after it as the service does.

#include "wire/line_cipher.h"
#include "wire/line_framer.h"
#include "wire/protocol.h"
#include "wire/text_fields.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace corvela::testing {

class ServiceRecorder : public QObject
{
public:
    explicit ServiceRecorder(const QHostAddress &address = QHostAddress::LocalHost,
                             quint16 port = 0)
    {
        m_server.listen(address, port);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                auto framer = std::make_shared<LineFramer>();
                auto key = std::make_shared<QString>(kInitialKey.toString());
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, framer, key] {
                    framer->feed(socket->readAll());
                    while (framer->next() == LineFramer::Event::Line) {
                        const CommandLine line =
                            SplitCommand(framer->decodedLine(*key).value_or(QString()));
                        if (line.command == Command::XHKEY)
                            *key = line.argument;
                        else if (!line.command.isEmpty()) {
                            m_commands << JoinCommand(line.command, line.argument);
                            socket->disconnectFromHost();
                            return;
                        }
                    }
                });
            }
        });
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    const QStringList &commands() const { return m_commands; }

private:
    QTcpServer m_server;
    QStringList m_commands;
};

} // namespace corvela::testing
