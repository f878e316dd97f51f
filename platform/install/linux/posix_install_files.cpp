#include "platform/install/linux/posix_install_files.h"
#include "platform/install/install_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// An open file descriptor, closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Closes now and tells whether the last writes reached the file.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// A temporary file that is removed again unless it was renamed into place.
class TemporaryPath
{
public:
    explicit TemporaryPath(QByteArray path) : m_path(std::move(path)) {}
    ~TemporaryPath()
    {
        if (!m_kept)
            ::unlink(m_path.constData());
    }
    TemporaryPath(const TemporaryPath &) = delete;
    TemporaryPath &operator=(const TemporaryPath &) = delete;

    const char *get() const { return m_path.constData(); }
    void keep() { m_kept = true; }

private:
    QByteArray m_path;
    bool m_kept = false;
};

mode_t accessMode(int mode)
{
    return static_cast<mode_t>(mode & 07777);
}

bool isRoot()
{
    return ::geteuid() == 0;
}

QString reasonText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Puts "path: reason" into *error and returns false.
bool fail(QString *error, const QString &path, const QString &reason)
{
    if (error)
        *error = path + u": "_s + reason;
    return false;
}

bool failWithErrno(QString *error, const QString &path)
{
    return fail(error, path, reasonText(errno));
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Gives an open file or folder to root and the group (only when running as root) and the
// mode. Ownership comes first: changing the owner may clear set-id bits of the mode, and the
// mode may open the file to the group only once the group is the one meant.
bool giveModeAndOwner(int fd, int mode, gid_t group = 0)
{
    if (isRoot() && ::fchown(fd, 0, group) != 0)
        return false;
    return ::fchmod(fd, accessMode(mode)) == 0;
}

// A new temporary file beside target (mode 0600, whatever the umask), to be renamed over it.
// Its path goes into *pattern.
int createBeside(const QString &target, QByteArray *pattern)
{
    const QFileInfo targetInfo(target);
    *pattern = QFile::encodeName(targetInfo.path()) + "/." +
               QFile::encodeName(targetInfo.fileName()) + ".new-XXXXXX";
    return ::mkostemp(pattern->data(), O_CLOEXEC);
}

// Makes the rename of an entry of the folder durable; best effort.
void syncFolder(const QByteArray &folder)
{
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen())
        ::fsync(fd.get());
}

// Creates one folder that is missing and gives it the mode; an existing one is left as it is.
void createMissingFolder(const QByteArray &path, int mode)
{
    if (::mkdir(path.constData(), 0700) != 0)
        return;
    const Descriptor fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen() || !giveModeAndOwner(fd.get(), mode))
        qWarning("Cannot set the mode of the folder %s: %s", path.constData(),
                 std::strerror(errno));
}

} // namespace

bool PosixInstallFiles::copyWithMode(const QString &source, const QString &target, int mode,
                                     QString *error)
{
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray targetPath = QFile::encodeName(target);

    // Non-blocking, so that a named pipe in the source's place cannot hang the setup.
    const Descriptor in(::open(sourcePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.isOpen())
        return failWithErrno(error, source);
    struct stat status = {};
    if (::fstat(in.get(), &status) != 0)
        return failWithErrno(error, source);
    if (!S_ISREG(status.st_mode))
        return fail(error, source, u"not a regular file"_s);

    // The copy is written beside the target and renamed over it in one step: a running
    // program keeps its old file, and a failed copy leaves the old target as it was.
    QByteArray pattern;
    Descriptor out(createBeside(target, &pattern));
    if (!out.isOpen())
        return failWithErrno(error, target);
    TemporaryPath temporary(pattern);

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return failWithErrno(error, source);
        }
        if (!writeAll(out.get(), buffer.data(), static_cast<size_t>(count)))
            return failWithErrno(error, target);
    }
    if (::fsync(out.get()) != 0 || !giveModeAndOwner(out.get(), mode) || !out.close())
        return failWithErrno(error, target);
    if (::rename(temporary.get(), targetPath.constData()) != 0)
        return failWithErrno(error, target);
    temporary.keep();
    syncFolder(QFile::encodeName(QFileInfo(target).path()));
    return true;
}

