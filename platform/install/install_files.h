#pragma once
// Files and folders of an installation: copied, created and removed by the setup, owned by
// the administrator (root) with the access modes the setup gives them.

#include <QByteArray>
#include <QString>
#include <memory>

namespace corvela {

class InstallFiles
{
public:
    virtual ~InstallFiles() = default;

    // Copies source to target, replacing an existing target in one step (a running program
    // keeps its old file), then gives the target to root with mode. False with the reason in
    // error when the copy is not in place.
    virtual bool copyWithMode(const QString &source, const QString &target, int mode,
                              QString *error) = 0;
    // Writes content to path in one step: a temporary file beside it, open to nobody else
    // while it is written, is given to root and the group (only when running as root) and
    // then the mode, and renamed over path. Whatever is in path's place, a link included, is
    // replaced, never followed. False with the reason in error when the file is not in place;
    // what was there stays then.
    virtual bool writeWithGroup(const QString &path, const QByteArray &content, int mode,
                                quint32 group, QString *error) = 0;
    // Creates an empty file when there is none (an existing one counts as created, content
    // kept), then gives it to root and the group (when running as root) and the mode. Never
    // follows a symbolic link: one in its place is replaced by an empty file. A folder or
    // another non-file in its place fails.
    virtual bool createWithMode(const QString &path, int mode, QString *error,
                                quint32 group = 0) = 0;
    // Creates the folder and its missing parents (0755); the folder itself goes to root and
    // the group (when running as root) with the mode, whatever the umask. True when it exists
    // as a folder afterwards (a link in its place does not count, and its target keeps its
    // mode).
    virtual bool forceFolder(const QString &folder, int mode, quint32 group = 0) = 0;
    // Deletes a file (a link itself, never what it points to); true when it is gone.
    virtual bool deleteFile(const QString &path) = 0;
    // Removes a folder only when it is empty; true when it is gone.
    virtual bool removeFolder(const QString &folder) = 0;
    // Removes a folder with everything in it, links as links (never what they point to);
    // true when it is gone.
    virtual bool removeTree(const QString &folder) = 0;
    virtual bool exists(const QString &path) const = 0;
};

std::unique_ptr<InstallFiles> CreateInstallFiles();

} // namespace corvela
