#pragma once
// The embeddable web browser of the safe web browser, as the agent sees it. The browser
// itself (Qt WebEngine) lives in a plugin that the agent loads on the first address the
// teacher sends, so that an agent that never shows a page never maps the web engine. This
// header is all the two sides share: it must not include anything of WebEngine.

#include <QString>
#include <QtPlugin>

#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace corvela {

// One browser view filling a panel of the lock screen.
class SafeWebBrowser
{
public:
    virtual ~SafeWebBrowser() = default;

    // Opens the address; throws std::runtime_error when it is not an address at all. A page
    // that fails to load is not an error here: the browser shows its own error page. Only
    // http and https addresses open; another one shows the refusal notice instead.
    virtual void navigate(const QString &address) = 0;
    // Ends the page: what is loading stops, and the page's scripts with it; the browser then
    // shows an empty page.
    virtual void stop() = 0;
    // A disabled browser takes no input.
    virtual void setEnabled(bool enabled) = 0;
};

struct SafeWebOptions
{
    // Only pages on the host of the address last navigated to, and its subdomains, load.
    bool keepToTeacherHost = false;
    // Texts shown in the panel, already translated by the agent (the plugin has no language
    // module of its own). %1 in the refusal is the refused address.
    QString refusedNavigationText;
    QString rendererFailedText;
    // The context menu's Back, Forward, Reload and Copy.
    QString backText;
    QString forwardText;
    QString reloadText;
    QString copyText;
    // The question a site or a proxy asks before its page: caption, text (%1: the host), the
    // two fields.
    QString authenticationCaption;
    QString authenticationText;
    QString userText;
    QString passwordText;
};

// What the plugin offers: a browser created inside the given panel, as its child.
class SafeWebBrowserFactory
{
public:
    virtual ~SafeWebBrowserFactory() = default;
    virtual std::unique_ptr<SafeWebBrowser> createBrowser(QWidget *panel,
                                                          const SafeWebOptions &options) = 0;
};

} // namespace corvela

#define CorvelaSafeWebBrowserFactory_iid "org.velmora.corvela.SafeWebBrowserFactory/1"
Q_DECLARE_INTERFACE(corvela::SafeWebBrowserFactory, CorvelaSafeWebBrowserFactory_iid)
