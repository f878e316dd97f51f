#include "agent/service_client.h"

#include "platform/network/sockets.h"
#include "platform/sessions/proxy_settings.h"
#include "platform/system/service_manager.h"
#include "wire/line_channel.h"
#include "wire/line_cipher.h"
#include "wire/protocol.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTcpSocket>

#include <utility>

namespace corvela {

namespace {
constexpr int kHighestPort = 65535;
} // namespace

ServiceClient::ServiceClient(bool filterServiceEnabled, ProxySettings &proxySettings,
                             ServiceManager &serviceManager, QObject *parent)
    : QObject(parent), m_enabled(filterServiceEnabled), m_proxySettings(proxySettings),
      m_serviceManager(serviceManager), m_host(QStringLiteral("127.0.0.1")), m_port(kServicePort)
{
    m_inFlightDeadline.setSingleShot(true);
    connect(&m_inFlightDeadline, &QTimer::timeout, this, &ServiceClient::finishInFlight);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (m_link)
            sendLinkRequest();
        else
            sendWaiting();
    });
}

ServiceClient::~ServiceClient()
{
    // The channel goes with this object's children; nothing of it may call back here.
    if (m_inFlight) {
        m_inFlight->socket()->disconnect(this);
        m_inFlight->disconnect(this);
    }
}

void ServiceClient::setEndpoint(const QString &host, quint16 port)
{
    m_host = host;
    m_port = port;
}

bool ServiceClient::usePrivateLink(qintptr descriptor)
{
    if (m_link || !KeepInheritedLocalSocket(descriptor))
        return false;
    auto *link = new QLocalSocket(this);
    if (!link->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState,
                                   QIODevice::ReadWrite)) {
        delete link;
        return false;
    }
    m_link = link;
    m_enabled = true;
    connect(link, &QLocalSocket::readyRead, this, &ServiceClient::readLink);
    // What came with the start (the service writes before the agent runs).
    readLink();
    return true;
}

qulonglong ServiceClient::sendOnLink(QStringView command, QStringView argument)
{
    const qulonglong number = ++m_linkNumber;
    m_link->write(QByteArray::number(number) + ' ' + command.toLatin1() + ' ' +
                  argument.toLatin1() + '\n');
    m_link->flush();
    return number;
}

void ServiceClient::sendLinkRequest()
{
    if (!m_link || m_linkCommand.isEmpty())
        return;
    m_linkPending = sendOnLink(m_linkCommand, m_linkArgument);
    // Until the service answers this number, the request goes out again now and then.
    m_retry.start(m_timeoutMs);
}

void ServiceClient::reportLock(bool shown)
{
    if (m_link)
        sendOnLink(u"LOCK", shown ? u"1" : u"0");
}

void ServiceClient::readLink()
{
    if (!m_link)
        return;
    while (m_link->canReadLine()) {
        const QByteArray line = m_link->readLine(kMaxLinkLine + 2);
        if (line.endsWith('\n'))
            onLinkLine(line.chopped(1));
    }
    // Nothing the service sends is this long; what is cannot be a line of it.
    if (m_link->bytesAvailable() > kMaxLinkLine)
        m_link->readAll();
}

void ServiceClient::onLinkLine(const QByteArray &line)
{
    if (line.startsWith("OK ")) {
        bool ok = false;
        const qulonglong number = line.sliced(3).toULongLong(&ok);
        if (!ok || m_linkPending == 0 || number != m_linkPending)
            return;
        m_linkPending = 0;
        m_retry.stop();
        const QString command = std::exchange(m_linkCommand, {});
        emit requestFinished(command, true);
    } else if (line.startsWith("FORCED ")) {
        bool ok = false;
        const int times = line.sliced(7).toInt(&ok);
        if (ok && times >= 0) {
            m_forcedEnds = times;
            emit forcedEndsReported(times);
        }
    }
}