bool PosixInstallFiles::writeWithGroup(const QString &path, const QByteArray &content, int mode,
                                       quint32 group, QString *error)
{
    QByteArray pattern;
    Descriptor out(createBeside(path, &pattern));
    if (!out.isOpen())
        return failWithErrno(error, path);
    TemporaryPath temporary(pattern);
    if (!writeAll(out.get(), content.constData(), static_cast<size_t>(content.size())) ||
        ::fsync(out.get()) != 0 || !giveModeAndOwner(out.get(), mode, static_cast<gid_t>(group)) ||
        !out.close())
        return failWithErrno(error, path);
    if (::rename(temporary.get(), QFile::encodeName(path).constData()) != 0)
        return failWithErrno(error, path);
    temporary.keep();
    syncFolder(QFile::encodeName(QFileInfo(path).path()));
    return true;
}

bool PosixInstallFiles::createWithMode(const QString &path, int mode, QString *error, quint32 group)
{
    const QByteArray name = QFile::encodeName(path);
    // The folder may be writable by every user: a link planted in the file's place must not
    // hand the mode (or root's ownership) to the file it points to, so it is replaced. A file
    // with a second name is replaced too: the mode would reach that other name as well.
    struct stat status = {};
    if (::lstat(name.constData(), &status) == 0) {
        const bool replace =
            S_ISLNK(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink > 1);
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
            return fail(error, path, u"not a regular file"_s);
        if (replace && ::unlink(name.constData()) != 0)
            return failWithErrno(error, path);
    } else if (errno != ENOENT) {
        return failWithErrno(error, path);
    }

    // O_NOFOLLOW keeps a link planted after the look above from being followed; O_NONBLOCK
    // keeps a named pipe planted there from blocking the open (its type is refused below).
    const Descriptor fd(
        ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.isOpen())
        return failWithErrno(error, path);
    if (::fstat(fd.get(), &status) != 0)
        return failWithErrno(error, path);
    if (!S_ISREG(status.st_mode) || status.st_nlink > 1)
        return fail(error, path, u"not a regular file"_s);
    if (!giveModeAndOwner(fd.get(), mode, static_cast<gid_t>(group)))
        return failWithErrno(error, path);
    return true;
}

bool PosixInstallFiles::forceFolder(const QString &folder, int mode, quint32 group)
{
    if (folder.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QByteArray path = QFile::encodeName(clean);

    // The missing parents get 0755 whatever the umask; existing ones stay as they are.
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        createMissingFolder(path.left(slash), 0755);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;

    // The folder's own mode is set on the folder itself, never through a link in its place.
    const Descriptor fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen())
        return false;
    if (!giveModeAndOwner(fd.get(), mode, static_cast<gid_t>(group)))
        qWarning("Cannot set the mode of the folder %s: %s", path.constData(),
                 std::strerror(errno));
    return true;
}

bool PosixInstallFiles::deleteFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) == 0 || errno == ENOENT)
        return true;
    return !exists(path);
}

bool PosixInstallFiles::removeFolder(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder);
    if (::rmdir(name.constData()) == 0 || errno == ENOENT)
        return true;
    return !exists(folder);
}

bool PosixInstallFiles::removeTree(const QString &folder)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return errno == ENOENT;
    // A link in the folder's place goes as a link.
    if (!S_ISDIR(status.st_mode))
        return deleteFile(folder);
    // QDir removes what it finds without following links into other folders.
    return QDir(folder).removeRecursively() || !exists(folder);
}

bool PosixInstallFiles::exists(const QString &path) const
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

std::unique_ptr<InstallFiles> CreateInstallFiles()
{
    return std::make_unique<PosixInstallFiles>();
}

} // namespace corvela
