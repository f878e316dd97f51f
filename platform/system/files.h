#pragma once
// What the programs ask of the file system beyond Qt's files: what a path is, with the
// system's own reason when it cannot be looked at, and a second name for a file.

#include <QString>

namespace corvela {

struct PathStatus
{
    enum class Kind {
        Absent,     // nothing of that name
        File,       // a regular file (a link to one counts as one)
        Other,      // a folder, a device, a socket, ...
        Unreadable, // cannot be looked at: error says why
    };
    Kind kind = Kind::Absent;
    QString error;
};

PathStatus LookAtPath(const QString &path);

// Gives the file at existing a second name, newName, without copying it (a hard link). False
// when the file system cannot (another file system, no links, newName taken).
bool LinkFile(const QString &existing, const QString &newName);

} // namespace corvela
