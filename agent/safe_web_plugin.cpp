// The safe web browser's web engine: a QWebEngineView in the lock screen's panel, on a
// profile of its own that keeps nothing on disk, with everything that could lead out of the
// lock or onto the student's disk refused. Built as a plugin so that only an agent that has
// shown a page carries the engine.

#include "agent/safe_web_browser.h"

#include <QAction>
#include <QAuthenticator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace corvela {
namespace {

// True when host is allowedHost or one of its subdomains.
bool HostWithin(const QString &host, const QString &allowedHost)
{
    if (allowedHost.isEmpty())
        return false;
    return host.compare(allowedHost, Qt::CaseInsensitive) == 0 ||
           host.endsWith(u'.' + allowedHost, Qt::CaseInsensitive);
}

class SafeWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    SafeWebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}

    // Empty: any host may load.
    void setAllowedHost(const QString &host) { m_allowedHost = host; }

signals:
    void navigationRefused(const QUrl &url);
    void navigationAllowed();

protected:
    // A link or script that wants a new window or tab opens in this page.
    QWebEnginePage *createWindow(WebWindowType) override { return this; }

    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        return {};
    }

    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame)
            return true;
        if (!m_allowedHost.isEmpty() && url.scheme() != u"about"_s &&
            !HostWithin(url.host(), m_allowedHost)) {
            emit navigationRefused(url);
            return false;
        }
        emit navigationAllowed();
        return true;
    }

private:
    QString m_allowedHost;
};

class WebEngineBrowser : public QObject, public SafeWebBrowser
{
    Q_OBJECT
public:
    WebEngineBrowser(QWidget *panel, const SafeWebOptions &options)
        : m_options(options), m_panel(panel)
    {
        // Named nothing: off the record, so one student's pages, cookies and cache are gone
        // when the agent ends and never reach the disk.
        m_profile = new QWebEngineProfile(this);
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        connect(m_profile, &QWebEngineProfile::downloadRequested, this,
                [](QWebEngineDownloadRequest *download) { download->cancel(); });
        QWebEngineSettings *settings = m_profile->settings();
        settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);

        auto *layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_view = new QWebEngineView(panel);
        m_view->setObjectName(u"WebBrowser"_s);
        layout->addWidget(m_view);
        m_page = new SafeWebPage(m_profile, m_view);
        m_view->setPage(m_page);

        m_view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_view, &QWidget::customContextMenuRequested, this,
                &WebEngineBrowser::showContextMenu);
        connect(m_page, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        connect(m_page, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                    m_page->setFeaturePermission(origin, feature,
                                                 QWebEnginePage::PermissionDeniedByUser);
                });
        connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
                &WebEngineBrowser::rendererTerminated);
        // A site or a proxy that asks for a user name and a password asks in a dialog of the
        // lock (modal, so the lock keeps it in front and usable); without an answer the engine
        // would cancel at once and show an error instead of the page.
        connect(m_page, &QWebEnginePage::authenticationRequired, this,
                [this](const QUrl &url, QAuthenticator *authenticator) {
                    askCredentials(url.host(), authenticator);
                });
        connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this,
                [this](const QUrl &, QAuthenticator *authenticator, const QString &proxyHost) {
                    askCredentials(proxyHost, authenticator);
                });

        // Notices over the top of the page; the page stays below them.
        m_notice = new QLabel(panel);
        m_notice->setObjectName(u"LSafeWebNotice"_s);
        m_notice->setWordWrap(true);
        m_notice->setMargin(8);
        m_notice->setStyleSheet(
            u"background: #fff3c4; color: #000; border-bottom: 1px solid #b09000;"_s);
        m_notice->hide();
        connect(m_page, &SafeWebPage::navigationRefused, this, [this](const QUrl &url) {
            showNotice(m_options.refusedNavigationText.arg(url.toDisplayString()));
        });
        connect(m_page, &SafeWebPage::navigationAllowed, m_notice, &QWidget::hide);
        panel->installEventFilter(this);
        connect(panel, &QObject::destroyed, this, [this] {
            m_panel = nullptr;
            m_view = nullptr;
            m_page = nullptr;
            m_notice = nullptr;
        });
    }

    ~WebEngineBrowser() override
    {
        // The page goes before its profile, as the engine wants; the panel may have taken
        // the view with it already when the lock screen went first.
        if (m_panel) {
            m_panel->removeEventFilter(this);
            m_panel->disconnect(this);
        }
        delete m_view;
        delete m_notice;
    }

    void navigate(const QString &address) override
    {
        const QUrl url = QUrl::fromUserInput(address);
        if (!url.isValid())
            throw std::runtime_error(u"Not a web address: %1"_s.arg(address).toStdString());
        m_page->setAllowedHost(m_options.keepToTeacherHost ? url.host() : QString());
        m_reloadedAfterFailure = false;
        m_notice->hide();
        m_view->show();
        m_view->load(url);
    }

    void stop() override { m_page->triggerAction(QWebEnginePage::Stop); }

    void setEnabled(bool enabled) override { m_view->setEnabled(enabled); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_panel && event->type() == QEvent::Resize)
            placeNotice();
        return false;
    }

