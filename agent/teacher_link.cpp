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

// No small write waits for the acknowledgement of the one before (Nagle): the end of a screen
// update, or a command, goes out at once. Set once connected: set before, it is lost.
void SendAtOnceWhenConnected(QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::connected, socket,
                     [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
}
constexpr qint64 kDatagramBytes = 8192;
// Datagrams read in one turn of the event loop; the rest waits for the next turn.
constexpr int kDatagramsPerRound = 64;
// Classroom mode: consoles kept as candidates at most in each list, and handshakes under way
// at most (more answers than this are strangers).
constexpr qsizetype kMaxCandidates = 16;
constexpr qsizetype kMaxAttempts = 16;
// Classroom mode: one handshake started per this many ms at most.
constexpr qint64 kAttemptPaceMs = 50;
// Classroom mode: addresses whose last "@" is remembered, at most.
constexpr qsizetype kMaxHeard = 256;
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
    connect(&m_connectTimeout, &QTimer::timeout, this,
            [this] { endSession(u"Connect timed out."_s); });
    connect(m_udp, &QUdpSocket::readyRead, this, &TeacherLink::onDatagrams);
}

TeacherLink::~TeacherLink()
{
    m_stopped = true;
    m_timer.stop();
    if (m_channel) {
        m_channel->socket()->disconnect(this);
        m_channel->disconnect(this);
    }
    for (const Attempt &attempt : std::as_const(m_attempts)) {
        attempt.channel->socket()->disconnect(this);
        attempt.channel->disconnect(this);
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
    m_stopped = false;
    m_timer.start();
    return bound;
}

void TeacherLink::stop()
{
    m_stopped = true;
    m_timer.stop();
    if (m_state != State::Searching)
        endSession(QString());
}

void TeacherLink::tick()
{
    if (m_state == State::Connected) {
        SendCommand(Command::ECHO, {});
    } else if (m_tls) {
        // Whatever the candidates are, the real console answers requests only.
        broadcast();
        startAttempts();
    } else if (m_state == State::Connecting) {
        // an attempt is under way
    } else if (!m_teacherAddress.isEmpty()) {
        startSession();
    } else {
        broadcast();
    }
}

void TeacherLink::broadcast()
{
    const qint64 now = m_clock.elapsed();
    if (m_tls) {
        // Who was sending "@" just before this request did so unasked.
        const qint64 window = answerWindowMs();
        m_heardAt.removeIf(
            [now, window](const auto &entry) { return now - entry.value() > window; });
        m_heardBeforeRequest = QSet<QString>(m_heardAt.keyBegin(), m_heardAt.keyEnd());
        const auto expired = [now](const auto &entry) {
            return now >= entry.value();
        };
        m_skipUntil.removeIf(expired);
        m_ignoreUntil.removeIf(expired);
        m_retryAfter.removeIf(expired);
    }
    m_requestAt = now;
    QStringList addresses;
    const QList<QHostAddress> current =
        m_options.localAddresses ? m_options.localAddresses() : QList<QHostAddress>();
    for (const QHostAddress &address : current)
        addresses << address.toString();
    m_udp->writeDatagram(BuildDiscoveryRequest(addresses), m_options.broadcast, m_options.port);
}

qint64 TeacherLink::answerWindowMs() const
{
    return std::min(1000, m_options.tickMs / 2);
}

void TeacherLink::onDatagrams()
{
    m_datagramsPending = false;
    for (int read = 0; read < kDatagramsPerRound && m_udp->hasPendingDatagrams(); ++read) {
        const QNetworkDatagram datagram = m_udp->receiveDatagram(kDatagramBytes);
        if (!IsDiscoveryReply(datagram.data()))
            continue;
        bool isV4 = false;
        const QHostAddress sender(datagram.senderAddress().toIPv4Address(&isV4));
        if (!isV4)
            continue;
        if (m_tls) {
            if (m_state == State::Connected)
                continue;
            const QString address = sender.toString();
            const qint64 now = m_clock.elapsed();
            const bool solicited = m_requestAt >= 0 && now - m_requestAt <= answerWindowMs() &&
                                   !m_heardBeforeRequest.contains(address);
            if (m_heardAt.size() < kMaxHeard || m_heardAt.contains(address))
                m_heardAt.insert(address, now);
            addCandidate(address, solicited);
            continue;
        }
        if (m_state != State::Searching)
            continue;
        m_teacherAddress = sender.toString();
        log(u"Server IP: %1"_s.arg(m_teacherAddress));
        tick();
    }
    if (m_tls)
        startAttempts();
    // A flood of datagrams waits its turn behind the connection's own events.
    if (m_udp->hasPendingDatagrams() && !m_datagramsPending) {
        m_datagramsPending = true;
        QTimer::singleShot(0, this, &TeacherLink::onDatagrams);
    }
}

void TeacherLink::addCandidate(const QString &address, bool solicited)
{
    for (const Attempt &attempt : std::as_const(m_attempts))
        if (attempt.address == address)
            return;
    const qint64 now = m_clock.elapsed();
    const auto before = [now, &address](const QHash<QString, qint64> &until) {
        const auto found = until.constFind(address);
        return found != until.cend() && now < *found;
    };
    if (before(m_skipUntil) || before(m_retryAfter) || (!solicited && before(m_ignoreUntil)))
        return;
    if (m_answered.contains(address))
        return;
    if (solicited) {
        m_candidates.removeOne(address);
        if (m_answered.size() < kMaxCandidates)
            m_answered << address;
    } else if (!m_candidates.contains(address) && m_candidates.size() < kMaxCandidates) {
        m_candidates << address;
    }
}

void TeacherLink::startAttempts()
{
    if (!m_tls || m_stopped || m_state == State::Connected || m_attemptsPending)
        return;
    if (m_answered.isEmpty() && m_candidates.isEmpty())
        return;
    if (m_attempts.size() >= kMaxAttempts) {
        // An answer to our request takes the place of a handshake nobody asked for.
        const auto unasked =
            std::find_if(m_attempts.cbegin(), m_attempts.cend(),
                         [](const Attempt &attempt) { return !attempt.solicited; });
        if (m_answered.isEmpty() || unasked == m_attempts.cend())
            return; // an attempt's end calls again
        dropAttempt(unasked - m_attempts.cbegin());
    }
    const qint64 wait = m_attemptAt < 0 ? 0 : m_attemptAt + kAttemptPaceMs - m_clock.elapsed();
    if (wait > 0) {
        m_attemptsPending = true;
        QTimer::singleShot(wait, this, [this] {
            m_attemptsPending = false;
            startAttempts();
        });
        return;
    }
    const bool solicited = !m_answered.isEmpty();
    startAttempt(solicited ? m_answered.takeFirst() : m_candidates.takeFirst(), solicited);
    if (!m_answered.isEmpty() || !m_candidates.isEmpty())
        startAttempts(); // queues the next step
}

void TeacherLink::startAttempt(const QString &address, bool solicited)
{
    m_attemptAt = m_clock.elapsed();
    m_state = State::Connecting;
    auto *tls = new QSslSocket;
    SendAtOnceWhenConnected(tls);
    if (!m_options.bindAddress.isNull())
        tls->bind(m_options.bindAddress);
    // The channel takes the socket while it connects, so a refused or failed attempt comes
    // out of it like any other end of the connection.
    LineChannel *const channel = new LineChannel(tls, this);
    m_attempts.append({address, channel, solicited});
    m_tls->prepare(tls);
    connect(tls, &QSslSocket::encrypted, this, [this, channel, tls] {
        if (ClassroomTls::provedKey(tls))
            attemptSucceeded(channel);
        else
            attemptEnded(channel,
                         u"the handshake did not prove the classroom key (%1)"_s.arg(
                             tls->sessionCipher().name()),
                         false);
    });
    follow(channel, [this, channel] {
        attemptEnded(channel,
                     m_tls->failureText(static_cast<const QSslSocket *>(channel->socket())), false);
    });
    QTimer::singleShot(m_options.handshakeTimeoutMs, channel, [this, channel] {
        if (channel != m_channel)
            attemptEnded(channel,
                         u"no keyed handshake within %1 ms"_s.arg(m_options.handshakeTimeoutMs),
                         true);
    });
    log(u"Server IP: %1"_s.arg(address));
    tls->connectToHostEncrypted(address, m_options.port);
}

qsizetype TeacherLink::attemptOf(const LineChannel *channel) const
{
    for (qsizetype i = 0; i < m_attempts.size(); ++i)
        if (m_attempts[i].channel == channel)
            return i;
    return -1;
}

void TeacherLink::attemptSucceeded(LineChannel *channel)
{
    const qsizetype index = attemptOf(channel);
    if (index < 0)
        return;
    const auto found = m_attempts.cbegin() + index;
    const QString address = found->address;
    m_attempts.erase(found);
    while (!m_attempts.isEmpty())
        dropAttempt(0);
    m_answered.clear();
    m_candidates.clear();
    m_skipUntil.remove(address);
    m_ignoreUntil.remove(address);
    m_channel = channel;
    m_teacherAddress = address;
    TCPConnected();
}

void TeacherLink::attemptEnded(LineChannel *channel, const QString &error, bool timedOut)
{
    const qsizetype index = attemptOf(channel);
    if (index < 0)
        return;
    const auto found = m_attempts.cbegin() + index;
    const QString address = found->address;
    const qint64 now = m_clock.elapsed();
    const auto *socket = static_cast<const QSslSocket *>(channel->socket());
    const QAbstractSocket::SocketError socketError = socket->error();
    dropAttempt(found - m_attempts.cbegin());
    if (timedOut) {
        m_ignoreUntil.insert(address, now + m_options.skipFailedMs);
        log(u"The console at %1 gave no keyed handshake in time; it is tried again when it "
            "answers a request: %2"_s.arg(address, error));
    } else if (socketError == QAbstractSocket::ConnectionRefusedError ||
               (socketError == QAbstractSocket::RemoteHostClosedError &&
                ClassroomTls::peerIdentity(socket).isEmpty())) {
        // Nothing said about trust: a console that is starting, ending or full does this.
        m_retryAfter.insert(address, now + m_options.tickMs / 2);
        log(socketError == QAbstractSocket::ConnectionRefusedError
                ? u"The console at %1 refused the connection."_s.arg(address)
                : u"The console at %1 closed the connection before the handshake."_s.arg(address));
    } else {
        m_skipUntil.insert(address, now + m_options.skipFailedMs);
        log(u"The console at %1 is skipped for %2 s: %3"_s.arg(
            address, QString::number(m_options.skipFailedMs / 1000), error));
    }
    if (m_attempts.isEmpty() && m_state == State::Connecting)
        m_state = State::Searching;
    startAttempts();
}

void TeacherLink::dropAttempt(qsizetype index)
{
    LineChannel *const channel = m_attempts.takeAt(index).channel;
    channel->socket()->disconnect(this);
    channel->disconnect(this);
    channel->close();
    // Freed later: this may run inside a signal of the channel.
    channel->deleteLater();
}

void TeacherLink::follow(LineChannel *channel, std::function<void()> endedBefore)
{
    // The screens the console shows come as bodies, within a budget of their own.
    if (m_options.announceShow) {
        channel->setFrameMode(LineChannel::FrameMode::Delivered);
        channel->setFrameBudget(&m_showBudget);
        connect(channel, &LineChannel::showUpdateReceived, this,
                [this, channel](const QByteArray &body) {
                    if (channel == m_channel && m_state == State::Connected)
                        emit showUpdateReceived(body);
                });
    }
    connect(channel, &LineChannel::commandReceived, this,
            [this, channel](const QString &command, const QString &argument) {
                if (channel == m_channel)
                    dispatch(command, argument);
            });
    connect(channel, &LineChannel::failed, this,
            [this, channel, endedBefore = std::move(endedBefore)](LineChannel::Error error,
                                                                  const QString &text) {
                if (channel == m_channel)
                    onFailed(error, text);
                else if (endedBefore)
                    endedBefore();
            });
}

void TeacherLink::startSession()
{
    m_state = State::Connecting;
    ++m_session;
    auto *socket = new QTcpSocket;
    SendAtOnceWhenConnected(socket);
    if (!m_options.bindAddress.isNull())
        socket->bind(m_options.bindAddress);
    // The channel takes the socket while it connects, so a refused or failed attempt comes
    // out of it like any other end of the connection.
    LineChannel *const channel = new LineChannel(socket, this);
    m_channel = channel;
    connect(socket, &QTcpSocket::connected, this, [this, channel] {
        if (channel == m_channel)
            TCPConnected();
    });
    follow(channel, {});
    m_connectTimeout.start(m_options.connectTimeoutMs);
    socket->connectToHost(QHostAddress(m_teacherAddress), m_options.port);
}

void TeacherLink::TCPConnected()
{
    m_connectTimeout.stop();
    m_state = State::Connected;
    m_controlRefused = false;
    const quint64 session = m_session;
    emit connectedToTeacher();
    if (session != m_session || !m_channel)
        return; // a handler ended the session
    // Our key first, under the initial key; everything after it goes under our key.
    m_channel->announceKey(NewSessionKey());
    SendCommand(Command::NAME, m_options.computerName);
    if (m_options.announceLive)
        SendCommand(Command::LIVE, u"1");
    if (!m_options.headlessSession.isEmpty())
        SendCommand(Command::HEADLESS, m_options.headlessSession);
    if (m_options.announceShow)
        SendCommand(Command::SHOW, u"1");
}

void TeacherLink::onFailed(LineChannel::Error error, const QString &text)
{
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
    else if (command == Command::LVSTART)
        emit liveRequested(LiveRequest::Start, argument);
    else if (command == Command::LVNEXT)
        emit liveRequested(LiveRequest::Next, {});
    else if (command == Command::LVSTOP)
        emit liveRequested(LiveRequest::Stop, {});
    else if (command == Command::LVPTR || command == Command::LVBTN || command == Command::LVKEY ||
             command == Command::LVFREE)
        control(command, argument);
    else if (command == Command::SHSTART && m_options.announceShow)
        emit showRequested(true, argument);
    else if (command == Command::SHSTOP && m_options.announceShow)
        emit showRequested(false, {});
}

void TeacherLink::control(const QString &command, const QString &argument)
{
    if (!m_options.classroomKey.isEmpty()) {
        emit controlRequested(command, argument);
        return;
    }
    // Whoever sent it may be anyone on the network: the student's session is not theirs.
    if (!std::exchange(m_controlRefused, true))
        log(u"Input from %1 refused: control needs classroom mode."_s.arg(m_teacherAddress));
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
    while (!m_attempts.isEmpty())
        dropAttempt(0);
    if (m_state == State::Searching && !m_channel)
        return;
    m_connectTimeout.stop();
    ++m_session;
    const bool hadChannel = m_channel != nullptr;
    if (LineChannel *channel = std::exchange(m_channel, nullptr)) {
        channel->socket()->disconnect(this);
        channel->disconnect(this);
        channel->close();
        // Freed later: this may run inside a signal of the channel.
        channel->deleteLater();
    }
    m_state = State::Searching;
    m_teacherAddress.clear();
    if (hadChannel)
        emit disconnectedFromTeacher();
    if (!error.isEmpty())
        log(error);
}

void TeacherLink::log(const QString &text)
{
    if (m_options.log)
        m_options.log(text);
}

} // namespace corvela
