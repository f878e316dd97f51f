#pragma once
// What the console's buttons and shortcuts do: the checks, confirmations and loops over the
// ticked computers. The window supplies the dialogs through ConsolePrompts, so the whole
// logic runs without a display in tests.

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace corvela {

class ConsoleCore;
class PowerControl;
class Shell;
struct TComputer;

class ConsolePrompts
{
public:
    virtual ~ConsolePrompts() = default;
    virtual void showError(const QString &text) = 0;
    // Yes/No with No preselected; true only for Yes.
    virtual bool askQuestion(const QString &text) = 0;
    // One-line input; nullopt on Cancel.
    virtual std::optional<QString> askText(const QString &caption, const QString &prompt,
                                           const QString &proposal) = 0;
};

class ConsoleActions
{
    Q_DECLARE_TR_FUNCTIONS(TFCorvelaTeacher)
public:
    ConsoleActions(ConsoleCore &core, ConsolePrompts &prompts, Shell &shell, PowerControl &power);

    // The address last shown in safe web, proposed the next time.
    const QString &SafeWebLastURL() const { return m_safeWebLastUrl; }
    void setSafeWebLastURL(const QString &address) { m_safeWebLastUrl = address; }

    bool HasChecked();
    bool ConfirmCancelSafeWeb();

    void unlock();
    void lock();
    void disableInternet();
    void enableInternet();
    void safeWebBrowser();
    void reboot();
    void shutdown();
    void wakeUp();
    void sleep();
    void logoff();
    // Whether the viewer may ask for the focused computer's screen; says why not when its
    // session has none to show (offline or none focused: nothing happens).
    bool remoteDesktop(TComputer *focused);
    // Shows a screen to the ticked computers, full screen or in a window: the teacher's own,
    // or the focused computer's (which must stream live). Says which ticked computers cannot
    // watch.
    void showMyScreen(bool inWindow);
    void showStudentScreen(TComputer *focused, bool inWindow);
    // Every computer stops watching.
    void stopShowing();
    void remove(TComputer *focused);
    void selectAll();
    void selectNone();
    void invertSelection();

private:
    enum class StateChange { Unlock, Lock, DisableInternet, EnableInternet };
    void changeState(StateChange change);
    template<typename Send> void confirmAndSend(const QString &question, Send send);
    // Tells the teacher which ticked computers are in a Wayland session, where what was asked
    // (text, with %1 for their names) cannot be done.
    void reportWaylandSessions(const QString &text);
    void showToChecked(TComputer *source, bool inWindow);

    ConsoleCore &m_core;
    ConsolePrompts &m_prompts;
    Shell &m_shell;
    PowerControl &m_power;
    QString m_safeWebLastUrl;
};

} // namespace corvela
