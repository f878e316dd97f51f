#include "platform/install/desktop_entries.h"

#include "platform/install/install_files.h"
#include "platform/install/linux/posix_install_files.h"
#include "platform/install/linux/xdg_desktop_entries.h"
#include "platform/system/install_layout.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

constexpr auto kEntryMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::ReadOther;

// A string value of a desktop entry: backslash, line breaks and tabs written as escapes.
QString escapeValue(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString unescapeValue(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        switch (text[++i].unicode()) {
        case u's':
            out += u' ';
            break;
        case u'n':
            out += u'\n';
            break;
        case u'r':
            out += u'\r';
            break;
        case u't':
            out += u'\t';
            break;
        default: // "\\" and anything unknown: the character itself
            out += text[i];
        }
    }
    return out;
}

// One argument of an Exec line, before the string escapes of the value: enclosed in double
// quotes when it holds a reserved character (with ", `, $ and \ escaped inside), and every
// '%' doubled, since a single one starts a field code.
QString quoteExecArgument(QStringView argument)
{
    constexpr QStringView kReserved = u" \t\n\"'\\><~|&;$*?#()`";
    bool quoted = argument.isEmpty();
    for (QChar c : argument)
        quoted = quoted || kReserved.contains(c);
    QString out;
    if (quoted)
        out += u'"';
    for (QChar c : argument) {
        if (c == u'%')
            out += u'%';
        else if (quoted && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        out += c;
    }
    if (quoted)
        out += u'"';
    return out;
}

// The first argument of an Exec value (string escapes already undone).
QString firstExecArgument(QStringView exec)
{
    QString argument;
    bool quoted = false;
    qsizetype i = 0;
    while (i < exec.size() && exec[i] == u' ')
        ++i;
    for (; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted && c == u'\\' && i + 1 < exec.size()) {
            argument += exec[++i];
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && c == u' ') {
            break;
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            argument += u'%';
            ++i;
        } else {
            argument += c;
        }
    }
    return argument;
}

// The value of a key of the [Desktop Entry] group, string escapes undone; empty when missing.
QString readEntryValue(const QString &path, QStringView key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntryGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inEntryGroup = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inEntryGroup || line.startsWith(u'#') || equals < 0)
            continue;
        if (QStringView(line).left(equals).trimmed() == key)
            return unescapeValue(QStringView(line).mid(equals + 1).trimmed());
    }
    return {};
}

// Writes the file in one step (a reader sees the old content or the new, never a part),
// readable by every user; the folder is created when missing.
bool writeFileAtomically(const QString &path, const QByteArray &content)
{
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo(folder).isDir() && !PosixInstallFiles().forceFolder(folder, 0755))
        return false;
    // QSaveFile writes through a link to its target: a link in the entry's place goes first.
    if (QFileInfo(path).isSymLink() && !PosixInstallFiles().deleteFile(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.setPermissions(kEntryMode) && file.commit();
}

// The entry's keys in the order given; a key without a value is left out.
QByteArray desktopEntry(const QList<std::pair<QString, QString>> &keys)
{
    QString text = u"[Desktop Entry]\n"_s;
    for (const auto &[key, value] : keys)
        if (!value.isEmpty())
            text += key + u'=' + value + u'\n';
    return text.toUtf8();
}

QString execLine(const QString &program)
{
    return escapeValue(quoteExecArgument(program));
}

} // namespace

// --- autostart ----------------------------------------------------------------------------

QString XdgAutostart::entryPath()
{
    return InstallPaths::AutostartFolder() + u"corvela.desktop"_s;
}

bool XdgAutostart::write(const QString &programPath)
{
    if (programPath.isEmpty())
        return false;
    return writeFileAtomically(entryPath(), desktopEntry({
                                                {u"Type"_s, u"Application"_s},
                                                {u"Name"_s, u"Corvela"_s},
                                                {u"Exec"_s, execLine(programPath)},
                                                {u"Terminal"_s, u"false"_s},
                                                {u"NoDisplay"_s, u"true"_s},
                                                {u"X-GNOME-Autostart-enabled"_s, u"true"_s},
                                            }));
}

Autostart::Removal XdgAutostart::remove()
{
    PosixInstallFiles files;
    if (!files.exists(entryPath()))
        return Removal::Missing;
    return files.deleteFile(entryPath()) ? Removal::Removed : Removal::Failed;
}

QString XdgAutostart::program() const
{
    return firstExecArgument(readEntryValue(entryPath(), u"Exec"));
}

// --- menu entry ---------------------------------------------------------------------------

QString XdgShortcuts::entryPath()
{
    return InstallPaths::ApplicationsFolder() + u"corvelateacher.desktop"_s;
}

