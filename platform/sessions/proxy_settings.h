#pragma once
// The web proxies the user's session is configured to use.

#include <QMap>
#include <QString>
#include <memory>

namespace corvela {

class ProxySettings
{
public:
    virtual ~ProxySettings() = default;

    // The session's proxies as one list in the form "http=host:port;https=host:port" (one
    // entry per scheme that has its own proxy) or "host:port" (one proxy for everything);
    // empty for a direct connection or when nothing can be read.
    virtual QString proxyList() = 0;
};

// Proxies read elsewhere and handed over: the agent that runs under its own account gets the
// session's from the filter service, which has them read as the session's user.
class GivenProxySettings : public ProxySettings
{
public:
    explicit GivenProxySettings(QString list) : m_list(std::move(list)) {}
    QString proxyList() override { return m_list; }

private:
    QString m_list;
};

// The proxies of the session this process runs in, read from its desktop and environment.
std::unique_ptr<ProxySettings> CreateSessionProxySettings();

} // namespace corvela
