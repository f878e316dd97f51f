/*
 * Turns the socket's byte stream into signals. readAvailable feeds chunks to the framer and acts
 * on each event it yields: it decodes lines under the receive key, switches that key on XHKEY, and
 * routes a body announced by SCDATA, LVDATA, LVTHUMB or SHDATA to the signal of its line. A body
 * is charged to the shared FrameBudget as its bytes arrive, and given back when it is taken or
 * dropped. Socket errors and disconnects first drain what is still readable, then end in fail(),
 * which closes the channel before emitting failed().
 */
#include "wire/line_channel.h"

#include "wire/line_cipher.h"
#include "wire/protocol.h"
#include "wire/text_fields.h"

#include "platform/network/sockets.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {
// Bytes taken from the socket per read; what the framer holds stays within this plus one
// line or one frame.
constexpr qint64 kReadChunk = 64 * 1024;
} // namespace

LineChannel::LineChannel(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket), m_sendKey(kInitialKey.toString()),
      m_receiveKey(kInitialKey.toString())
{
    // As a child the socket is deleted with the channel.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &LineChannel::readAvailable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &LineChannel::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &LineChannel::onDisconnected);
    // Bytes that came with the connection, before anybody listened.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &LineChannel::readAvailable, Qt::QueuedConnection);
}

LineChannel::~LineChannel()
{
    releaseBudget();
    // The socket is deleted as a child after this body runs; disconnecting first keeps its last
    // signals from reaching a channel being destroyed.
    m_socket->disconnect(this);
}

void LineChannel::releaseBudget()
{
    if (m_budget && m_budgetHeld > 0)
        m_budget->giveBack(m_budgetHeld);
    m_budgetHeld = 0;
}

void LineChannel::chargeBody()
{
    if (!m_deliverBody || !m_budget)
        return;
    // Charges only the growth. For example, 48 KiB held after one chunk takes 48 KiB; 112 KiB
    // after the next takes 64 KiB more.
    const qint64 held = m_framer.bodyBytesHeld();
    if (held <= m_budgetHeld)
        return;
    if (m_budget->take(held - m_budgetHeld)) {
        m_budgetHeld = held;
        return;
    }
    // No room: the body is read past from here on, and everything it held goes back to the budget
    // at once.
    m_framer.dropBody();
    m_deliverBody = false;
    releaseBudget();
}

QString LineChannel::errorText(Error error)
{
    switch (error) {
    case Error::UndecodableLine:
        return u"A line could not be decoded: the peer announced an empty key."_s;
    case Error::LineTooLong:
        return u"Maximum line length exceeded."_s;
    case Error::BadFrameCount:
        return u"A screen frame announced a size that cannot be trusted."_s;
    case Error::Closed:
        return u"Connection closed gracefully."_s;
    }
    return {};
}

