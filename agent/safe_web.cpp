/*
 * Handles the safe web command for the lock screen's panel. ShowSafeWeb opens, re-navigates or
 * closes the browser, and asks the loader for a browser only on the first non-empty address.
 * LoadBrowser loads the browser plugin, keeps it in the process, records that the web engine came
 * with it and builds the browser with translated texts. engineLoaded reports that record to the
 * program's end.
 */
#include "agent/safe_web.h"

#include "agent/safe_web_browser.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>
#include <QWidget>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace corvela {
namespace {

// Set by LoadBrowser and never reset, since the plugin is never unloaded.
bool g_engineLoaded = false;

} // namespace

SafeWeb::SafeWeb(QWidget *panel, BrowserLoader loader) : m_panel(panel), m_loader(std::move(loader))
{}

SafeWeb::~SafeWeb() = default;

void SafeWeb::ShowSafeWeb(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        // Closed: the page ends, scripts and all; the hidden browser keeps an empty one.
        m_panel->hide();
        m_current.clear();
        if (m_browser) {
            // The browser is kept for the next address; disabled, it takes no input while hidden.
            m_browser->setEnabled(false);
            m_browser->stop();
        }
        return;
    }
    // Created before the panel is shown: a browser that cannot be had leaves the lock as it is.
    if (!m_browser)
        m_browser = m_loader(m_panel);
    if (!m_browser)
        throw std::runtime_error("The safe web browser could not be created.");
    if (trimmed != m_current) {
        m_browser->navigate(trimmed);
        m_current = trimmed;
    }
    // Enabled each time, because closing disabled it.
    m_browser->setEnabled(true);
    m_panel->show();
}

bool SafeWeb::engineLoaded()
{
    return g_engineLoaded;
}

QString SafeWeb::pluginPath(const QString &programPath)
{
    // The plugin sits beside the program file: "/opt/x/corvela" gives
    // "/opt/x/corvela_safe_web.so".
    return QFileInfo(programPath).absolutePath() + u"/corvela_safe_web.so"_s;
}

std::unique_ptr<SafeWebBrowser> SafeWeb::LoadBrowser(const QString &path, QWidget *panel,
                                                     bool keepToTeacherHost)
{
    // Never unloaded: the web engine it brings stays for the rest of the run.
    QPluginLoader loader(path);
    loader.setLoadHints(QLibrary::PreventUnloadHint);
    auto *factory = qobject_cast<SafeWebBrowserFactory *>(loader.instance());
    // OR-ed so a later failed load cannot clear the flag; the library can be loaded even when no
    // factory comes out of it.
    g_engineLoaded = g_engineLoaded || loader.isLoaded();
    if (!factory) {
        throw std::runtime_error(
            u"The safe web browser could not be loaded: %1"_s.arg(loader.errorString())
                .toStdString());
    }
    SafeWebOptions options;
    options.keepToTeacherHost = keepToTeacherHost;
    // The plugin fills %1 with the refused address.
    options.refusedNavigationText = QCoreApplication::translate(
        "TFCorvela", "This page is outside the site your teacher opened: %1");
    options.rendererFailedText =
        QCoreApplication::translate("TFCorvela", "The page stopped working and cannot be shown.");
    options.backText = QCoreApplication::translate("TFCorvela", "Back");
    options.forwardText = QCoreApplication::translate("TFCorvela", "Forward");
    options.reloadText = QCoreApplication::translate("TFCorvela", "Reload");
    options.copyText = QCoreApplication::translate("TFCorvela", "Copy");
    options.authenticationCaption =
        QCoreApplication::translate("TFCorvela", "Authentication required");
    options.authenticationText =
        QCoreApplication::translate("TFCorvela", "%1 asks for a user name and a password.");
    options.userText = QCoreApplication::translate("TFCorvela", "User name:");
    options.passwordText = QCoreApplication::translate("TFCorvela", "Password:");
    return factory->createBrowser(panel, options);
}

} // namespace corvela
