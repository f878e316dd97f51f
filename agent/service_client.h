#pragma once
// The agent's side of internet blocking: one short request to the filter service on this
// computer per change, over 127.0.0.1:55000, or over the private link the service handed to
// the agent it runs.
//
// Requests from the window thread go out asynchronously, one at a time: while one is on its
// way, a newer one takes the place of the one waiting (only the latest state counts), and
// goes out when the one on its way has ended. A request has ended when the service closes
// the connection, which it does once it has carried out the command (or, with a service
// that keeps it open, when the time for a request is up). One that did not reach the service
// is tried again after kRetryMs while nothing newer waits.
//
// Over the private link each request carries a number and holds once the service answers
// "OK <number>"; until then it is sent again every time a request may take. The service also
// says there how often the lock of this session was closed by force ("FORCED <times>"), and
// hears from the agent whether its lock is on the screen ("LOCK 1" or "LOCK 0").

#include <QObject>
#include <QString>
#include <QStringView>
#include <QTimer>

QT_BEGIN_NAMESPACE
class QLocalSocket;
QT_END_NAMESPACE

namespace corvela {

class LineChannel;
class ProxySettings;
class ServiceManager;

class ServiceClient : public QObject
{
    Q_OBJECT
public:
    // Name of the filter service as the service manager knows it.
    static constexpr QStringView kServiceName = u"Corvela";
    // Longest time for one request; the service is on this computer, so it is there at
    // once or not at all, and the bound only matters for a service that hangs.
    static constexpr int kDefaultTimeoutMs = 1000;
    // A request that did not reach the service is tried again after this time.
    static constexpr int kRetryMs = 1000;
    static constexpr int kMaxLinkLine = 256;

    // filterServiceEnabled false makes every request a no-op that counts as done (an
    // administrator's agent while the service is not running).
    ServiceClient(bool filterServiceEnabled, ProxySettings &proxySettings,
                  ServiceManager &serviceManager, QObject *parent = nullptr);
    ~ServiceClient() override;

    // Where the service listens and how long a request may take; tests point it elsewhere.
    void setEndpoint(const QString &host, quint16 port);
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    // Sends every request over the private link of this descriptor (a local stream socket the
    // service handed over) from now on. False when it is none; the TCP port stays then.
    bool usePrivateLink(qintptr descriptor);
    bool hasPrivateLink() const { return m_link != nullptr; }
    // What the service last said of the lock closed by force (0 before it said anything).
    int forcedEnds() const { return m_forcedEnds; }
    // Tells the service whether the teacher's lock is on the screen (private link only).
    void reportLock(bool shown);

    // Asks for blocking on (FWSTART with the proxy ports) or off (FWSTOP) without waiting:
    // the request goes out from the event loop, after the one on its way, merged with any
    // later ones. requestFinished() tells how it went. Nothing happens (and nothing is
    // reported) when the filter service is not enabled.
    void RequestFiltering(bool block);

    // One exchange, synchronously and bounded, for the end of the program: what is waiting
    // is dropped (this request is the latest state), the one on its way is given the time
    // for a request to end, then: connect, XHKEY with a fresh key (encoded with the initial
    // key), the command line with that key, close. True when delivered, or when skipped
    // because the filter service is not enabled; false on any failure. Nothing is read back.
    bool SendToService(QStringView command, QStringView argument);

    // The same exchange with FWSTART and the http and https proxy ports ("8080;8443",
    // "0;0" without a proxy), and with FWSTOP and an empty argument.
    bool StartFiltering();
    bool StopFiltering();

    // The proxy port the session uses for a scheme ("http", "https"), 0 when none.
    int GetProxyPort(QStringView scheme);
    // The same from a proxy list ("http=h:8080;https=h:8443" or "h:3128").
    static int GetProxyPort(QStringView scheme, const QString &proxyList);

    // True when the service of that name runs now.
    bool IsServiceRunning(const QString &name);

    bool filterServiceEnabled() const { return m_enabled; }
    // Whether a request is on its way.
    bool isBusy() const { return m_inFlight != nullptr || m_linkPending != 0; }

signals:
    // An asynchronous request has ended: delivered, or not (the service could not be
    // reached, or the connection broke before the request was out).
    void requestFinished(const QString &command, bool delivered);
    // The service said how often the lock of this session was closed by force.
    void forcedEndsReported(int times);

private:
    enum class Waiting { None, Start, Stop };

    // The FWSTART argument for the session's proxies, read now: each port 1 to 65535, else 0.
    QString startArgument();
    void sendWaiting();
    void onConnected();
    void onBytesWritten();
    void finishInFlight();
    // Waits, without an event loop, until the request on its way has ended or the time
    // for a request is up; then it has ended either way.
    void settleInFlight();
    // The private link: one numbered line out, the service's lines in.
    qulonglong sendOnLink(QStringView command, QStringView argument);
    void sendLinkRequest();
    void readLink();
    void onLinkLine(const QByteArray &line);

    bool m_enabled;
    ProxySettings &m_proxySettings;
    ServiceManager &m_serviceManager;
    QString m_host;
    quint16 m_port;
    int m_timeoutMs = kDefaultTimeoutMs;

    Waiting m_waiting = Waiting::None;
    // The request on its way: its channel (a child of this object), its command and
    // whether all its bytes went out.
    LineChannel *m_inFlight = nullptr;
    QString m_inFlightCommand;
    QString m_inFlightArgument;
    bool m_inFlightSent = false;
    bool m_inFlightWritten = false;
    QTimer m_inFlightDeadline;
    QTimer m_retry;

    QLocalSocket *m_link = nullptr;
    qulonglong m_linkNumber = 0;
    // The latest filter request on the link, until the service answered its number.
    QString m_linkCommand;
    QString m_linkArgument;
    qulonglong m_linkPending = 0; // 0: none waits for its answer
    int m_forcedEnds = 0;
};

} // namespace corvela
