#pragma once
// The safe web browser: one web page over the whole lock screen, driven by the teacher's
// SAFEWEB command.
//
//   closed  (panel hidden, browser disabled, no address)
//   open    (panel shown, browser enabled, the address)
//   hidden  (panel hidden by LOGIN or LOGOUT, browser and address kept)
//
// An address opens the panel and navigates only when it differs from the current one, so a
// console that repeats its state after a reconnection does not reload the page the student
// is reading. An empty address closes it, and ends the page. The browser is created on the
// first address, never before.

#include <QString>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace corvela {

class SafeWebBrowser;

class SafeWeb
{
public:
    // Creates the browser inside the panel; throws std::runtime_error when it cannot.
    using BrowserLoader = std::function<std::unique_ptr<SafeWebBrowser>(QWidget *panel)>;

    SafeWeb(QWidget *panel, BrowserLoader loader);
    ~SafeWeb();
    SafeWeb(const SafeWeb &) = delete;
    SafeWeb &operator=(const SafeWeb &) = delete;

    // The command's handler. Errors of the browser (it cannot be loaded, the address is not
    // one) leave as std::runtime_error; the state is then as before the command.
    void ShowSafeWeb(const QString &address);

    QString currentAddress() const { return m_current; }

    // The plugin that holds the web browser, in the program's folder.
    static QString pluginPath(const QString &programPath);
    // Loads the plugin at path and creates its browser in panel.
    static std::unique_ptr<SafeWebBrowser> LoadBrowser(const QString &path, QWidget *panel,
                                                       bool keepToTeacherHost);
    // True once the plugin, and the web engine with it, is in the process (for the rest of
    // the run: it is never unloaded). The engine's threads may then keep the process from
    // ending on its own after the agent has ended.
    static bool engineLoaded();

private:
    QWidget *m_panel;
    BrowserLoader m_loader;
    std::unique_ptr<SafeWebBrowser> m_browser;
    QString m_current;
};

} // namespace corvela
