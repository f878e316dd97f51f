#include "agent/teacher_link.h"

#include "wire/classroom_key.h"
#include "wire/discovery.h"
#include "wire/line_cipher.h"
#include "wire/protocol.h"

#include <QNetworkDatagram>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {
constexpr qint64 kDatagramBytes = 8192;
// Classroom mode: consoles kept as candidates at most (more answers than this are strangers).
constexpr qsizetype kMaxCandidates = 16;
} // namespace

TeacherLink::TeacherLink(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_udp(new QUdpSocket(this))
{
    if (!m_options.classroomKey.isEmpty())
        m_tls = std::make_unique<ClassroomTls>(m_options.classroomKey);
    m_clock.start();
    m_timer.setInterval(m_options.tickMs);
    connect(&m_timer, &QTimer::timeout, this, &TeacherLink::tick);
    m_connectTimeout.setSingleShot(true);
    connect(&m_connectTimeout, &QTimer::timeout, this, [this] {
        if (m_tls)
            attemptFailed(u"no keyed handshake within %1 ms"_s.arg(m_options.handshakeTimeoutMs));
        else
            endSession(u"Connect timed out."_s);
    });
    connect(m_udp, &QUdpSocket::readyRead, this, &TeacherLink::onDatagrams);
}

TeacherLink::~TeacherLink()
{
    m_timer.stop();
    if (m_channel) {
        m_channel->socket()->disconnect(this);
        m_channel->disconnect(this);
    }
}

bool TeacherLink::activate()
{
    const QHostAddress address = m_options.bindAddress.isNull()
                                     ? QHostAddress(QHostAddress::AnyIPv4)
                                     : m_options.bindAddress;
    // The console and other agents may share this port on the same machine.
    const bool bound = m_udp->bind(address, m_options.port,
                                   QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    m_timer.start();
    return bound;
}

void TeacherLink::stop()
{
    m_timer.stop();
    if (m_state != State::Searching)
        endSession(QString());
}

void TeacherLink::tick()
{
    if (m_state == State::Connected) {
        SendCommand(Command::ECHO, {});
    } else if (m_state == State::Connecting) {
        // an attempt is under way
    } else if (!m_teacherAddress.isEmpty()) {
        startSession();
    } else if (const QString next = m_tls ? nextCandidate() : QString(); !next.isEmpty()) {
        m_teacherAddress = next;
        log(u"Server IP: %1"_s.arg(m_teacherAddress));
        startSession();
    } else {
        QStringList addresses;
        const QList<QHostAddress> current =
            m_options.localAddresses ? m_options.localAddresses() : QList<QHostAddress>();
        for (const QHostAddress &address : current)
            addresses << address.toString();
        m_udp->writeDatagram(BuildDiscoveryRequest(addresses), m_options.broadcast, m_options.port);
    }
}

void TeacherLink::onDatagrams()
{
    while (m_udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp->receiveDatagram(kDatagramBytes);
        if (!IsDiscoveryReply(datagram.data()))
            continue;
        bool isV4 = false;
        const QHostAddress sender(datagram.senderAddress().toIPv4Address(&isV4));
        if (!isV4)
            continue;
        if (m_tls) {
            // Every answer counts, also while another console is being tried.
            addCandidate(sender.toString());
            if (m_state == State::Searching && m_teacherAddress.isEmpty())
                tick();
            continue;
        }
        if (m_state != State::Searching)
            continue;
        m_teacherAddress = sender.toString();
        log(u"Server IP: %1"_s.arg(m_teacherAddress));
        tick();
    }
}

void TeacherLink::addCandidate(const QString &address)
{
    if (address == m_teacherAddress || m_candidates.contains(address) ||
        m_candidates.size() >= kMaxCandidates)
        return;
    if (const auto skipped = m_skipUntil.constFind(address);
        skipped != m_skipUntil.cend() && m_clock.elapsed() < *skipped)
        return;
    m_candidates << address;
}

QString TeacherLink::nextCandidate()
{
    const qint64 now = m_clock.elapsed();
    m_skipUntil.removeIf([now](const auto &entry) { return now >= entry.value(); });
    while (!m_candidates.isEmpty()) {
        const QString address = m_candidates.takeFirst();
        if (!m_skipUntil.contains(address))
            return address;
    }
    return {};
}

void TeacherLink::startSession()
{
    m_state = State::Connecting;
    ++m_session;
    QSslSocket *tls = m_tls ? new QSslSocket : nullptr;
    QTcpSocket *socket = tls ? tls : new QTcpSocket;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!m_options.bindAddress.isNull())
        socket->bind(m_options.bindAddress);
    // The channel takes the socket while it connects, so a refused or failed attempt comes
    // out of it like any other end of the connection.
    LineChannel *const channel = new LineChannel(socket, this);
    m_channel = channel;
    if (tls) {
        // The session begins once the console has proved the key.
        m_tls->prepare(tls);
        connect(tls, &QSslSocket::encrypted, this, [this, channel, tls] {
            if (channel != m_channel)
                return;
            if (ClassroomTls::provedKey(tls))
                TCPConnected();
            else
                attemptFailed(u"the handshake did not prove the classroom key (%1)"_s.arg(
                    tls->sessionCipher().name()));
        });
    } else {
        connect(socket, &QTcpSocket::connected, this, [this, channel] {
            if (channel == m_channel)
                TCPConnected();
        });
    }
    connect(channel, &LineChannel::commandReceived, this,
            [this, channel](const QString &command, const QString &argument) {
                if (channel == m_channel)
                    dispatch(command, argument);
            });
    connect(channel, &LineChannel::failed, this,
            [this, channel](LineChannel::Error error, const QString &text) {
                if (channel == m_channel)
                    onFailed(error, text);
            });
    if (tls) {
        m_connectTimeout.start(m_options.handshakeTimeoutMs);
        tls->connectToHostEncrypted(m_teacherAddress, m_options.port);
    } else {
        m_connectTimeout.start(m_options.connectTimeoutMs);
        socket->connectToHost(QHostAddress(m_teacherAddress), m_options.port);
    }
}

void TeacherLink::TCPConnected()
{
    m_connectTimeout.stop();
    m_state = State::Connected;
    m_candidates.clear();
    const quint64 session = m_session;
    emit connectedToTeacher();
    if (session != m_session || !m_channel)
        return; // a handler ended the session
    // Our key first, under the initial key; everything after it goes under our key.
    m_channel->announceKey(NewSessionKey());
    SendCommand(Command::NAME, m_options.computerName);
}

void TeacherLink::onFailed(LineChannel::Error error, const QString &text)
{
    if (m_tls && m_state == State::Connecting) {
        const auto *socket = static_cast<const QSslSocket *>(m_channel->socket());
        // A refused connection says nothing about trust: a console that is starting or
        // ending answers so, and is tried again at the next answer.
        if (socket->error() == QAbstractSocket::ConnectionRefusedError) {
            endSession(u"The console at %1 refused the connection."_s.arg(m_teacherAddress));
            if (!m_candidates.isEmpty())
                QMetaObject::invokeMethod(this, &TeacherLink::tick, Qt::QueuedConnection);
            return;
        }
        attemptFailed(m_tls->failureText(socket));
        return;
    }
    // A line the agent cannot read leaves it out of step with the teacher: the session ends
    // as for a broken or closed connection, and the next tick searches again.
    if (error == LineChannel::Error::UndecodableLine)
        endSession(u"A line could not be decoded: the teacher announced an empty key."_s);
    else
        endSession(text);
}

void TeacherLink::dispatch(const QString &command, const QString &argument)
{
    if (command == Command::LOGIN)
        emit unlockRequested();
    else if (command == Command::LOGOUT)
        emit lockRequested();
    else if (command == Command::FWSTART)
        emit filteringRequested(true);
    else if (command == Command::FWSTOP)
        emit filteringRequested(false);
    else if (command == Command::SAFEWEB)
        emit safeWebRequested(argument);
    else if (command == Command::REBOOT)
        emit powerRequested(PowerAction::Restart);
    else if (command == Command::SHUTDOWN)
        emit powerRequested(PowerAction::ShutDown);
    else if (command == Command::SUSPEND)
        emit powerRequested(PowerAction::Hibernate);
    else if (command == Command::SCSTART)
        emit screenSharingRequested(true);
    else if (command == Command::SCSTOP)
        emit screenSharingRequested(false);
}

void TeacherLink::handlerFailed(const QString &error)
{
    endSession(error);
}

bool TeacherLink::SendCommand(QStringView command, QStringView argument)
{
    if (!m_channel || m_state != State::Connected)
        return false;
    return m_channel->sendCommand(command, argument);
}

bool TeacherLink::SendStream(QByteArrayView bytes)
{
    if (!m_channel || m_state != State::Connected)
        return false;
    return m_channel->writeRaw(bytes);
}

void TeacherLink::flush()
{
    if (m_channel && m_state == State::Connected)
        m_channel->flush();
}

qint64 TeacherLink::bytesToWrite() const
{
    return m_channel && m_state == State::Connected ? m_channel->bytesToWrite() : 0;
}

void TeacherLink::endSession(const QString &error)
{
    if (m_state == State::Searching && !m_channel)
        return;
    m_connectTimeout.stop();
    ++m_session;
    if (LineChannel *channel = std::exchange(m_channel, nullptr)) {
        channel->socket()->disconnect(this);
        channel->disconnect(this);
        channel->close();
        // Freed later: this may run inside a signal of the channel.
        channel->deleteLater();
    }
    m_state = State::Searching;
    m_teacherAddress.clear();
    emit disconnectedFromTeacher();
    if (!error.isEmpty())
        log(error);
}

void TeacherLink::attemptFailed(const QString &error)
{
    const QString address = m_teacherAddress;
    if (!m_tls || address.isEmpty()) {
        endSession(error);
        return;
    }
    m_skipUntil.insert(address, m_clock.elapsed() + m_options.skipFailedMs);
    endSession(u"The console at %1 is skipped for %2 s: %3"_s.arg(
        address, QString::number(m_options.skipFailedMs / 1000), error));
    // The next console that answered is tried now rather than at the next tick.
    if (!m_candidates.isEmpty())
        QMetaObject::invokeMethod(this, &TeacherLink::tick, Qt::QueuedConnection);
}

void TeacherLink::log(const QString &text)
{
    if (m_options.log)
        m_options.log(text);
}

} // namespace corvela
