#pragma once
// Stand-ins for what the setup changes outside its own files, for tests of the setup: they
// record what was asked of them and can be told to fail.

#include "platform/desktop_entries.h"
#include "platform/firewall.h"
#include "platform/power_control.h"
#include "platform/process_runner.h"
#include "platform/system_accounts.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

namespace corvela {

class FakeFirewall : public Firewall
{
public:
    void addOpening(const QString &name, quint16 port) override
    {
        calls << QStringLiteral("add %1 %2").arg(name).arg(port);
        removeOpenings(name);
        openings << qMakePair(name, port);
    }
    void removeOpenings(const QString &name) override
    {
        calls << QStringLiteral("remove %1").arg(name);
        openings.removeIf([&](const QPair<QString, quint16> &o) { return o.first == name; });
    }
    QStringList calls;
    QList<QPair<QString, quint16>> openings;
};

class FakeAutostart : public Autostart
{
public:
    bool write(const QString &programPath) override
    {
        if (failWrite)
            return false;
        entry = programPath;
        return true;
    }
    Removal remove() override
    {
        if (failRemove)
            return Removal::Failed;
        if (entry.isEmpty())
            return Removal::Missing;
        entry.clear();
        return Removal::Removed;
    }
    QString program() const override { return entry; }
    QString entry;
    bool failWrite = false;
    bool failRemove = false;
};

class FakeShortcuts : public Shortcuts
{
public:
    bool createMenuEntry(const QString &programPath, const QString &iconPath) override
    {
        menuEntry = programPath;
        icon = iconPath;
        return true;
    }
    bool removeMenuEntry() override
    {
        const bool had = !menuEntry.isEmpty();
        menuEntry.clear();
        return had;
    }
    QString menuEntry;
    QString icon;
};

class FakeUninstallEntry : public UninstallEntry
{
public:
    bool write(const UninstallEntryValues &v) override
    {
        if (failWrite)
            return false;
        values = v;
        present = true;
        return true;
    }
    bool remove(const QString &) override
    {
        const bool had = present;
        present = false;
        return had;
    }
    UninstallEntryValues values;
    bool present = false;
    bool failWrite = false;
};

// Records command lines; runs nothing. onRun, when set, sees each command as it is asked for
// (to look at what was done before it).
class FakeProcessRunner : public ProcessRunner
{
public:
    RunResult runProgram(const QString &commandLine, bool wait) override
    {
        commands << commandLine + (wait ? QString() : QStringLiteral(" &"));
        if (onRun)
            onRun(commands.last());
        return {true, wait ? 0 : -1};
    }
    QStringList commands;
    std::function<void(const QString &)> onRun;
};

// Records the accounts asked for, as "name home"; creates them unless told to fail.
class FakeSystemAccounts : public SystemAccounts
{
public:
    bool ensureSystemAccount(const QString &name, const QString &home) override
    {
        ensured << name + u' ' + home;
        return !fail;
    }
    QStringList ensured;
    bool fail = false;
};

// Records power requests in memory; acts on none.
class FakePowerControl : public PowerControl
{
public:
    bool request(PowerAction action, bool force) override
    {
        requests << PowerActionName(action) + (force ? QStringLiteral(" force") : QString());
        return true;
    }
    QStringList requests;
};

} // namespace corvela