void ServiceClient::RequestFiltering(bool block)
{
    if (!m_enabled)
        return;
    if (m_link) {
        // Only the latest state counts; it goes out at once.
        m_linkCommand = (block ? Command::FWSTART : Command::FWSTOP).toString();
        m_linkArgument = block ? startArgument() : QString();
        sendLinkRequest();
        return;
    }
    // Whatever waited is out of date now, a request to be tried again included.
    m_retry.stop();
    m_waiting = block ? Waiting::Start : Waiting::Stop;
    sendWaiting();
}

void ServiceClient::sendWaiting()
{
    if (m_inFlight || m_waiting == Waiting::None)
        return;
    const bool start = m_waiting == Waiting::Start;
    m_waiting = Waiting::None;
    m_inFlightCommand = (start ? Command::FWSTART : Command::FWSTOP).toString();
    // The proxies as they are when the request goes out.
    m_inFlightArgument = start ? startArgument() : QString();
    m_inFlightSent = false;
    m_inFlightWritten = false;

    auto *socket = new QTcpSocket;
    m_inFlight = new LineChannel(socket, this); // owns the socket from here on
    connect(socket, &QTcpSocket::connected, this, &ServiceClient::onConnected);
    connect(socket, &QTcpSocket::bytesWritten, this, &ServiceClient::onBytesWritten);
    // Refused, broken, or closed by the service once it has carried the command out.
    connect(m_inFlight, &LineChannel::failed, this, [this](LineChannel::Error error) {
        if (error != LineChannel::Error::UndecodableLine)
            finishInFlight();
    });
    m_inFlightDeadline.start(m_timeoutMs);
    // May fail at once and end the request before it returns.
    socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
}

void ServiceClient::onConnected()
{
    if (!m_inFlight)
        return;
    m_inFlightSent = m_inFlight->announceKey(NewSessionKey()) &&
                     m_inFlight->sendCommand(m_inFlightCommand, m_inFlightArgument);
    if (!m_inFlightSent) {
        finishInFlight();
        return;
    }
    m_inFlight->flush();
    onBytesWritten();
}

void ServiceClient::onBytesWritten()
{
    if (m_inFlight && m_inFlightSent && m_inFlight->bytesToWrite() == 0)
        m_inFlightWritten = true;
}

void ServiceClient::finishInFlight()
{
    m_inFlightDeadline.stop();
    LineChannel *const done = std::exchange(m_inFlight, nullptr);
    if (!done)
        return;
    done->socket()->disconnect(this);
    done->disconnect(this);
    done->close();
    // Freed later: this may run inside a signal of the channel or its socket.
    done->deleteLater();
    // Delivered when every byte of it went out, as with a synchronous request; a service
    // that closes has also carried it out by then.
    const bool delivered = m_inFlightSent && m_inFlightWritten;
    emit requestFinished(m_inFlightCommand, delivered);
    if (!delivered && m_waiting == Waiting::None) {
        // Nothing newer: the same state again in a while.
        m_waiting = m_inFlightCommand == Command::FWSTART ? Waiting::Start : Waiting::Stop;
        m_retry.start(kRetryMs);
        return;
    }
    sendWaiting();
}

void ServiceClient::settleInFlight()
{
    const QDeadlineTimer deadline(m_timeoutMs);
    while (m_inFlight && !deadline.hasExpired()) {
        // The socket's own waits: they emit its signals, which move the request on, and
        // run no event loop.
        QTcpSocket *const socket = m_inFlight->socket();
        const int remaining = static_cast<int>(deadline.remainingTime());
        bool waited = false;
        if (socket->state() != QAbstractSocket::ConnectedState)
            waited = socket->waitForConnected(remaining);
        else if (socket->bytesToWrite() > 0)
            waited = socket->waitForBytesWritten(remaining);
        else
            waited = socket->waitForDisconnected(remaining); // the service's close
        if (!waited)
            break;
    }
    finishInFlight();
}

