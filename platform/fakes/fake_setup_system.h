#pragma once
// Stand-ins for what the setup changes outside its own files, for tests of the setup: they
// record what was asked of them and can be told to fail.

#include "platform/install/desktop_entries.h"
#include "platform/install/firewall.h"
#include "platform/install/system_accounts.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"

#include <QList>
#include <QMap>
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

// Records the accounts and groups asked for: accounts as "name home", memberships as
// "account group". Creates them unless told to fail; an account comes with a group of its own
// name, and each new group gets the next id from firstGroupId on.
class FakeSystemAccounts : public SystemAccounts
{
public:
    bool ensureSystemAccount(const QString &name, const QString &home) override
    {
        ensured << name + u' ' + home;
        if (fail)
            return false;
        addGroup(name);
        return true;
    }
    bool ensureSystemGroup(const QString &name) override
    {
        ensuredGroups << name;
        if (failGroups)
            return false;
        addGroup(name);
        return true;
    }
    bool addToGroup(const QString &account, const QString &group) override
    {
        if (failGroups || !groups.contains(group))
            return false;
        memberships << account + u' ' + group;
        return true;
    }
    std::optional<quint32> groupId(const QString &name) const override
    {
        const auto found = groups.constFind(name);
        return found == groups.cend() ? std::nullopt : std::optional<quint32>(*found);
    }

    QStringList ensured;
    QStringList ensuredGroups;
    QStringList memberships;
    QMap<QString, quint32> groups;
    quint32 firstGroupId = 990;
    bool fail = false;
    bool failGroups = false;

private:
    void addGroup(const QString &name)
    {
        if (!groups.contains(name))
            groups.insert(name, firstGroupId + quint32(groups.size()));
    }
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
