#include "platform/system/files.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace corvela {

PathStatus LookAtPath(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return {PathStatus::Kind::Unreadable, QString::fromLocal8Bit(std::strerror(errno))};
    }
    return {S_ISREG(info.st_mode) ? PathStatus::Kind::File : PathStatus::Kind::Other, {}};
}

bool LinkFile(const QString &existing, const QString &newName)
{
    return ::link(QFile::encodeName(existing).constData(),
                  QFile::encodeName(newName).constData()) == 0;
}

} // namespace corvela
