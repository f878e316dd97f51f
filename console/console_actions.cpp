/*
 * Turns the teacher's commands into ConsoleCore calls for the ticked computers, asking through
 * ConsolePrompts and telling the teacher what cannot be done. Lock, internet and safe-web commands
 * first pass HasChecked, then act on each ticked entry and save the list through SaveComputers.
 * Power commands go through confirmAndSend, and the screen-showing commands check the focused
 * computer before ShowToClass. The only state held here is the last safe-web address, offered
 * again next time.
 */
#include "console/console_actions.h"

#include "console/console_core.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"

namespace corvela {

ConsoleActions::ConsoleActions(ConsoleCore &core, ConsolePrompts &prompts, Shell &shell,
                               PowerControl &power)
    : m_core(core), m_prompts(prompts), m_shell(shell), m_power(power)
{}

bool ConsoleActions::HasChecked()
{
    // An empty list gives no message; it only stops the action.
    if (m_core.count() == 0)
        return false;
    if (!m_core.checkedComputers().isEmpty())
        return true;
    m_prompts.showError(tr("There is no selected computer"));
    return false;
}

bool ConsoleActions::ConfirmCancelSafeWeb()
{
    const QList<TComputer *> checked = m_core.checkedComputers();
    // The question is asked only when a ticked computer is in safe web; otherwise the action goes
    // on.
    const bool anyInSafeWeb = std::any_of(checked.begin(), checked.end(), [](const TComputer *c) {
        return !c->SafeWebURL.isEmpty();
    });
    return !anyInSafeWeb || m_prompts.askQuestion(tr("Do you want to cancel 'Safe web browser'?"));
}

void ConsoleActions::changeState(StateChange change)
{
    if (!HasChecked() || !ConfirmCancelSafeWeb())
        return;
    // Ticks are read as the loop reaches each computer.
    for (int i = 0; i < m_core.count(); ++i) {
        TComputer *computer = m_core.at(i);
        if (!computer->Checked)
            continue;
        // A computer in safe web is given an empty address first, the step the safe-web question
        // asked about, before its new state.
        if (!computer->SafeWebURL.isEmpty())
            m_core.StartSafeWeb(computer, QString());
        switch (change) {
        case StateChange::Unlock:
            m_core.SetUnlocked(computer, true);
            break;
        case StateChange::Lock:
            m_core.SetUnlocked(computer, false);
            break;
        case StateChange::DisableInternet:
            m_core.SetInternetDisabled(computer, true);
            break;
        case StateChange::EnableInternet:
            m_core.SetInternetDisabled(computer, false);
            break;
        }
    }
    // Saved once after the loop, not once per computer.
    m_core.SaveComputers(); // the action's changes are on disk when it returns
    // The lock is recorded (it holds once the student comes back in a session that has a
    // display), but the teacher hears that it does not hold now.
    if (change == StateChange::Lock)
        reportWaylandSessions(
            tr("These computers are in a Wayland session, where the screen cannot be locked: %1"));
}

void ConsoleActions::reportWaylandSessions(const QString &text)
{
    QStringList names;
    // The check goes over the ticked computers again after the action, so the teacher sees only
    // those still ticked that are online in a Wayland session.
    for (const TComputer *computer : m_core.checkedComputers())
        if (computer->online() && computer->WaylandSession)
            names << computer->Name;
    if (!names.isEmpty())
        m_prompts.showError(text.arg(names.join(u", ")));
}

void ConsoleActions::showMyScreen(bool inWindow)
{
    if (HasChecked())
        showToChecked(nullptr, inWindow);
}

void ConsoleActions::showStudentScreen(TComputer *focused, bool inWindow)
{
    // Each check on the focused computer runs before HasChecked, so its error message comes first.
    if (!focused) {
        m_prompts.showError(tr("Click the computer whose screen the class should see first."));
        return;
    }
    if (!focused->online()) {
        m_prompts.showError(tr("%1 is offline: its screen cannot be shown.").arg(focused->Name));
        return;
    }
    if (focused->WaylandSession) {
        m_prompts.showError(
            tr("%1 is in a Wayland session, where its screen cannot be shown.").arg(focused->Name));
        return;
    }
    // isLive decides here, after the online and Wayland checks.
    if (!m_core.isLive(focused)) {
        m_prompts.showError(
            tr("%1 does not stream its screen live, so the class cannot be shown it.")
                .arg(focused->Name));
        return;
    }
    if (HasChecked())
        showToChecked(focused, inWindow);
}

void ConsoleActions::showToChecked(TComputer *source, bool inWindow)
{
    const QList<TComputer *> checked = m_core.checkedComputers();
    // Offline ticked computers are passed on as well; they join when they connect.
    m_core.ShowToClass(checked, source,
                       inWindow ? ConsoleCore::ShowMode::Window
                                : ConsoleCore::ShowMode::FullScreen);
    // Those online that cannot take part are named (offline ones join when they connect).
    QStringList names;
    for (const TComputer *computer : checked)
        if (computer != source && computer->online() && !m_core.canShow(computer))
            names << computer->Name;
    if (!names.isEmpty())
        m_prompts.showError(tr("These computers cannot show a screen (an older version of the "
                               "program, or a Wayland session): %1")
                                .arg(names.join(u", ")));
}

void ConsoleActions::stopShowing()
{
    if (!m_core.isShowing()) {
        m_prompts.showError(tr("No screen is being shown."));
        return;
    }
    QList<TComputer *> all;
    for (int i = 0; i < m_core.count(); ++i)
        all << m_core.at(i);
    m_core.StopShowing(all);
}

bool ConsoleActions::remoteDesktop(TComputer *focused)
{
    // False with no message when nothing is focused or it is offline; true lets the caller go
    // ahead.
    if (!focused || !focused->online())
        return false;
    if (focused->WaylandSession) {
        m_prompts.showError(
            tr("%1 is in a Wayland session, where its screen cannot be shown.").arg(focused->Name));
        return false;
    }
    return true;
}

void ConsoleActions::unlock()
{
    changeState(StateChange::Unlock);
}
void ConsoleActions::lock()
{
    changeState(StateChange::Lock);
}
void ConsoleActions::disableInternet()
{
    changeState(StateChange::DisableInternet);
}
void ConsoleActions::enableInternet()
{
    changeState(StateChange::EnableInternet);
}

void ConsoleActions::safeWebBrowser()
{
    // Read before HasChecked; the address is only stored again after a URL is sent.
    const QString proposal = m_safeWebLastUrl;
    if (!HasChecked())
        return;
    const std::optional<QString> entered =
        m_prompts.askText(tr("Safe Web Browser"), tr("Enter URL:"), proposal);
    if (!entered || entered->trimmed().isEmpty())
        return;
    const QString address = entered->contains(u"://") ? *entered : QString(u"http://" + *entered);
    for (int i = 0; i < m_core.count(); ++i)
        if (m_core.at(i)->Checked)
            m_core.StartSafeWeb(m_core.at(i), address);
    m_core.SaveComputers();
    // Opened on the teacher's own computer through the shell.
    m_shell.openWithShell(address); // the teacher sees the same page
    m_safeWebLastUrl = address;
    reportWaylandSessions(
        tr("These computers are in a Wayland session, where no web page can be shown: %1"));
}

template<typename Send> void ConsoleActions::confirmAndSend(const QString &question, Send send)
{
    // One question covers all ticked computers; send runs once for each in list order, and the
    // list is not saved.
    if (!HasChecked() || !m_prompts.askQuestion(question))
        return;
    for (int i = 0; i < m_core.count(); ++i)
        if (m_core.at(i)->Checked)
            send(m_core.at(i));
}

void ConsoleActions::reboot()
{
    confirmAndSend(tr("Do you want to reboot selected computers?"),
                   [this](TComputer *c) { m_core.Reboot(c); });
}

void ConsoleActions::shutdown()
{
    confirmAndSend(tr("Do you want to shutdown selected computers?"),
                   [this](TComputer *c) { m_core.ShutDown(c); });
}

void ConsoleActions::wakeUp()
{
    confirmAndSend(tr("Do you want to wake up selected computers?"),
                   [this](TComputer *c) { m_core.SendWakeUp(c); });
}

void ConsoleActions::sleep()
{
    confirmAndSend(tr("Do you want to sleep selected computers?"),
                   [this](TComputer *c) { m_core.Sleep(c); });
}

void ConsoleActions::logoff()
{
    // Acts on the teacher's own session, so no ticked computer is needed.
    if (m_prompts.askQuestion(tr("Do you want to logoff and logon as a different user?")))
        m_power.LogOff(false);
}

void ConsoleActions::remove(TComputer *focused)
{
    // Only an offline entry can be removed; an online one is ignored without a message.
    if (!focused || focused->online())
        return;
    if (m_prompts.askQuestion(tr("Do you want to remove %1?").arg(focused->Name))) {
        m_core.RemoveComputer(focused);
        // focused is not used after RemoveComputer, so a pointer the removal destroys is not read
        // again.
        m_core.SaveComputers();
    }
}

void ConsoleActions::selectAll()
{
    // Each entry goes through setChecked, one call per entry.
    for (int i = 0; i < m_core.count(); ++i)
        m_core.setChecked(m_core.at(i), true);
}

void ConsoleActions::selectNone()
{
    for (int i = 0; i < m_core.count(); ++i)
        m_core.setChecked(m_core.at(i), false);
}

void ConsoleActions::invertSelection()
{
    // The new tick is read from the entry itself, so each entry flips on its own.
    for (int i = 0; i < m_core.count(); ++i)
        m_core.setChecked(m_core.at(i), !m_core.at(i)->Checked);
}

} // namespace corvela