bool XdgShortcuts::createMenuEntry(const QString &programPath, const QString &iconPath)
{
    if (programPath.isEmpty())
        return false;
    return writeFileAtomically(
        entryPath(),
        desktopEntry({
            {u"Type"_s, u"Application"_s},
            {u"Name"_s, u"Corvela - Teacher"_s},
            {u"Name[cs]"_s, u"Corvela - Učitel"_s},
            {u"Comment"_s, u"Lock, unlock and watch the computers of the classroom"_s},
            {u"Comment[cs]"_s, u"Zamykání, odemykání a sledování počítačů učebny"_s},
            {u"Exec"_s, execLine(programPath)},
            {u"Icon"_s,
             iconPath.isEmpty() ? QString() : escapeValue(QFileInfo(iconPath).absoluteFilePath())},
            {u"Terminal"_s, u"false"_s},
            {u"Categories"_s, u"Education;Network;"_s},
        }));
}

bool XdgShortcuts::removeMenuEntry()
{
    return PosixInstallFiles().deleteFile(entryPath());
}

// --- uninstall entry ----------------------------------------------------------------------

namespace {

QString escapeXml(const QString &text)
{
    return text.toHtmlEscaped(); // & < > " (and nothing else needs it in text and attributes)
}

// The polkit action that lets pkexec start the setup with its window.
QByteArray policyFile(const UninstallEntryValues &values)
{
    QString text = uR"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <vendor>%1</vendor>
  <vendor_url>%2</vendor_url>
  <action id="org.corvela.setup">
    <description>Run the Corvela setup</description>
    <description xml:lang="cs">Spustit instalační program Corvela</description>
    <message>Authentication is required to install or uninstall Corvela</message>
    <message xml:lang="cs">K instalaci nebo odinstalaci Corvela je nutné ověření</message>
    <defaults>
      <allow_any>auth_admin</allow_any>
      <allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin_keep</allow_active>
    </defaults>
    <annotate key="org.freedesktop.policykit.exec.path">%3</annotate>
    <annotate key="org.freedesktop.policykit.exec.allow_gui">true</annotate>
  </action>
</policyconfig>
)"_s;
    return text.arg(escapeXml(values.name), escapeXml(values.publisher), escapeXml(values.command))
        .toUtf8();
}

} // namespace

QString XdgUninstallEntry::entryPath()
{
    return InstallPaths::ApplicationsFolder() + u"corvela-uninstall.desktop"_s;
}

QString XdgUninstallEntry::policyPath()
{
    return InstallPaths::PolkitActionsFolder() + u"org.corvela.setup.policy"_s;
}

bool XdgUninstallEntry::write(const UninstallEntryValues &values)
{
    const QByteArray entry = desktopEntry({
        {u"Type"_s, u"Application"_s},
        {u"Name"_s, escapeValue(QString(u"Uninstall "_s + values.name))},
        {u"Name[cs]"_s, escapeValue(QString(u"Odinstalovat "_s + values.name))},
        {u"Icon"_s, escapeValue(values.icon)},
        {u"Exec"_s, escapeValue(QString(u"pkexec "_s + quoteExecArgument(values.command)))},
        {u"Terminal"_s, u"false"_s},
        {u"Categories"_s, u"System;Settings;"_s},
        {u"X-Corvela-Version"_s, escapeValue(values.version)},
        {u"X-Corvela-Publisher"_s, escapeValue(values.publisher)},
    });
    // The action first: an entry whose action is missing would start pkexec in vain.
    if (!values.command.isEmpty() && writeFileAtomically(policyPath(), policyFile(values)) &&
        writeFileAtomically(entryPath(), entry))
        return true;
    PosixInstallFiles files;
    files.deleteFile(entryPath());
    files.deleteFile(policyPath());
    return false;
}

bool XdgUninstallEntry::remove(const QString &name)
{
    Q_UNUSED(name); // one entry per computer: its files have fixed names
    PosixInstallFiles files;
    const bool existed = files.exists(entryPath());
    const bool entryGone = files.deleteFile(entryPath());
    const bool policyGone = files.deleteFile(policyPath());
    return existed && entryGone && policyGone;
}

std::unique_ptr<Autostart> CreateAutostart()
{
    return std::make_unique<XdgAutostart>();
}

std::unique_ptr<Shortcuts> CreateShortcuts()
{
    return std::make_unique<XdgShortcuts>();
}

std::unique_ptr<UninstallEntry> CreateUninstallEntry()
{
    return std::make_unique<XdgUninstallEntry>();
}

} // namespace corvela
