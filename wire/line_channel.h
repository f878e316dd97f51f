#pragma once
// One end of a teacher or service link: a TCP connection that carries cipher lines, with
// a send key and a receive key of its own, and screen-frame bodies after `SCDATA n` lines.
//
// The channel owns the socket and the framer. It reads everything the socket delivers,
// switches its receive key on `XHKEY` lines, and hands on every other line, decoded and
// split, as one commandReceived(). When frames are accepted, an `SCDATA n` line and the n
// raw bytes after it come out as one frameReceived(). Every problem comes out of failed()
// with its reason:
//   - UndecodableLine: a line the receive key cannot decode (only when the peer announced
//     an empty key). The line is dropped, the connection stays; the owner decides.
//   - LineTooLong, BadFrameCount: the stream cannot be followed any more. The channel
//     aborts the connection.
//   - Closed: the peer closed the connection or the socket failed (also while connecting).
//     Everything that arrived before the close has been handed on first.
// After a fatal error the channel is closed and emits nothing more. Receivers may call
// close() from their slots, and must delete the channel with deleteLater().
//
// Writing never blocks: lines and raw bytes go to the socket's buffer.

#include "wire/line_framer.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringView>

class QTcpSocket;

namespace corvela {

// Bytes that frames being read may hold at once, over several channels of one thread, and
// what one channel may hold of it (a frame announced larger is read past). A channel takes
// its part as the bytes arrive, not when a frame is announced, so a frame that trickles in
// holds only what came.
class FrameBudget
{
public:
    explicit FrameBudget(qint64 bytes, qint64 perChannel = -1)
        : m_available(bytes), m_perChannel(perChannel < 0 ? bytes : perChannel)
    {}
    qint64 perChannel() const { return m_perChannel; }
    bool take(qint64 bytes)
    {
        if (bytes > m_available)
            return false;
        m_available -= bytes;
        return true;
    }
    void giveBack(qint64 bytes) { m_available += bytes; }
    qint64 available() const { return m_available; }

private:
    qint64 m_available;
    qint64 m_perChannel;
};

class LineChannel : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        UndecodableLine,
        LineTooLong,
        BadFrameCount,
        Closed,
    };
    Q_ENUM(Error)

    // Takes the socket over (connected or still connecting); both keys start as the initial
    // key.
    explicit LineChannel(QTcpSocket *socket, QObject *parent = nullptr);
    ~LineChannel() override;

    // What an `SCDATA n` line means on this link:
    //   - Refused: an ordinary command (the owner decides what to do with it);
    //   - Dropped: n raw bytes follow; they are read past and dropped;
    //   - Delivered: n raw bytes follow and come out as frameReceived(), while the frame
    //     budget (if any) has room for them; otherwise they are dropped.
    enum class FrameMode { Refused, Dropped, Delivered };
    void setFrameMode(FrameMode mode) { m_frameMode = mode; }
    FrameMode frameMode() const { return m_frameMode; }
    // Shared by the channels of one thread: the bytes of frames being read on all of them
    // at once stay within it. Must outlive the channel.
    void setFrameBudget(class FrameBudget *budget) { m_budget = budget; }

    // Writes one line under the send key. False when the channel is closed, the socket is
    // not connected, or the line cannot be encoded (empty send key).
    bool sendCommand(QStringView command, QStringView argument);
    // Writes `XHKEY key` under the current send key, then sends under key from the next
    // line on. False as for sendCommand(); the key changes only when the line went out.
    bool announceKey(const QString &key);
    // Writes bytes as they are (a frame body).
    bool writeRaw(QByteArrayView bytes);
    // Hands what was written to the kernel now, as far as it takes it, instead of on the
    // next write notification.
    void flush();

    // Aborts the connection without a failed() signal. Idempotent.
    void close();

    bool isOpen() const { return m_open; }
    // Whether the peer has closed or reset the connection, as the kernel knows it now, even
    // when the event loop has not got to it yet.
    bool peerHasClosed() const;
    bool isConnected() const;
    QHostAddress peerAddress() const;
    // Bytes written but not yet handed to the network.
    qint64 bytesToWrite() const;
    // Whether a frame body announced by `SCDATA n` is still being read.
    bool readingBody() const { return m_framer.expectingBody(); }
    // Bytes read from the socket so far.
    quint64 bytesRead() const { return m_bytesRead; }
    QTcpSocket *socket() const { return m_socket; }
    const QString &sendKey() const { return m_sendKey; }
    const QString &receiveKey() const { return m_receiveKey; }

    // The text failed() carries for an error of the framer or the cipher.
    static QString errorText(Error error);

signals:
    void commandReceived(const QString &command, const QString &argument);
    // The receive key changed to key (an `XHKEY` line).
    void keyReceived(const QString &key);
    void frameReceived(const QByteArray &body);
    // The body of an `LVDATA n` line (a live stream update), read as a frame's under the
    // same frame mode and budget.
    void liveUpdateReceived(const QByteArray &body);
    // The body of an `LVTHUMB n` line (a live stream's small picture, a JPEG), the same way.
    void liveThumbnailReceived(const QByteArray &jpeg);
    // The body of an `SHDATA n` line (an update of a screen shown to the class), the same way.
    void showUpdateReceived(const QByteArray &body);
    // An `SCDATA n` line was read; its n bytes follow (or have already come).
    void bodyStarted();
    void failed(corvela::LineChannel::Error error, const QString &text);

private:
    void readAvailable();
    void onSocketError();
    void onDisconnected();
    // Closes the channel and reports the error, with errorText(error) unless text is given.
    void fail(Error error, const QString &text = {});
    void releaseBudget();
    // Takes what the body being read holds now from the budget; when there is no room, the
    // frame is read past.
    void chargeBody();

    QTcpSocket *m_socket;
    LineFramer m_framer;
    QString m_sendKey;
    QString m_receiveKey;
    FrameMode m_frameMode = FrameMode::Refused;
    QStringView m_bodyCommand; // the line the body being read came after
    FrameBudget *m_budget = nullptr;
    qint64 m_budgetHeld = 0;    // taken for the body being read
    bool m_deliverBody = false; // the body being read comes out
    quint64 m_bytesRead = 0;
    bool m_open = true;
    bool m_reading = false;
};

} // namespace corvela
