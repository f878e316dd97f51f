// The safe web browser's web engine: a QWebEngineView in the lock screen's panel, on a
// profile of its own that keeps nothing on disk, with everything that could lead out of the
// lock or onto the student's disk refused. Built as a plugin so that only an agent that has
// shown a page carries the engine.
//
// The agent's account can read what the agent's secrets are made of (the classroom key among
// them), so nothing local reaches the engine: only http and https pages load, in every frame;
// no drop is taken (another client on the display can offer one without any mouse); the
// profile hands out no local file and saves none; a page the teacher closed is thrown away
// with its scripts.

#include "agent/safe_web_browser.h"

#include <QAction>
#include <QAuthenticator>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

// Qt's own, exported but not in its public headers: what Qt::AA_ShareOpenGLContexts sets up when
// the application starts.
void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace corvela {
namespace {

// The engine hands its pictures to the view through OpenGL contexts that share with one global
// context, which Qt makes at start only in a program that asks for it (AA_ShareOpenGLContexts);
// without it the engine does not start. The agent does not ask: that would load the OpenGL
// driver into every agent, also those that never show a page. So the first browser makes it.
void ProvideSharedOpenGLContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto *context = new QOpenGLContext(QCoreApplication::instance()); // for the rest of the run
    context->create();
    qt_gl_set_global_share_context(context);
}

// True when host is allowedHost or one of its subdomains.
bool HostWithin(const QString &host, const QString &allowedHost)
{
    if (allowedHost.isEmpty())
        return false;
    return host.compare(allowedHost, Qt::CaseInsensitive) == 0 ||
           host.endsWith(u'.' + allowedHost, Qt::CaseInsensitive);
}

// The only schemes a page of the safe web browser is loaded from.
bool WebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme.compare(u"http"_s, Qt::CaseInsensitive) == 0 ||
           scheme.compare(u"https"_s, Qt::CaseInsensitive) == 0;
}

// The documents a frame gets from its own parent page, never from anywhere else: an empty
// frame and one written by the page (srcdoc).
bool FrameOwnDocument(const QUrl &url)
{
    return url.scheme() == u"about"_s && (url.path() == u"blank"_s || url.path() == u"srcdoc"_s);
}

// Refuses every drag over the view and over the widgets the engine puts inside it, whoever
// offers it: a client of the display can send the drag-and-drop messages to the lock window
// without any mouse, with a file of ours or a page of its own in them.
class DropRefusal : public QObject
{
public:
    explicit DropRefusal(QWidget *view) : QObject(view) { guard(view); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
        case QEvent::ChildPolished:
            if (QObject *child = static_cast<QChildEvent *>(event)->child();
                child && child->isWidgetType())
                guard(static_cast<QWidget *>(child));
            return false;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            static_cast<QDropEvent *>(event)->setDropAction(Qt::IgnoreAction);
            event->ignore();
            return true;
        case QEvent::DragLeave:
            return true;
        default:
            return false;
        }
    }

private:
    void guard(QWidget *widget)
    {
        widget->setAcceptDrops(false);
        widget->removeEventFilter(this); // once per widget, however often it is seen
        widget->installEventFilter(this);
        const QList<QWidget *> children =
            widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        for (QWidget *child : children)
            guard(child);
    }
};

// Nothing of this computer's files reaches a page, whatever asks for it: a navigation to them
// is refused by the page; this also covers what a page would embed.
class LocalRequestRefusal : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == u"file"_s || scheme == u"qrc"_s)
            info.block(true);
    }
};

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

    // Only web pages, in the page and in its frames; kept to the teacher's host, only its
    // pages in the page itself (a frame may show another site's, as the teacher's page wants).
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame)
            return WebScheme(url) || FrameOwnDocument(url);
        if (!WebScheme(url) ||
            (!m_allowedHost.isEmpty() && !HostWithin(url.host(), m_allowedHost))) {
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
        m_profile->setUrlRequestInterceptor(new LocalRequestRefusal(m_profile));
        QWebEngineSettings *settings = m_profile->settings();
        settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

        auto *layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_view = new QWebEngineView(panel);
        m_view->setObjectName(u"WebBrowser"_s);
        new DropRefusal(m_view);
        layout->addWidget(m_view);

        m_view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_view, &QWidget::customContextMenuRequested, this,
                &WebEngineBrowser::showContextMenu);

        // Notices over the top of the page; the page stays below them.
        m_notice = new QLabel(panel);
        m_notice->setObjectName(u"LSafeWebNotice"_s);
        m_notice->setWordWrap(true);
        m_notice->setMargin(8);
        m_notice->setStyleSheet(
            u"background: #fff3c4; color: #000; border-bottom: 1px solid #b09000;"_s);
        m_notice->hide();
        replacePage();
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
        m_reloadedAfterFailure = false;
        m_view->show();
        if (!WebScheme(url)) {
            // Not even the teacher opens anything but a web page here; the page before goes.
            replacePage();
            showNotice(m_options.refusedNavigationText.arg(url.toDisplayString()));
            return;
        }
        m_page->setAllowedHost(m_options.keepToTeacherHost ? url.host() : QString());
        m_notice->hide();
        m_view->load(url);
    }

    // The page goes, with its scripts and its renderer; the view shows an empty one.
    void stop() override
    {
        if (!m_view)
            return;
        m_page->triggerAction(QWebEnginePage::Stop);
        replacePage();
    }

    void setEnabled(bool enabled) override { m_view->setEnabled(enabled); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_panel && event->type() == QEvent::Resize)
            placeNotice();
        return false;
    }

private:
    // A new empty page in the view, in place of the one there (which is destroyed).
    void replacePage()
    {
        SafeWebPage *old = m_page;
        m_page = new SafeWebPage(m_profile, m_view);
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
        connect(m_page, &SafeWebPage::navigationRefused, this, [this](const QUrl &url) {
            showNotice(m_options.refusedNavigationText.arg(url.toDisplayString()));
        });
        connect(m_page, &SafeWebPage::navigationAllowed, m_notice, &QWidget::hide);
        m_view->setPage(m_page);
        delete old;
    }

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
        ProvideSharedOpenGLContext();
        return std::make_unique<WebEngineBrowser>(panel, options);
    }
};

} // namespace corvela

#include "safe_web_plugin.moc"