private:
    void showNotice(const QString &text)
    {
        m_notice->setText(text);
        placeNotice();
        m_notice->show();
        m_notice->raise();
    }

    void placeNotice()
    {
        if (!m_panel || !m_notice)
            return;
        m_notice->setFixedWidth(m_panel->width());
        m_notice->adjustSize();
        m_notice->move(0, 0);
    }

    void showContextMenu(const QPoint &position)
    {
        // Only moving about the page and copying: nothing that opens, saves or inspects.
        auto *menu = new QMenu(m_view);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const std::pair<QWebEnginePage::WebAction, QString> actions[] = {
            {QWebEnginePage::Back, m_options.backText},
            {QWebEnginePage::Forward, m_options.forwardText},
            {QWebEnginePage::Reload, m_options.reloadText},
            {QWebEnginePage::Copy, m_options.copyText}};
        for (const auto &[action, text] : actions) {
            QAction *item = m_page->action(action);
            if (!text.isEmpty())
                item->setText(text);
            menu->addAction(item);
        }
        menu->popup(m_view->mapToGlobal(position));
    }

    void askCredentials(const QString &host, QAuthenticator *authenticator)
    {
        QDialog dialog(m_view);
        dialog.setWindowTitle(m_options.authenticationCaption);
        auto *form = new QFormLayout(&dialog);
        auto *text = new QLabel(m_options.authenticationText.arg(host), &dialog);
        text->setWordWrap(true);
        form->addRow(text);
        auto *user = new QLineEdit(&dialog);
        user->setObjectName(u"EUser"_s);
        auto *password = new QLineEdit(&dialog);
        password->setObjectName(u"EPassword"_s);
        password->setEchoMode(QLineEdit::Password);
        form->addRow(m_options.userText, user);
        form->addRow(m_options.passwordText, password);
        auto *buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        form->addRow(buttons);
        if (dialog.exec() == QDialog::Accepted) {
            authenticator->setUser(user->text());
            authenticator->setPassword(password->text());
        } else {
            *authenticator = QAuthenticator(); // cancelled: the engine shows its error page
        }
    }

    void rendererTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int)
    {
        if (status == QWebEnginePage::NormalTerminationStatus)
            return;
        // Once per address the teacher sent: a page that kills its renderer every time
        // must not keep the machine busy.
        if (!m_reloadedAfterFailure) {
            m_reloadedAfterFailure = true;
            m_page->triggerAction(QWebEnginePage::Reload);
            return;
        }
        m_view->hide();
        showNotice(m_options.rendererFailedText);
    }

    SafeWebOptions m_options;
    QWidget *m_panel;
    QWebEngineProfile *m_profile = nullptr;
    // Owned by the panel (the page by the view); forgotten if the panel goes first.
    QWebEngineView *m_view = nullptr;
    SafeWebPage *m_page = nullptr;
    QLabel *m_notice = nullptr;
    bool m_reloadedAfterFailure = false;
};

} // namespace

class SafeWebPlugin : public QObject, public SafeWebBrowserFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CorvelaSafeWebBrowserFactory_iid)
    Q_INTERFACES(corvela::SafeWebBrowserFactory)
public:
    std::unique_ptr<SafeWebBrowser> createBrowser(QWidget *panel,
                                                  const SafeWebOptions &options) override
    {
        return std::make_unique<WebEngineBrowser>(panel, options);
    }
};

} // namespace corvela

#include "safe_web_plugin.moc"
