#pragma once
// Installed files on a POSIX file system: modes, owners and groups.

#include "platform/install/install_files.h"

namespace corvela {

// The real file system. Ownership goes to root only when the setup runs as root.
class PosixInstallFiles : public InstallFiles
{
public:
    bool copyWithMode(const QString &source, const QString &target, int mode,
                      QString *error) override;
    bool writeWithGroup(const QString &path, const QByteArray &content, int mode, quint32 group,
                        QString *error) override;
    bool createWithMode(const QString &path, int mode, QString *error, quint32 group = 0) override;
    bool forceFolder(const QString &folder, int mode, quint32 group = 0) override;
    bool deleteFile(const QString &path) override;
    bool removeFolder(const QString &folder) override;
    bool removeTree(const QString &folder) override;
    bool exists(const QString &path) const override;
};

} // namespace corvela
