#pragma once
// Desktop entries as freedesktop.org desktops read them: the autostart entry, the console's
// menu entry and the "Uninstall Corvela" entry with its polkit action.

#include "platform/install/desktop_entries.h"

namespace corvela {

class XdgAutostart : public Autostart
{
public:
    bool write(const QString &programPath) override;
    Removal remove() override;
    QString program() const override;
    static QString entryPath();
};

class XdgShortcuts : public Shortcuts
{
public:
    bool createMenuEntry(const QString &programPath, const QString &iconPath) override;
    bool removeMenuEntry() override;
    static QString entryPath();
};

class XdgUninstallEntry : public UninstallEntry
{
public:
    bool write(const UninstallEntryValues &values) override;
    bool remove(const QString &name) override;
    static QString entryPath();
    static QString policyPath();
};

} // namespace corvela
