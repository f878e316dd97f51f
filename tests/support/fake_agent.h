#pragma once
// A scripted agent for tests of the console: connects over loopback, does the key exchange
// like the real agent and records every line the console sends, decoded.

#include "wire/classroom_key.h"
#include "wire/line_channel.h"
#include "wire/line_cipher.h"
#include "wire/protocol.h"
#include "wire/text_fields.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

namespace corvela::testing {

class FakeAgent : public QObject
{
public:
    explicit FakeAgent(QObject *parent = nullptr) : QObject(parent)
    {
        renew();
        connect(&m_echo, &QTimer::timeout, this, [this] {
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                send(Command::ECHO, {});
        });
    }

    // Connects (from the local address given, else any) and, unless told otherwise,
    // announces a session key and the name. Each attempt starts on a fresh connection.
    bool connectTo(quint16 port, const QString &name = {}, bool announceKey = true,
                   const QHostAddress &from = {})
    {
        renew();
        if (!from.isNull() && !m_socket->bind(from))
            return false;
        m_socket->connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket->waitForConnected(5000))
            return false;
        if (announceKey)
            m_channel->announceKey(NewSessionKey());
        if (!name.isNull())
            send(Command::NAME, name);
        m_socket->flush();
        return true;
    }

    // The same in classroom mode: the keyed link's handshake with the key first.
    bool connectKeyed(quint16 port, const QString &name, const QByteArray &classroomKey)
    {
        auto tls = std::make_unique<ClassroomTls>(classroomKey);
        auto *socket = new QSslSocket;
        renew(socket); // the last connection, and the key it used, go
        m_tls = std::move(tls);
        m_tls->prepare(socket);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket->waitForEncrypted(10000))
            return false;
        m_channel->announceKey(NewSessionKey());
        send(Command::NAME, name);
        return true;
    }

    void send(QStringView command, QStringView argument)
    {
        m_channel->sendCommand(command, argument);
        m_socket->flush();
    }
    // Announces a key of the test's choosing and sends under it from now on.
    void announceKey(const QString &key)
    {
        m_channel->announceKey(key);
        m_socket->flush();
    }
    void sendRaw(const QByteArray &bytes)
    {
        m_channel->writeRaw(bytes);
        m_socket->flush();
    }

    // Sends its own ECHO every ms while connected, as the real agent's keep-alive does; 0
    // stops it.
    void echoEvery(int ms)
    {
        m_echo.stop();
        if (ms <= 0)
            return;
        m_echo.setInterval(ms);
        m_echo.start();
    }

    QTcpSocket &socket() { return *m_socket; }
    // Every line received, the console's key announcement first.
    const QStringList &lines() const { return m_lines; }
    // Lines received after the console's key announcement.
    QStringList commands() const { return m_lines.mid(1); }
    bool waitForLines(qsizetype n, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return m_lines.size() >= n; }, ms);
    }

private:
    void renew(QTcpSocket *socket = new QTcpSocket)
    {
        m_socket = socket;
        m_channel = std::make_unique<LineChannel>(m_socket);
        connect(m_channel.get(), &LineChannel::keyReceived, this,
                [this](const QString &key) { m_lines << JoinCommand(Command::XHKEY, key); });
        connect(m_channel.get(), &LineChannel::commandReceived, this,
                [this](const QString &command, const QString &argument) {
                    m_lines << JoinCommand(command, argument);
                });
    }

    QTcpSocket *m_socket = nullptr; // owned by the channel
    std::unique_ptr<LineChannel> m_channel;
    std::unique_ptr<ClassroomTls> m_tls; // classroom mode
    QStringList m_lines;
    QTimer m_echo;
};

} // namespace corvela::testing
