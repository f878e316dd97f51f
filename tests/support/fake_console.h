#pragma once
// A teacher console of a test's own, for tests of the real agent program: on a classroom
// port that nobody else uses, it answers discovery requests with "@", takes one agent
// connection at a time, and records what the agent sends (commands, SCSTART answers, screen
// frames and live stream updates, each with the moment it arrived).

#include "wire/line_channel.h"
#include "wire/protocol.h"

#include <QElapsedTimer>
#include <QList>
#include <QNetworkDatagram>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace corvela::testing {

class FakeConsole : public QObject
{
public:
    struct Frame
    {
        qint64 at;
        QByteArray jpeg;
    };
    struct Answer
    {
        qint64 at;
        QString size; // "width;height"
    };

    bool listen()
    {
        std::vector<int> classrooms(kMaxClassroom);
        std::iota(classrooms.begin(), classrooms.end(), kMinClassroom);
        std::shuffle(classrooms.begin(), classrooms.end(), std::mt19937(std::random_device()()));
        for (const int classroom : classrooms) {
            // The TCP port held for the whole test keeps other consoles away from it.
            if (!m_server.listen(QHostAddress::AnyIPv4, ClassroomPort(classroom)))
                continue;
            if (m_udp.bind(QHostAddress::AnyIPv4, m_server.serverPort(),
                           QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
                m_classroom = classroom;
                break;
            }
            m_server.close();
        }
        if (m_classroom == 0)
            return false;
        m_clock.start();
        connect(&m_udp, &QUdpSocket::readyRead, this, [this] {
            while (m_udp.hasPendingDatagrams()) {
                const QNetworkDatagram request = m_udp.receiveDatagram();
                if (request.data().startsWith('?'))
                    m_udp.writeDatagram("@", request.senderAddress(),
                                        quint16(request.senderPort()));
            }
        });
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_channel = std::make_unique<LineChannel>(socket);
                m_channel->setFrameMode(LineChannel::FrameMode::Delivered);
                ++connections;
                connect(m_channel.get(), &LineChannel::commandReceived, this,
                        [this](const QString &command, const QString &argument) {
                            received << command;
                            lines << command + u' ' + argument;
                            if (command == Command::SCSTART)
                                answers.push_back({m_clock.elapsed(), argument});
                        });
                connect(m_channel.get(), &LineChannel::frameReceived, this,
                        [this](const QByteArray &jpeg) {
                            frames.push_back({m_clock.elapsed(), jpeg});
                        });
                connect(m_channel.get(), &LineChannel::liveUpdateReceived, this,
                        [this](const QByteArray &body) {
                            liveUpdates.push_back({m_clock.elapsed(), body});
                        });
                connect(m_channel.get(), &LineChannel::liveThumbnailReceived, this,
                        [this](const QByteArray &jpeg) {
                            liveThumbnails.push_back({m_clock.elapsed(), jpeg});
                        });
            }
        });
        return true;
    }

    int classroom() const { return m_classroom; }
    quint16 port() const { return m_server.serverPort(); }
    qint64 now() const { return m_clock.elapsed(); }
    bool isConnected() const { return m_channel && m_channel->isConnected(); }

    void send(QStringView command, QStringView argument = {})
    {
        if (m_channel) {
            m_channel->sendCommand(command, argument);
            m_channel->flush();
        }
    }
    void dropConnection()
    {
        if (m_channel)
            m_channel->close();
    }
    // A slow network: the console reads nothing more, so the agent's bytes back up.
    void pauseReading()
    {
        m_channel->socket()->setReadBufferSize(64 * 1024);
        m_channel->socket()->blockSignals(true);
    }
    void resumeReading()
    {
        m_channel->socket()->blockSignals(false);
        m_channel->socket()->setReadBufferSize(0);
        emit m_channel->socket()->readyRead();
    }

    // Frames that arrived from the moment since on.
    QList<Frame> framesSince(qint64 since) const
    {
        QList<Frame> result;
        for (const Frame &frame : frames)
            if (frame.at >= since)
                result << frame;
        return result;
    }

    int connections = 0;
    QStringList received;  // every command the agent sent
    QStringList lines;     // and each with its argument, "COMMAND argument"
    QList<Answer> answers; // SCSTART answers
    QList<Frame> frames;
    QList<Frame> liveUpdates;    // bodies of LVDATA
    QList<Frame> liveThumbnails; // of LVTHUMB

private:
    QTcpServer m_server;
    QUdpSocket m_udp;
    std::unique_ptr<LineChannel> m_channel;
    QElapsedTimer m_clock;
    int m_classroom = 0;
};

} // namespace corvela::testing