bool ServiceClient::SendToService(QStringView command, QStringView argument)
{
    if (!m_enabled)
        return true;
    if (m_link) {
        // The latest state: what waited for its answer is replaced; this one is waited for,
        // bounded, without an event loop.
        m_retry.stop();
        m_linkCommand.clear();
        m_linkPending = 0;
        const qulonglong number = sendOnLink(command, argument);
        const QDeadlineTimer deadline(m_timeoutMs);
        while (m_link->bytesToWrite() > 0 && !deadline.hasExpired())
            if (!m_link->waitForBytesWritten(int(deadline.remainingTime())))
                return false;
        m_linkCommand = command.toString();
        m_linkPending = number;
        while (m_linkPending == number && !deadline.hasExpired()) {
            if (!m_link->canReadLine() && !m_link->waitForReadyRead(int(deadline.remainingTime())))
                break;
            readLink();
        }
        const bool held = m_linkPending != number;
        m_linkPending = 0;
        m_linkCommand.clear();
        return held;
    }
    m_retry.stop();

    // This request is the latest state: it replaces what waits, and goes after what is
    // on its way, so that the service gets them in this order.
    m_waiting = Waiting::None;
    settleInFlight();

    // Synchronous on purpose, with a short bound: on loopback the connection is accepted
    // or refused at once, and the program's end needs the request to be out before the
    // process goes.
    const QDeadlineTimer deadline(m_timeoutMs);
    auto *socket = new QTcpSocket;
    LineChannel channel(socket); // owns the socket from here on
    socket->connectToHost(m_host, m_port, QIODevice::WriteOnly, QAbstractSocket::IPv4Protocol);
    if (!socket->waitForConnected(static_cast<int>(deadline.remainingTime())))
        return false;

    bool ok = channel.announceKey(NewSessionKey()) && channel.sendCommand(command, argument);
    while (ok && socket->bytesToWrite() > 0)
        ok = socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    // Closed whatever happened; a write that failed still counts as not delivered.
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    return ok;
}

bool ServiceClient::StartFiltering()
{
    return SendToService(Command::FWSTART, startArgument());
}

bool ServiceClient::StopFiltering()
{
    return SendToService(Command::FWSTOP, {});
}

QString ServiceClient::startArgument()
{
    // One look at the session's settings for both schemes. A port out of range is no
    // port: its low 16 bits would name some unrelated port.
    const QString list = m_proxySettings.proxyList();
    const auto port = [&list](QStringView scheme) {
        const int number = GetProxyPort(scheme, list);
        return QString::number(number >= 1 && number <= kHighestPort ? number : 0);
    };
    return port(u"http") + u';' + port(u"https");
}

int ServiceClient::GetProxyPort(QStringView scheme)
{
    return GetProxyPort(scheme, m_proxySettings.proxyList());
}

int ServiceClient::GetProxyPort(QStringView scheme, const QString &proxyList)
{
    if (proxyList.isEmpty())
        return 0;
    const QString key = scheme.toString().toLower() + u'=';
    QString list = proxyList;
    const qsizetype at = list.indexOf(key);
    if (at >= 0)
        list.remove(0, at + key.size());

    qsizetype end = list.indexOf(u';');
    if (end < 0)
        end = list.indexOf(u' ');
    if (end < 0)
        end = list.size();
    qsizetype colon = list.indexOf(u':');
    if (colon < 0 || colon > end)
        colon = end;
    // The text after the colon up to the end of the entry; anything but a number is 0.
    const qsizetype length = end - colon - 1;
    if (length <= 0)
        return 0;
    bool ok = false;
    const int port = QStringView(list).mid(colon + 1, length).toInt(&ok);
    return ok ? port : 0;
}

bool ServiceClient::IsServiceRunning(const QString &name)
{
    return m_serviceManager.isRunning(name);
}

} // namespace corvela
