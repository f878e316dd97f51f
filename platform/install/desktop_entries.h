#pragma once
// What the desktop shows of an installation, as XDG desktop entries under the install root:
// the autostart entry that starts the installed program at every logon, the teacher's menu
// entry, and the "Uninstall Corvela" entry that starts the setup with administrator rights.

#include <QString>
#include <memory>

namespace corvela {

// The system-wide autostart entry /etc/xdg/autostart/corvela.desktop, for either side.
class Autostart
{
public:
    enum class Removal { Removed, Missing, Failed };
    virtual ~Autostart() = default;
    // Starts programPath (no arguments) at every graphical logon. False when not written.
    virtual bool write(const QString &programPath) = 0;
    virtual Removal remove() = 0;
    // The program the entry starts; empty when there is no entry.
    virtual QString program() const = 0;
};

// The teacher console's entry in the applications menu (there is no common desktop folder on
// Linux; desktops let a user put a menu entry on their own desktop).
class Shortcuts
{
public:
    virtual ~Shortcuts() = default;
    virtual bool createMenuEntry(const QString &programPath, const QString &iconPath) = 0;
    virtual bool removeMenuEntry() = 0;
};

struct UninstallEntryValues
{
    QString name;      // "Corvela"
    QString icon;      // icon file of the installed side
    QString version;   // package version
    QString command;   // the setup in the setup folder
    QString publisher; // the maker's web address
};

// The "Uninstall Corvela" menu entry: starts the setup from the setup folder through pkexec,
// with a polkit action that lets it show its window.
class UninstallEntry
{
public:
    virtual ~UninstallEntry() = default;
    // All values or none: a failed write leaves no entry behind.
    virtual bool write(const UninstallEntryValues &values) = 0;
    virtual bool remove(const QString &name) = 0;
};

std::unique_ptr<Autostart> CreateAutostart();
std::unique_ptr<Shortcuts> CreateShortcuts();
std::unique_ptr<UninstallEntry> CreateUninstallEntry();

} // namespace corvela