bool LineChannel::isConnected() const
{
    return m_open && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool LineChannel::peerHasClosed() const
{
    // A closed channel counts as a peer that has closed.
    if (!isConnected())
        return true;
    return PeerHasHungUp(m_socket->socketDescriptor());
}

QHostAddress LineChannel::peerAddress() const
{
    return m_socket->peerAddress();
}

qint64 LineChannel::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

bool LineChannel::sendCommand(QStringView command, QStringView argument)
{
    if (!isConnected())
        return false;
    const std::optional<QByteArray> line = BuildWireLine(command, argument, m_sendKey);
    // A short write counts as failure, and so does a line BuildWireLine cannot encode.
    return line && m_socket->write(*line) == line->size();
}

bool LineChannel::announceKey(const QString &key)
{
    if (!sendCommand(Command::XHKEY, key))
        return false;
    // Switched only after the line went out, so the XHKEY line itself is encoded under the old
    // key, which the peer still holds.
    m_sendKey = key;
    return true;
}

bool LineChannel::writeRaw(QByteArrayView bytes)
{
    if (!isConnected())
        return false;
    return m_socket->write(bytes.data(), bytes.size()) == bytes.size();
}

void LineChannel::flush()
{
    if (isConnected())
        m_socket->flush();
}

void LineChannel::close()
{
    if (!m_open)
        return;
    // Cleared first and the socket disconnected before abort(), so the disconnected and error
    // signals that abort() may raise reach no slot and no failed() follows.
    m_open = false;
    releaseBudget();
    m_socket->disconnect(this);
    m_socket->abort();
}

void LineChannel::readAvailable()
{
    // A slot may read again through a nested event loop; the outer loop goes on.
    if (m_reading || !m_open)
        return;
    // The QPointer tells whether a slot deleted the channel; after that no member may be touched.
    m_reading = true;
    const QPointer<LineChannel> self(this);
    const auto stillOpen = [&self, this] {
        return !self.isNull() && m_open;
    };

    // Reads at most kReadChunk per pass until the socket is empty or the channel closes.
    while (m_open && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kReadChunk);
        m_bytesRead += quint64(chunk.size());
        m_framer.feed(chunk);
        for (;;) {
            const LineFramer::Event event = m_framer.next();
            if (event == LineFramer::Event::NeedMore) {
                // The body may have grown with this chunk; its new bytes are charged before
                // waiting for more.
                chargeBody();
                break;
            }
            if (event == LineFramer::Event::Body) {
                QByteArray body = m_framer.takeBody();
                // The budget is held only while a body is being read.
                releaseBudget();
                if (m_deliverBody && m_frameMode == FrameMode::Delivered) {
                    if (m_bodyCommand == Command::LVDATA)
                        emit liveUpdateReceived(body);
                    else if (m_bodyCommand == Command::LVTHUMB)
                        emit liveThumbnailReceived(body);
                    else if (m_bodyCommand == Command::SHDATA)
                        emit showUpdateReceived(body);
                    else
                        emit frameReceived(body);
                }
            } else if (event == LineFramer::Event::Line) {
                const std::optional<QString> text = m_framer.decodedLine(m_receiveKey);
                if (!text) {
                    // Emitted directly, not through fail(): the line is dropped and the connection
                    // stays open.
                    emit failed(Error::UndecodableLine, errorText(Error::UndecodableLine));
                } else {
                    CommandLine line = SplitCommand(*text);
                    if (line.command == Command::XHKEY) {
                        // The new key applies from the next line on.
                        m_receiveKey = line.argument;
                        emit keyReceived(m_receiveKey);
                    } else if ((line.command == Command::SCDATA ||
                                line.command == Command::LVDATA ||
                                line.command == Command::LVTHUMB ||
                                line.command == Command::SHDATA) &&
                               m_frameMode != FrameMode::Refused) {
                        // Points at the Command constant, not at line.command: the view must
                        // outlive this local line.
                        m_bodyCommand = line.command == Command::LVDATA    ? Command::LVDATA
                                        : line.command == Command::LVTHUMB ? Command::LVTHUMB
                                        : line.command == Command::SHDATA  ? Command::SHDATA
                                                                           : Command::SCDATA;
                        // A count that cannot be parsed goes in as -1, and a count expectBody
                        // refuses makes the stream impossible to follow.
                        const qint64 count = LineFramer::ParseBodyCount(line.argument);
                        // For example, with a per-channel share of 1 MiB, "SCDATA 2000000" is read
                        // with Discard and never emitted.
                        m_deliverBody = m_frameMode == FrameMode::Delivered && count >= 0 &&
                                        (!m_budget || count <= m_budget->perChannel());
                        if (!m_framer.expectBody(count < 0 ? -1 : count,
                                                 m_deliverBody ? LineFramer::BodyUse::Keep
                                                               : LineFramer::BodyUse::Discard)) {
                            fail(Error::BadFrameCount);
                            break;
                        }
                        // Part of the body may have come in the same chunk as its line; it is
                        // charged now.
                        chargeBody();
                        emit bodyStarted();
                    } else {
                        emit commandReceived(line.command, line.argument);
                    }
                }
            } else {
                fail(event == LineFramer::Event::LineTooLong ? Error::LineTooLong
                                                             : Error::BadFrameCount);
            }
            // A slot may have closed or deleted the channel; then nothing more is read.
            if (!stillOpen())
                break;
        }
        if (!stillOpen())
            break;
    }
    // m_reading is reset only while the channel still exists.
    if (!self.isNull())
        m_reading = false;
}

void LineChannel::onSocketError()
{
    if (!m_open)
        return;
    // What the peer sent before it went still counts.
    readAvailable();
    if (m_open)
        fail(Error::Closed, m_socket->errorString());
}

void LineChannel::onDisconnected()
{
    if (!m_open)
        return;
    readAvailable();
    if (m_open)
        fail(Error::Closed);
}

void LineChannel::fail(Error error, const QString &text)
{
    if (!m_open)
        return;
    close();
    // Closed before the signal, so receivers see a closed channel and may drop it with
    // deleteLater().
    emit failed(error, text.isEmpty() ? errorText(error) : text);
}

} // namespace corvela
