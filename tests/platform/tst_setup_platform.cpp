// What the setup changes on the computer, on real files and real processes under a scratch
// install root: installed files and their modes, the desktop entries, the firewall openings
// (through stand-ins for ufw and firewall-cmd that keep their state under the root).

#include "platform/install/desktop_entries.h"
#include "platform/install/firewall.h"
#include "platform/install/install_files.h"
#include "platform/install/linux/posix_install_files.h"
#include "platform/install/linux/system_firewall.h"
#include "platform/install/linux/useradd_system_accounts.h"
#include "platform/install/linux/xdg_desktop_entries.h"
#include "platform/install/system_accounts.h"
#include "platform/sessions/accounts.h"
#include "platform/system/install_layout.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// The umask of the process for one test, restored afterwards.
class UmaskScope
{
public:
    // Saves the mask that was in force, as ::umask returns it, so the destructor can put it back.
    // The mask belongs to the whole process, so a test that sets one and does not restore it
    // changes the modes of every later test.
    explicit UmaskScope(int mask) : m_previous(::umask(static_cast<mode_t>(mask))) {}
    ~UmaskScope() { ::umask(m_previous); }
    // Copying is deleted so that only one object restores the saved mask; with two copies each
    // would restore it on destruction, and the later one would undo any mask set in between.
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t m_previous;
};

// Uses lstat, so a symbolic link is described itself and not the file it points to. On failure the
// mode is set to 0, so modeOf gives 0 and isRegularFile gives false for a missing path.
struct stat statusOf(const QString &path)
{
    // Zero-initialised so that every field starts at zero, not only the mode that a failure
    // resets.
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

// Keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits. A
// regular file at 0644 therefore gives 0644 here, not 0100644.
int modeOf(const QString &path)
{
    return static_cast<int>(statusOf(path).st_mode & 07777);
}

// Because statusOf does not follow links, a link to a regular file does not count here. The tests
// use this to see that a link was replaced by a file rather than written through.
bool isRegularFile(const QString &path)
{
    return S_ISREG(statusOf(path).st_mode);
}

// A missing or unreadable file gives the marker "<unreadable>" rather than an empty array, so a
// comparison with empty content can tell a missing file from an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates missing parent folders first; if that fails, the open fails and false is returned. The
// chmod afterwards sets the mode exactly, whatever the umask, which only applies at creation. A
// short write also counts as failure.
bool writeFile(const QString &path, const QByteArray &content, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size() && file.flush() &&
           ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// Lists hidden and system entries too (links to nothing, pipes), sorted by name and without "."
// and "..". Any leftover temporary file, whatever its kind or name, then shows up in comparisons.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Splits on line feeds and drops empty lines, so a trailing newline adds no entry. A missing file
// yields the single line "<unreadable>".
QStringList linesOf(const QString &path)
{
    return QString::fromUtf8(contentOf(path)).split(u'\n', Qt::SkipEmptyParts);
}

// Renders a mode in octal with a leading zero, e.g. 420 becomes "0644", so a failed comparison
// prints a readable mode.
QString octal(int mode)
{
    return u"0"_s + QString::number(mode, 8);
}

} // namespace

// init gives every test function, and every data row, a fresh scratch root, and cleanup deletes
// it. The expected paths below show that the install layout's folders resolve under that root.
class TestSetupPlatform : public QObject
{
    Q_OBJECT

public:
    // Sets out what sits at the target path before the call under test. The switch in each test
    // body builds it; createWithMode and writeWithGroup share the enum.
    enum class Preset {
        Nothing,
        FileWithContent,
        LinkOutside,
        DanglingLink,
        HardLinkOutside,
        Folder,
        NamedPipe
    };
    // Registers the enum with the meta-object system, so that it can be a QTest data column and is
    // printed by name in failure messages.
    Q_ENUM(Preset)

private:
    // Held by pointer so that init can make a new temporary folder each time and cleanup can
    // delete it. A plain member would live for the whole run.
    std::unique_ptr<QTemporaryDir> m_root;
    // Used by every test function, both as the code under test and as a helper to make folders and
    // check for files; each call is given full paths.
    PosixInstallFiles m_files;

    // Appends a path that starts with a slash to the scratch root. For example, root "/tmp/x" and
    // "/opt" give "/tmp/x/opt". No separator is added, so callers must begin with "/".
    QString path(QStringView underRoot) const { return m_root->path() + underRoot; }
    // Read on each call, because the scratch root changes from test to test.
    QString programFolder() const { return InstallPaths::ProgramFolder(); }

    void installFirewallStandIns()
    {
        const QString folder = path(u"/usr/sbin/");
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : {u"ufw"_s, u"firewall-cmd"_s}) {
            // QFile::copy refuses to overwrite an existing target; the fresh root of each test
            // keeps the target absent.
            QVERIFY(QFile::copy(QStringLiteral(FIREWALL_STAND_INS "/") + name, folder + name));
            // Sets 0755 explicitly so that the scripts can run, whatever mode the copy left them
            // with.
            QVERIFY(::chmod(QFile::encodeName(folder + name).constData(), 0755) == 0);
        }
    }

    // The ports of the firewalld service file: "tcp 55000", ...; empty when there is none.
    QStringList firewalldServicePorts() const
    {
        // Reads the service file from where it is installed. When there is no such file the list
        // is empty, which is how the data rows say "no service file".
        QFile file(InstallPaths::FirewalldServicesFolder() + u"corvela.xml"_s);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList ports;
        QXmlStreamReader xml(&file);
        while (!xml.atEnd()) {
            // Only start elements matter; text, end tags and the rest are skipped.
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            // A "short" element gives "short " plus its text. A port element gives "protocol
            // port", e.g. protocol "tcp" and port "55000" give "tcp 55000".
            if (xml.name() == u"short")
                ports << u"short "_s + xml.readElementText();
            else if (xml.name() == u"port")
                ports << xml.attributes().value(u"protocol"_s).toString() + u' ' +
                             xml.attributes().value(u"port"_s).toString();
        }
        // A malformed file adds an error line instead of passing quietly, so the comparison with
        // the expected list fails and prints the reason.
        if (xml.hasError())
            ports << u"XML error: "_s + xml.errorString();
        return ports;
    }

private slots:
    // QTest calls this before each test function and before each data row, so no row sees files
    // left by another.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // The code under test reads the root from this variable, in the local 8-bit encoding of
        // file names.
        qputenv("CORVELA_INSTALL_ROOT", QFile::encodeName(m_root->path()));
    }

    void cleanup()
    {
        // Unset before the folder is deleted, so nothing can resolve paths under a root that no
        // longer exists.
        qunsetenv("CORVELA_INSTALL_ROOT");
        m_root.reset();
    }

    // --- installed files ------------------------------------------------------------------

    void copyGivesTheModeAsked_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("earlierMode"); // 0: no earlier target
        QTest::newRow("program, umask 022") << 022 << 0755 << 0;
        // Under umask 077 a plain creation would give 0600. The row expects 0644, so the copy must
        // set the mode itself and not leave it to the umask.
        QTest::newRow("language module, umask 077") << 077 << 0644 << 0;
        QTest::newRow("service program, umask 0") << 0 << 0700 << 0;
        // An earlier target at 0600 must end at 0755: the old file's mode is not carried over.
        QTest::newRow("over a private file") << 022 << 0755 << 0600;
        // An earlier file at 0777 must come down to 0644, so a wider mode is replaced too, not
        // just a narrower one.
        QTest::newRow("over a file writable by all") << 002 << 0644 << 0777;
    }
    void copyGivesTheModeAsked()
    {
        QFETCH(int, mask);
        QFETCH(int, mode);
        QFETCH(int, earlierMode);
        // The source is 0600, so the target's mode can only come from the argument. The source's
        // own mode is checked afterwards to show the copy did not change it.
        const QString source = path(u"/package/corvela");
        QVERIFY(writeFile(source, "the new program", 0600));
        QVERIFY(m_files.forceFolder(programFolder(), 0755));
        const QString target = programFolder() + u"corvela"_s;
        // earlierMode 0 means the row has no target beforehand.
        if (earlierMode)
            QVERIFY(writeFile(target, "the program installed before", earlierMode));

        // Set after the fixtures are written, so that only the call under test runs with the row's
        // mask.
        const UmaskScope umask(mask);
        QString error;
        QVERIFY2(m_files.copyWithMode(source, target, mode, &error), qPrintable(error));
        QCOMPARE(contentOf(target), "the new program");
        QCOMPARE(octal(modeOf(target)), octal(mode));
        QCOMPARE(entriesOf(programFolder()), QStringList{u"corvela"_s}); // no temporary left
        QCOMPARE(octal(modeOf(source)), u"0600"_s);
    }

    // Starts a program from the target path and replaces the target while it runs. Writing over
    // the same file would be refused by the kernel with "text file busy".
    void copyReplacesARunningProgram()
    {
        QVERIFY(m_files.forceFolder(programFolder(), 0755));
        const QString target = programFolder() + u"corvela"_s;
        QString error;
        // sleep is installed as the program because it stays running for 60 seconds, well past the
        // checks; the scope guard stops it sooner.
        QVERIFY2(m_files.copyWithMode(u"/bin/sleep"_s, target, 0755, &error), qPrintable(error));
        QProcess running;
        running.start(target, {u"60"_s});
        // If the scratch folder's filesystem forbids running programs, the start fails and the
        // test is skipped rather than failed.
        if (!running.waitForStarted())
            QSKIP("Programs cannot run from the temporary folder (mounted noexec?)");
        // The guard kills the process on every way out, including a QVERIFY that returns early, so
        // no process outlives the test.
        const auto stop = qScopeGuard([&] {
            running.kill();
            running.waitForFinished();
        });

        // Written in place this would fail with "text file busy".
        QVERIFY2(m_files.copyWithMode(u"/bin/true"_s, target, 0755, &error), qPrintable(error));
        // The target now holds the bytes of /bin/true, the second copy.
        QCOMPARE(contentOf(target), contentOf(u"/bin/true"_s));
        // Waits 200 ms; the process must still be running, so the replacement did not disturb it.
        QVERIFY(!running.waitForFinished(200));
        QCOMPARE(running.state(), QProcess::Running);
        // The running program keeps its own file, now without a name.
        char exe[4096] = {};
        // On Linux, /proc/<pid>/exe names the file the process runs. " (deleted)" is appended once
        // that file has been unlinked, which shows the target was replaced by a new file and not
        // written over.
        const QByteArray link = "/proc/" + QByteArray::number(running.processId()) + "/exe";
        // readlink writes no terminating zero; the zeroed buffer and the size minus one keep the
        // result terminated for the checks that follow.
        QVERIFY(::readlink(link.constData(), exe, sizeof exe - 1) > 0);
        QVERIFY2(QByteArray(exe).endsWith(" (deleted)"), exe);
        QCOMPARE(entriesOf(programFolder()), QStringList{u"corvela"_s});
    }

    // Each row is a copy that must fail. pathInError names the path the message must start with:
    // the source when the source is at fault, the target when the target is.
    void copyFailureLeavesTheOldTarget_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("pathInError");
        QTest::newRow("missing source")
            << u"/package/missing"_s << u"/opt/corvela/corvela"_s << u"/package/missing"_s;
        QTest::newRow("source is a folder")
            << u"/package"_s << u"/opt/corvela/corvela"_s << u"/package"_s;
        // The target's folder does not exist, so the message names the target path.
        QTest::newRow("missing target folder")
            << u"/package/corvela"_s << u"/opt/nothing/corvela"_s << u"/opt/nothing/corvela"_s;
        // A folder stands where the target file would go; it must stay an empty folder.
        QTest::newRow("target is a folder")
            << u"/package/corvela"_s << u"/opt/corvela/folder"_s << u"/opt/corvela/folder"_s;
    }
    void copyFailureLeavesTheOldTarget()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, pathInError);
        // Fixtures shared by all rows: a real source, an old target at 0750, and a folder inside
        // the target folder.
        QVERIFY(writeFile(path(u"/package/corvela"), "the new program"));
        QVERIFY(writeFile(path(u"/opt/corvela/corvela"), "the old program", 0750));
        QVERIFY(QDir().mkpath(path(u"/opt/corvela/folder")));

        QString error;
        // Paths in the rows are relative to the root and are made full here.
        QVERIFY(!m_files.copyWithMode(path(source), path(target), 0755, &error));
        // The path and the reason, e.g. "/.../package/missing: No such file or directory".
        QVERIFY2(error.startsWith(path(pathInError) + u": "_s), qPrintable(error));
        // More than the path and ": " must follow. With a path of 18 characters the error must be
        // at least 23 characters long, leaving at least 3 for the reason.
        QVERIFY2(error.size() > path(pathInError).size() + 4, qPrintable(error));
        // The old target keeps its content and its 0750 mode, and the folder gains no entries, so
        // a failed copy leaves nothing behind.
        QCOMPARE(contentOf(path(u"/opt/corvela/corvela")), "the old program");
        QCOMPARE(octal(modeOf(path(u"/opt/corvela/corvela"))), u"0750"_s);
        QCOMPARE(entriesOf(path(u"/opt/corvela")), (QStringList{u"corvela"_s, u"folder"_s}));
        QVERIFY(entriesOf(path(u"/opt/corvela/folder")).isEmpty());
    }

    // created is false for the folder and the pipe. content is what the file must hold afterwards:
    // an existing file keeps its settings, while a link or a second name yields a new, empty file.
    void createWithMode_data()
    {
        QTest::addColumn<Preset>("preset");
        QTest::addColumn<bool>("created");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("nothing there") << Preset::Nothing << true << QByteArray();
        // A regular file already there keeps its content; the call must not truncate it.
        QTest::newRow("file with settings")
            << Preset::FileWithContent << true << QByteArray("[General]\nClassroom=7\n");
        // A link is replaced by a new empty file rather than followed, so the file outside keeps
        // its content.
        QTest::newRow("link to a file outside") << Preset::LinkOutside << true << QByteArray();
        QTest::newRow("link to nothing") << Preset::DanglingLink << true << QByteArray();
        // A second name (hard link) of the file outside. Afterwards the link count must be 1,
        // which shows a new file took the name rather than the outside file being opened.
        QTest::newRow("second name of a file outside")
            << Preset::HardLinkOutside << true << QByteArray();
        QTest::newRow("folder") << Preset::Folder << false << QByteArray();
        QTest::newRow("named pipe") << Preset::NamedPipe << false << QByteArray();
    }
    void createWithMode()
    {
        QFETCH(Preset, preset);
        QFETCH(bool, created);
        QFETCH(QByteArray, content);
        // A file the setup must never change, in the place of a system file.
        const QString outside = path(u"/etc/shadow");
        QVERIFY(writeFile(outside, "root:secret", 0640));
        const QString nowhere = path(u"/etc/nowhere");
        // The program folder is made open to all (0777).
        QVERIFY(m_files.forceFolder(programFolder(), 0777));
        const QString ini = programFolder() + u"corvelateacher.ini"_s;
        // The encoded name is needed for the POSIX calls in the switch.
        const QByteArray iniName = QFile::encodeName(ini);
        switch (preset) {
        case Preset::Nothing:
            break;
        case Preset::FileWithContent:
            QVERIFY(writeFile(ini, content, 0600));
            break;
        case Preset::LinkOutside:
            QVERIFY(QFile::link(outside, ini));
            break;
        case Preset::DanglingLink:
            QVERIFY(QFile::link(nowhere, ini));
            break;
        case Preset::HardLinkOutside:
            // Makes the settings path a second name of the file outside, sharing its content and
            // mode.
            QVERIFY(::link(QFile::encodeName(outside).constData(), iniName.constData()) == 0);
            break;
        case Preset::Folder:
            QVERIFY(QDir().mkpath(ini));
            break;
        case Preset::NamedPipe:
            // A named pipe. The false branch below never reads it, because opening a pipe for
            // reading waits for a writer.
            QVERIFY(::mkfifo(iniName.constData(), 0600) == 0);
            break;
        }

        // Umask 022 would turn 0666 into 0644 at creation, so 0666 on the result shows the mode is
        // set explicitly.
        const UmaskScope umask(022);
        QString error;
        QCOMPARE(m_files.createWithMode(ini, 0666, &error), created);
        if (created) {
            QVERIFY(isRegularFile(ini));
            QCOMPARE(contentOf(ini), content);
            QCOMPARE(octal(modeOf(ini)), u"0666"_s);
            // A link count of 1 shows the file is not another name of the file outside.
            QCOMPARE(statusOf(ini).st_nlink, nlink_t(1));
        } else {
            // On refusal the message starts with the path, and the folder or pipe is left where it
            // was.
            QVERIFY2(error.startsWith(ini + u": "_s), qPrintable(error));
            QVERIFY(m_files.exists(ini));
            QVERIFY(!isRegularFile(ini));
        }
        // The file outside keeps its content and its 0640 mode, and the link's missing target is
        // never created.
        QCOMPARE(contentOf(outside), "root:secret");
        QCOMPARE(octal(modeOf(outside)), u"0640"_s);
        QVERIFY(!m_files.exists(nowhere));
    }

    // The classroom key's way in: one step, the mode and group given before it takes the
    // place of whatever was there, a link never followed.
    void writeWithGroup_data()
    {
        // Only the folder is refused. A link or a second name must be replaced, never written
        // through.
        QTest::addColumn<Preset>("preset");
        QTest::addColumn<bool>("written");
        QTest::newRow("nothing there") << Preset::Nothing << true;
        // The older file is 0666; it must end at 0640 with the new content.
        QTest::newRow("an older file, open to all") << Preset::FileWithContent << true;
        QTest::newRow("link to a file outside") << Preset::LinkOutside << true;
        QTest::newRow("second name of a file outside") << Preset::HardLinkOutside << true;
        QTest::newRow("folder") << Preset::Folder << false;
    }
    void writeWithGroup()
    {
        QFETCH(Preset, preset);
        QFETCH(bool, written);
        const QString outside = path(u"/etc/shadow");
        QVERIFY(writeFile(outside, "root:secret", 0640));
        const QString folder = path(u"/etc/corvela");
        QVERIFY(QDir().mkpath(folder));
        const QString key = folder + u"/classroom.key"_s;
        const QByteArray keyName = QFile::encodeName(key);
        switch (preset) {
        case Preset::FileWithContent:
            // The older file is readable and writable by all.
            QVERIFY(writeFile(key, "older", 0666));
            break;
        case Preset::LinkOutside:
            QVERIFY(QFile::link(outside, key));
            break;
        case Preset::HardLinkOutside:
            QVERIFY(::link(QFile::encodeName(outside).constData(), keyName.constData()) == 0);
            break;
        case Preset::Folder:
            QVERIFY(QDir().mkpath(key));
            break;
        // Nothing, and the presets this test does not use, leave the path empty.
        default:
            break;
        }

        // A group of the test's own when it may give files away (root), else its own group.
        const quint32 group = ::geteuid() == 0 ? 4321 : ::getegid();
        // Umask 0 strips nothing, so the 0640 that is checked can only come from the mode
        // argument.
        const UmaskScope umask(0);
        QString error;
        // Writes "0123\n" with mode 0640 and the chosen group.
        QCOMPARE(m_files.writeWithGroup(key, "0123\n", 0640, group, &error), written);
        if (written) {
            QVERIFY(isRegularFile(key));
            QCOMPARE(contentOf(key), "0123\n");
            QCOMPARE(octal(modeOf(key)), u"0640"_s);
            // The owner is the effective user and the group is the one asked. For root the group
            // is 4321, which chown accepts even though the group file names no such group.
            QCOMPARE(statusOf(key).st_uid, ::geteuid());
            QCOMPARE(statusOf(key).st_gid, gid_t(group));
            // A link count of 1 shows the outside file behind a second name was not written
            // through.
            QCOMPARE(statusOf(key).st_nlink, nlink_t(1));
        } else {
            QVERIFY2(error.startsWith(key + u": "_s), qPrintable(error));
            // The folder in the key's place stays a folder.
            QVERIFY(QFileInfo(key).isDir());
        }
        // Only the key remains in the folder, so nothing temporary is left beside it.
        QCOMPARE(entriesOf(folder), QStringList{u"classroom.key"_s});
        QCOMPARE(contentOf(outside), "root:secret");
        QCOMPARE(octal(modeOf(outside)), u"0640"_s);
    }

    // existed means the folder is already there at 0700 and must be opened to the mode asked.
    void forceFolder_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("existed");
        // mkdir alone under umask 022 would give 0755, so 0777 shows the mode is set after
        // creation.
        QTest::newRow("0777 under umask 022") << 022 << 0777 << false;
        // Under 077 the folder must still reach 0755.
        QTest::newRow("0755 under umask 077") << 077 << 0755 << false;
        QTest::newRow("private folder opened to all") << 022 << 0777 << true;
    }
    void forceFolder()
    {
        QFETCH(int, mask);
        QFETCH(int, mode);
        QFETCH(bool, existed);
        // Three missing parents lie between the root and the folder, and the path ends with a
        // slash.
        const QString folder = path(u"/opt/school/corvela/setup/");
        if (existed) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        }
        // The root's mode before the call, used to show that parents which already existed are
        // left as they were.
        const int rootMode = modeOf(m_root->path());

        const UmaskScope umask(mask);
        QVERIFY(m_files.forceFolder(folder, mode));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(octal(modeOf(folder)), octal(mode));
        // Parents the call creates get 0755 whatever the umask and the folder's own mode. Under
        // umask 022 with mode 0777 they are still 0755, not 0777.
        for (const QString &parent : {u"/opt"_s, u"/opt/school"_s, u"/opt/school/corvela"_s})
            QCOMPARE(octal(modeOf(path(parent))), u"0755"_s);
        QCOMPARE(octal(modeOf(m_root->path())), octal(rootMode)); // existing parents stay
        // A second call on the existing folder still succeeds.
        QVERIFY(m_files.forceFolder(folder, mode));               // existing already
    }

    // Each case is refused, and whatever stands in the folder's place keeps its type and mode.
    void forceFolderRefusesWhatIsNoFolder()
    {
        // A link in the folder's place: the folder it points to keeps its mode.
        const QString elsewhere = path(u"/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
        QVERIFY(QDir().mkpath(path(u"/opt")));
        // /opt/corvela is made a link to the 0700 folder.
        QVERIFY(QFile::link(elsewhere, path(u"/opt/corvela")));
        // The call is refused, and the folder the link points to stays at 0700, so no mode change
        // went through the link.
        QVERIFY(!m_files.forceFolder(path(u"/opt/corvela/"), 0777));
        QCOMPARE(octal(modeOf(elsewhere)), u"0700"_s);

        QVERIFY(writeFile(path(u"/opt/file"), "x"));
        // A regular file in the folder's place is refused, as is a path below a file; the file
        // stays a regular file.
        QVERIFY(!m_files.forceFolder(path(u"/opt/file"), 0755));
        QVERIFY(!m_files.forceFolder(path(u"/opt/file/below"), 0755));
        QVERIFY(isRegularFile(path(u"/opt/file")));
    }

    // deleteFile removes a link, not the file it points to. A path that is already gone counts as
    // deleted. Neither call removes a folder that still holds something, and removeFolder leaves
    // regular files alone.
    void removals()
    {
        const QString target = path(u"/target");
        QVERIFY(writeFile(target, "kept"));
        const QString link = path(u"/link");
        QVERIFY(QFile::link(target, link));
        QVERIFY(m_files.exists(link));
        QVERIFY(m_files.deleteFile(link));
        QVERIFY(!m_files.exists(link));
        QCOMPARE(contentOf(target), "kept");

        // A link to nothing must still be seen by exists and removed by deleteFile.
        QVERIFY(QFile::link(path(u"/nowhere"), link));
        QVERIFY(m_files.exists(link)); // a link to nothing is still there
        QVERIFY(m_files.deleteFile(link));
        // A path that was never there counts as deleted: success means nothing is left.
        QVERIFY(m_files.deleteFile(path(u"/never-there")));

        const QString folder = path(u"/folder");
        QVERIFY(writeFile(folder + u"/inside"_s, "x"));
        // deleteFile refuses a folder, and removeFolder refuses one that is not empty; the file
        // inside survives both.
        QVERIFY(!m_files.deleteFile(folder));
        QVERIFY(!m_files.removeFolder(folder)); // not empty
        QVERIFY(QFileInfo(folder + u"/inside"_s).isFile());
        QVERIFY(m_files.deleteFile(folder + u"/inside"_s));
        QVERIFY(m_files.removeFolder(folder));
        QVERIFY(!m_files.exists(folder));
        // removeFolder on a folder already gone also succeeds.
        QVERIFY(m_files.removeFolder(folder));
        // removeFolder refuses a regular file and leaves it in place.
        QVERIFY(!m_files.removeFolder(target));
        QVERIFY(m_files.exists(target));
    }

    // --- desktop entries ------------------------------------------------------------------

    void autostartRoundTrip_data()
    {
        // Each row gives a program path and the Exec line the desktop entry must hold for it.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("execLine");
        QTest::newRow("plain") << u"/opt/corvela/corvela"_s << u"Exec=/opt/corvela/corvela"_s;
        // A space needs the whole path in double quotes.
        QTest::newRow("space") << u"/opt/my corvela/corvela"_s
                               << u"Exec=\"/opt/my corvela/corvela\""_s;
        // Quoted, and the backslash of the quoting escaped once more as a string value.
        QTest::newRow("double quote")
            << u"/opt/say \"hi\"/corvela"_s << u"Exec=\"/opt/say \\\\\"hi\\\\\"/corvela\""_s;
        // An apostrophe needs only the quotes, no escape.
        QTest::newRow("apostrophe") << u"/opt/it's/corvela"_s << u"Exec=\"/opt/it's/corvela\""_s;
        // A percent sign is doubled, since the Exec key treats % as the start of a field code; the
        // path is not quoted when nothing else needs it.
        QTest::newRow("percent") << u"/opt/100%/corvela"_s << u"Exec=/opt/100%%/corvela"_s;
        QTest::newRow("percent and space")
            << u"/opt/100 %/corvela"_s << u"Exec=\"/opt/100 %%/corvela\""_s;
        // In the file this is four backslashes: one is doubled by the quoting, and each of the two
        // is doubled again as a string value.
        QTest::newRow("backslash")
            << u"/opt/a\\b/corvela"_s << u"Exec=\"/opt/a\\\\\\\\b/corvela\""_s;
        // $ and ` are escaped with a backslash inside the quotes, and that backslash is doubled as
        // a string value: "\\$" in the file.
        QTest::newRow("dollar and backtick")
            << u"/opt/$HOME/`id`"_s << u"Exec=\"/opt/\\\\$HOME/\\\\`id\\\\`\""_s;
        // A line break is written as the two characters backslash and n, keeping the entry on one
        // line.
        QTest::newRow("line break") << u"/opt/a\nb"_s << u"Exec=\"/opt/a\\nb\""_s;
        // Non-ASCII letters need no quoting; linesOf decodes the file as UTF-8.
        QTest::newRow("non-ASCII") << u"/opt/učebna/corvela"_s << u"Exec=/opt/učebna/corvela"_s;
    }
    void autostartRoundTrip()
    {
        QFETCH(QString, program);
        QFETCH(QString, execLine);
        XdgAutostart autostart;
        // The entry path resolves under the scratch root.
        QCOMPARE(XdgAutostart::entryPath(), path(u"/etc/xdg/autostart/corvela.desktop"));

        // Umask 077 would give 0600, yet the entry must end at 0644 so that every user's session
        // can read it.
        const UmaskScope umask(077);
        QVERIFY(autostart.write(program));
        // program() reads the path back from the file, undoing the quoting and escaping, so each
        // row is a full round trip.
        QCOMPARE(autostart.program(), program);
        const QStringList lines = linesOf(XdgAutostart::entryPath());
        // The group header must come first; the other lines are only checked for presence, in any
        // order.
        QCOMPARE(lines.value(0), u"[Desktop Entry]"_s);
        for (const QString &line :
             {u"Type=Application"_s, u"Name=Corvela"_s, execLine, u"Terminal=false"_s,
              u"NoDisplay=true"_s, u"X-GNOME-Autostart-enabled=true"_s})
            QVERIFY2(lines.contains(line), qPrintable(line + u" not in "_s + lines.join(u'|')));
        QCOMPARE(octal(modeOf(XdgAutostart::entryPath())), u"0644"_s);
    }

    void autostartRemoval()
    {
        XdgAutostart autostart;
        // With nothing there, not even the autostart folder, removal reports Missing rather than
        // Failed.
        QCOMPARE(autostart.remove(), Autostart::Removal::Missing); // not even the folder
        QCOMPARE(autostart.program(), QString());

        QVERIFY(autostart.write(u"/opt/corvela/corvela"_s));
        // A second write replaces the first entry; the folder still holds a single file.
        QVERIFY(autostart.write(u"/opt/corvela/corvelateacher"_s)); // replaces the first
        QCOMPARE(autostart.program(), u"/opt/corvela/corvelateacher"_s);
        QCOMPARE(entriesOf(InstallPaths::AutostartFolder()), QStringList{u"corvela.desktop"_s});
        QCOMPARE(autostart.remove(), Autostart::Removal::Removed);
        QVERIFY(!m_files.exists(XdgAutostart::entryPath()));
        QCOMPARE(autostart.program(), QString());
        QCOMPARE(autostart.remove(), Autostart::Removal::Missing);

        // An entry whose only Exec line belongs to an action group, not to the main group.
        QVERIFY(writeFile(XdgAutostart::entryPath(),
                          "[Desktop Entry]\nType=Application\nName=Corvela\n"
                          "[Desktop Action other]\nExec=/opt/other\n"));
        // program() reads Exec only from the main group, so this entry names no program.
        QCOMPARE(autostart.program(), QString()); // no Exec in the entry's own group

        QVERIFY(m_files.deleteFile(XdgAutostart::entryPath()));
        // A folder that is not empty at the entry path cannot be deleted, which gives the third
        // outcome, Failed.
        QVERIFY(QDir().mkpath(XdgAutostart::entryPath() + u"/inside"_s));
        QCOMPARE(autostart.remove(), Autostart::Removal::Failed);
    }

    // The whole file is compared, so the order of the lines, the translated names and comments,
    // and the final newline all matter.
    void menuEntry()
    {
        XdgShortcuts shortcuts;
        QCOMPARE(XdgShortcuts::entryPath(),
                 path(u"/usr/share/applications/corvelateacher.desktop"));
        QVERIFY(shortcuts.createMenuEntry(u"/opt/corvela/corvelateacher"_s,
                                          u"/opt/corvela/corvelateacher.png"_s));
        QCOMPARE(QString::fromUtf8(contentOf(XdgShortcuts::entryPath())),
                 u"[Desktop Entry]\n"
                 "Type=Application\n"
                 "Name=Corvela - Teacher\n"
                 "Name[cs]=Corvela - Učitel\n"
                 "Comment=Lock, unlock and watch the computers of the classroom\n"
                 "Comment[cs]=Zamykání, odemykání a sledování počítačů učebny\n"
                 "Exec=/opt/corvela/corvelateacher\n"
                 "Icon=/opt/corvela/corvelateacher.png\n"
                 "Terminal=false\n"
                 "Categories=Education;Network;\n"_s);
        QCOMPARE(octal(modeOf(XdgShortcuts::entryPath())), u"0644"_s);
        // Removing twice succeeds both times, because nothing left counts as success.
        QVERIFY(shortcuts.removeMenuEntry());
        QVERIFY(!m_files.exists(XdgShortcuts::entryPath()));
        QVERIFY(shortcuts.removeMenuEntry());
    }

    // The command holds &, < and >, which must be escaped in the XML policy and kept within quotes
    // in the desktop entry. The publisher holds a query string with & and =.
    void uninstallEntry()
    {
        UninstallEntryValues values;
        values.name = u"Corvela"_s;
        values.icon = u"/opt/corvela/corvela.png"_s;
        values.version = u"3.1.0.12"_s;
        values.command = u"/opt/R&D <lab>/setup/setup"_s;
        values.publisher = u"https://corvela.example/?a=1&b=2"_s;
        XdgUninstallEntry entry;
        QCOMPARE(XdgUninstallEntry::entryPath(),
                 path(u"/usr/share/applications/corvela-uninstall.desktop"));
        QCOMPARE(XdgUninstallEntry::policyPath(),
                 path(u"/usr/share/polkit-1/actions/org.corvela.setup.policy"));
        // Writes both the desktop entry and the polkit policy.
        QVERIFY(entry.write(values));

        const QStringList lines = linesOf(XdgUninstallEntry::entryPath());
        QCOMPARE(lines.value(0), u"[Desktop Entry]"_s);
        for (const QString &line :
             {u"Type=Application"_s, u"Name=Uninstall Corvela"_s,
              u"Name[cs]=Odinstalovat Corvela"_s, u"Icon=/opt/corvela/corvela.png"_s,
              u"Exec=pkexec \"/opt/R&D <lab>/setup/setup\""_s, u"Terminal=false"_s,
              u"Categories=System;Settings;"_s, u"X-Corvela-Version=3.1.0.12"_s,
              u"X-Corvela-Publisher=https://corvela.example/?a=1&b=2"_s})
            QVERIFY2(lines.contains(line), qPrintable(line + u" not in "_s + lines.join(u'|')));

        // The action as polkit reads it.
        QFile policy(XdgUninstallEntry::policyPath());
        QVERIFY(policy.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&policy);
        QStringList action;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            // Collects the action's id, each annotation as key=text, and the untranslated
            // description, message and default answers. Elements with xml:lang are skipped so that
            // translations add no lines.
            const QString element = xml.name().toString();
            const QString language = xml.attributes().value(u"xml:lang"_s).toString();
            const QString key = xml.attributes().value(u"key"_s).toString();
            if (element == u"action")
                action << u"id="_s + xml.attributes().value(u"id"_s).toString();
            else if (element == u"annotate")
                action << key + u'=' + xml.readElementText();
            else if (language.isEmpty() &&
                     QStringList{u"description"_s, u"message"_s, u"allow_any"_s,
                                 u"allow_inactive"_s, u"allow_active"_s}
                         .contains(element))
                action << element + u'=' + xml.readElementText();
        }
        // Parsing without error shows the special characters of the command were escaped in the
        // XML.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // After parsing, the exec path reads exactly as given, so the XML escaping round trips.
        QCOMPARE(action,
                 (QStringList{
                     u"id=org.corvela.setup"_s,
                     u"description=Run the Corvela setup"_s,
                     u"message=Authentication is required to install or uninstall Corvela"_s,
                     u"allow_any=auth_admin"_s,
                     u"allow_inactive=auth_admin"_s,
                     u"allow_active=auth_admin_keep"_s,
                     u"org.freedesktop.policykit.exec.path=/opt/R&D <lab>/setup/setup"_s,
                     u"org.freedesktop.policykit.exec.allow_gui=true"_s,
                 }));
        QCOMPARE(octal(modeOf(XdgUninstallEntry::entryPath())), u"0644"_s);
        QCOMPARE(octal(modeOf(XdgUninstallEntry::policyPath())), u"0644"_s);

        // Removal takes the name and deletes both files.
        QVERIFY(entry.remove(u"Corvela"_s));
        QVERIFY(!m_files.exists(XdgUninstallEntry::entryPath()));
        QVERIFY(!m_files.exists(XdgUninstallEntry::policyPath()));
        // Unlike removeMenuEntry, a second removal reports false when there is nothing to remove.
        QVERIFY(!entry.remove(u"Corvela"_s));
    }

    void uninstallEntryAllOrNothing_data()
    {
        // Each row puts a file where one of the two folders of the entry belongs.
        QTest::addColumn<QString>("blockedFolder");
        QTest::newRow("polkit actions") << u"/usr/share/polkit-1/actions"_s;
        QTest::newRow("applications") << u"/usr/share/applications"_s;
    }
    void uninstallEntryAllOrNothing()
    {
        QFETCH(QString, blockedFolder);
        UninstallEntryValues values{u"Corvela"_s, u"/opt/corvela/corvela.png"_s, u"3.1.0.12"_s,
                                    u"/opt/corvela/setup/setup"_s, u"https://corvela.example"_s};
        XdgUninstallEntry entry;
        // An entry of an earlier install, then a file where a folder of the entry belongs.
        QVERIFY(entry.write(values));
        // The folder is replaced by a file, so writing into it must fail.
        QVERIFY(QDir(path(blockedFolder)).removeRecursively());
        QVERIFY(writeFile(path(blockedFolder), "not a folder"));

        values.version = u"3.2.0.1"_s;
        // The write with a new version fails, and afterwards neither file exists, the earlier ones
        // included: no half entry is left behind.
        QVERIFY(!entry.write(values));
        QVERIFY(!m_files.exists(XdgUninstallEntry::entryPath()));
        QVERIFY(!m_files.exists(XdgUninstallEntry::policyPath()));
    }

    // --- firewall -------------------------------------------------------------------------

    void firewallOpenings_data()
    {
        QTest::addColumn<bool>("ufwActive");
        QTest::addColumn<bool>("firewalldRunning");
        QTest::addColumn<QStringList>("rulesBefore"); // ufw's: "port/protocol<TAB>comment"
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("rulesAfter");
        QTest::addColumn<QStringList>("ufwChanges");       // calls other than "status"
        QTest::addColumn<QStringList>("firewalldChanges"); // calls other than "--state"
        QTest::addColumn<QStringList>("serviceFile");      // empty: no service file

        const QStringList ours{u"55000/tcp\tCorvela"_s, u"55000/udp\tCorvela"_s};
        // Rules of others, including a comment that merely contains the name and a rule with no
        // comment; removal must leave all of them.
        const QStringList others{u"22/tcp\tssh"_s, u"8080/tcp\tMy Corvela"_s, u"9000/udp\t"_s};
        const QStringList allow{u"allow 55000/tcp comment Corvela"_s,
                                u"allow 55000/udp comment Corvela"_s};
        const QStringList remove{u"delete allow 55000/tcp"_s, u"delete allow 55000/udp"_s};
        // The calls one opening makes to firewall-cmd, in the order the log must show them.
        const QStringList firewalldAdd{u"--reload"_s, u"--permanent --add-service=corvela"_s,
                                       u"--add-service=corvela"_s};
        const QStringList firewalldRemove{u"--permanent --remove-service=corvela"_s,
                                          u"--remove-service=corvela"_s, u"--reload"_s};
        // What the service file must hold after opening port 55000.
        const QStringList service{u"short Corvela"_s, u"tcp 55000"_s, u"udp 55000"_s};
        const QStringList add{u"add 55000"_s};

        QTest::newRow("ufw: two openings") << true << false << QStringList() << add << ours << allow
                                           << QStringList() << QStringList();
        // A second add of the same port deletes the first rules before allowing again, which gives
        // allow, delete, allow in the log.
        QTest::newRow("ufw: installed twice")
            << true << false << QStringList() << QStringList{u"add 55000"_s, u"add 55000"_s} << ours
            << allow + remove + allow << QStringList() << QStringList();
        // Changing the port removes the old port's rules, so only 55070 is left.
        QTest::newRow("ufw: another classroom")
            << true << false << QStringList() << QStringList{u"add 55000"_s, u"add 55070"_s}
            << QStringList{u"55070/tcp\tCorvela"_s, u"55070/udp\tCorvela"_s}
            << allow + remove +
                   QStringList{u"allow 55070/tcp comment Corvela"_s,
                               u"allow 55070/udp comment Corvela"_s}
            << QStringList() << QStringList();
        QTest::newRow("ufw: rules of others stay")
            << true << false << others << QStringList{u"add 55000"_s, u"remove"_s} << others
            << allow + remove << QStringList() << QStringList();
        // Rules already there before the run, with no add in it, are still removed.
        QTest::newRow("ufw: removal of an earlier install")
            << true << false << others + ours << QStringList{u"remove"_s} << others << remove
            << QStringList() << QStringList();
        QTest::newRow("ufw inactive, firewalld stopped")
            << false << false << QStringList() << QStringList{u"add 55000"_s, u"remove"_s}
            << QStringList() << QStringList() << QStringList() << QStringList();
        QTest::newRow("firewalld: the service")
            << false << true << QStringList() << add << QStringList() << QStringList()
            << firewalldAdd << service;
        // A new port removes and re-adds the service, and the service file then names 55070.
        QTest::newRow("firewalld: another classroom")
            << false << true << QStringList() << QStringList{u"add 55000"_s, u"add 55070"_s}
            << QStringList() << QStringList() << firewalldAdd + firewalldRemove + firewalldAdd
            << QStringList{u"short Corvela"_s, u"tcp 55070"_s, u"udp 55070"_s};
        QTest::newRow("firewalld: removal")
            << false << true << QStringList() << QStringList{u"add 55000"_s, u"remove"_s}
            << QStringList() << QStringList() << firewalldAdd + firewalldRemove << QStringList();
        // When nothing was added, removal makes no call to firewall-cmd and leaves no service
        // file.
        QTest::newRow("firewalld: removal of nothing")
            << false << true << QStringList() << QStringList{u"remove"_s} << QStringList()
            << QStringList() << QStringList() << QStringList();
        // When both are active, each tool gets its own changes, and the rules of others stay
        // alongside.
        QTest::newRow("both") << true << true << others << add << others + ours << allow
                              << firewalldAdd << service;
    }
    void firewallOpenings()
    {
        QFETCH(bool, ufwActive);
        QFETCH(bool, firewalldRunning);
        QFETCH(QStringList, rulesBefore);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, rulesAfter);
        QFETCH(QStringList, ufwChanges);
        QFETCH(QStringList, firewalldChanges);
        QFETCH(QStringList, serviceFile);
        installFirewallStandIns();
        if (ufwActive)
            QVERIFY(writeFile(path(u"/ufw.active"), {}));
        if (firewalldRunning)
            QVERIFY(writeFile(path(u"/firewalld.running"), {}));
        // Written only when a row has rules, one per line with a final newline.
        if (!rulesBefore.isEmpty())
            QVERIFY(writeFile(path(u"/ufw.rules"), rulesBefore.join(u'\n').toUtf8() + '\n'));
        // Every call succeeds in these cases; a failure shows as a warning.
        QTest::failOnWarning(QRegularExpression(u".*"_s));

        SystemFirewall firewall;
        // "add N" opens port N, read from after the four characters of "add "; any other step
        // removes the openings.
        for (const QString &step : steps) {
            if (step.startsWith(u"add "))
                firewall.addOpening(u"Corvela"_s, step.mid(4).toUShort());
            else
                firewall.removeOpenings(u"Corvela"_s);
        }

        const auto changes = [&](QStringView log, QStringView query) {
            QStringList calls = linesOf(path(log));
            calls.removeAll(query.toString());
            return calls;
        };
        QCOMPARE(linesOf(path(u"/ufw.rules")), rulesAfter);
        QCOMPARE(changes(u"/ufw.log", u"status"), ufwChanges);
        QCOMPARE(changes(u"/firewall-cmd.log", u"--state"), firewalldChanges);
        QCOMPARE(firewalldServicePorts(), serviceFile);
        // The mode is checked only when a service file is expected.
        if (!serviceFile.isEmpty()) {
            QCOMPARE(octal(modeOf(InstallPaths::FirewalldServicesFolder() + u"corvela.xml"_s)),
                     u"0644"_s);
        }
    }

    // With no tool under the root, adding and removing must raise no warning and must leave the
    // root empty: no log, no service file.
    void noFirewallTool()
    {
        // Under a scratch root the machine's own tools are never found.
        QCOMPARE(InstallPaths::FindTool(u"ufw"), QString());
        QCOMPARE(InstallPaths::FindTool(u"firewall-cmd"), QString());
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        SystemFirewall firewall;
        firewall.addOpening(u"Corvela"_s, 55000);
        firewall.removeOpenings(u"Corvela"_s);
        QCOMPARE(entriesOf(m_root->path()), QStringList());
    }

    // --- the agent's system account -------------------------------------------------------

    void systemAccountUnderScratchRoot()
    {
        // Skipped without root, since useradd refuses to run otherwise.
        if (::geteuid() != 0)
            QSKIP("useradd needs root, even for the account files of a scratch root");
        // The machine's own passwd, checked at the end to show that the scratch root's files alone
        // were changed.
        const QByteArray systemPasswd = contentOf(u"/etc/passwd"_s);
        const QString home = path(u"/var/lib/corvela/agent");
        UseraddSystemAccounts accounts;

        // Without the root's own account files nothing is made (useradd would start them).
        QVERIFY(!accounts.ensureSystemAccount(u"corvela"_s, home));
        // Nothing is created under the root when the account files are missing.
        QCOMPARE(entriesOf(m_root->path()), QStringList());
        QVERIFY(writeFile(path(u"/etc/passwd"), "root:x:0:0:root:/root:/bin/bash\n"));
        // passwd alone is still not enough, and /etc is left holding only that file.
        QVERIFY(!accounts.ensureSystemAccount(u"corvela"_s, home));
        QCOMPARE(entriesOf(path(u"/etc")), QStringList{u"passwd"_s});

        // The group, shadow and gshadow files complete the set. The shadow files are 0640, as is
        // usual for them.
        QVERIFY(writeFile(path(u"/etc/group"), "root:x:0:\n"));
        QVERIFY(writeFile(path(u"/etc/shadow"), "root:*:19000:0:99999:7:::\n", 0640));
        QVERIFY(writeFile(path(u"/etc/gshadow"), "root:*::\n", 0640));
        QVERIFY(accounts.ensureSystemAccount(u"corvela"_s, home));
        const QStringList passwd = linesOf(path(u"/etc/passwd"));
        // Exactly one line is added to passwd.
        QCOMPARE(passwd.size(), 2);
        const QStringList fields = passwd.last().split(u':');
        QCOMPARE(fields.size(), 7);
        // A system account's user id, with its own group; home as the installed system sees
        // it; no login shell.
        const int uid = fields[2].toInt();
        // The id must fall between 1 and 999, the range this test takes for system accounts.
        QVERIFY2(uid > 0 && uid < 1000, qPrintable(passwd.last()));
        QCOMPARE(fields.mid(0, 2), (QStringList{u"corvela"_s, u"x"_s}));
        // The comment field, the home without the scratch-root prefix, and nologin as the shell.
        QCOMPARE(fields.mid(4), (QStringList{u"Corvela student agent"_s,
                                             u"/var/lib/corvela/agent"_s, u"/usr/sbin/nologin"_s}));
        // The account's own group carries the primary group id from passwd and has no members.
        QVERIFY(linesOf(path(u"/etc/group")).contains(u"corvela:x:"_s + fields[3] + u':'));
        // No password: the shadow entry is locked.
        const QStringList shadow = linesOf(path(u"/etc/shadow"));
        QCOMPARE(shadow.size(), 2);
        // A shadow password starting with "!" means the account is locked.
        QVERIFY2(shadow.last().startsWith(u"corvela:!"), qPrintable(shadow.last()));
        // The home folder is not created.
        QVERIFY(!QFileInfo::exists(home));

        // An account there already, ours or another, is left as it is.
        QStringList files;
        // A snapshot of all four files, so that repeated calls can be shown to leave them byte for
        // byte the same.
        for (const QString &name : {u"passwd"_s, u"group"_s, u"shadow"_s, u"gshadow"_s})
            files << QString::fromUtf8(contentOf(path(u"/etc/") + name));
        // The account just made, and root, which was there before, both succeed with the files
        // unchanged.
        for (const QString &name : {u"corvela"_s, u"root"_s}) {
            QVERIFY(accounts.ensureSystemAccount(name, home));
            QStringList now;
            for (const QString &file : {u"passwd"_s, u"group"_s, u"shadow"_s, u"gshadow"_s})
                now << QString::fromUtf8(contentOf(path(u"/etc/") + file));
            QCOMPARE(now, files);
        }
        // The machine's own passwd is untouched.
        QCOMPARE(contentOf(u"/etc/passwd"_s), systemPasswd);
    }

    // The teachers' group: created as a system group, members added, ids read, all in the
    // root's own files.
    void systemGroupUnderScratchRoot()
    {
        // Skipped without root, since groupadd and usermod refuse to run otherwise.
        if (::geteuid() != 0)
            QSKIP("groupadd and usermod need root, even for the account files of a scratch root");
        const QByteArray systemGroup = contentOf(u"/etc/group"_s);
        const QString group = u"corvela-teachers"_s;
        UseraddSystemAccounts accounts;
        // Without the root's account files, neither creating the group nor adding a member works,
        // and nothing is created.
        QVERIFY(!accounts.ensureSystemGroup(group));
        QVERIFY(!accounts.addToGroup(u"root"_s, group));
        QCOMPARE(entriesOf(m_root->path()), QStringList());

        QVERIFY(writeFile(path(u"/etc/passwd"), "root:x:0:0:root:/root:/bin/bash\n"
                                                "teacher:x:1000:1000::/home/teacher:/bin/sh\n"));
        QVERIFY(writeFile(path(u"/etc/group"), "root:x:0:\nteacher:x:1000:\n"));
        QVERIFY(
            writeFile(path(u"/etc/shadow"), "root:*:19000::::::\nteacher:*:19000::::::\n", 0640));
        QVERIFY(writeFile(path(u"/etc/gshadow"), "root:*::\nteacher:!::\n", 0640));
        // groupId reads the root's own group file: root is 0, and a missing group gives nullopt.
        QCOMPARE(accounts.groupId(u"root"_s), std::optional<quint32>(0));
        QCOMPARE(accounts.groupId(group), std::nullopt);

        QVERIFY(accounts.ensureSystemGroup(group));
        const std::optional<quint32> gid = accounts.groupId(group);
        // The new group's id must fall between 1 and 999.
        QVERIFY(gid && *gid > 0 && *gid < 1000);
        QVERIFY(
            linesOf(path(u"/etc/group")).contains(group + u":x:"_s + QString::number(*gid) + u':'));
        // A second call finds the group there and keeps the same id.
        QVERIFY(accounts.ensureSystemGroup(group)); // there already: left as it is
        QCOMPARE(accounts.groupId(group), gid);

        // Adding the same member twice succeeds, and the exact line shows "teacher" listed once.
        QVERIFY(accounts.addToGroup(u"teacher"_s, group));
        QVERIFY(accounts.addToGroup(u"teacher"_s, group));
        QVERIFY(linesOf(path(u"/etc/group"))
                    .contains(group + u":x:"_s + QString::number(*gid) + u":teacher"_s));
        // The member is added to gshadow too.
        QVERIFY(linesOf(path(u"/etc/gshadow")).contains(group + u":!::teacher"_s));
        // An unknown user, and an unknown group, both make the call fail.
        QVERIFY(!accounts.addToGroup(u"nobody-here"_s, group));
        QVERIFY(!accounts.addToGroup(u"teacher"_s, u"no-such-group"_s));
        // The machine's own group file is untouched.
        QCOMPARE(contentOf(u"/etc/group"_s), systemGroup);
    }

    void invokingAdministrator_data()
    {
        // Each row sets or unsets the two variables; an empty value stands for unset.
        QTest::addColumn<QByteArray>("sudoUser");
        QTest::addColumn<QByteArray>("pkexecUid");
        QTest::addColumn<QString>("administrator");
        QTest::newRow("neither") << QByteArray() << QByteArray() << QString();
        QTest::newRow("sudo") << QByteArray("teacher") << QByteArray() << u"teacher"_s;
        QTest::newRow("sudo before pkexec")
            << QByteArray("teacher") << QByteArray("1") << u"teacher"_s;
        // PKEXEC_UID is turned into a name; the expected "daemon" is the name this test takes for
        // id 1 in the machine's account database.
        QTest::newRow("pkexec") << QByteArray() << QByteArray("1") << u"daemon"_s;
        // A SUDO_USER of root is passed over in favour of PKEXEC_UID.
        QTest::newRow("sudo from root, then pkexec")
            << QByteArray("root") << QByteArray("1") << u"daemon"_s;
        // root through pkexec, an id with no account, and a value that is not a number all give an
        // empty name.
        QTest::newRow("root through pkexec") << QByteArray() << QByteArray("0") << QString();
        QTest::newRow("pkexec of no account")
            << QByteArray() << QByteArray("4000000000") << QString();
        QTest::newRow("pkexec, no number") << QByteArray() << QByteArray("x") << QString();
    }
    void invokingAdministrator()
    {
        QFETCH(QByteArray, sudoUser);
        QFETCH(QByteArray, pkexecUid);
        QFETCH(QString, administrator);
        // Both variables are unset on every way out, so later rows and tests start without them.
        const auto restore = qScopeGuard([] {
            qunsetenv("SUDO_USER");
            qunsetenv("PKEXEC_UID");
        });
        for (const auto &[name, value] :
             {std::pair{"SUDO_USER", sudoUser}, std::pair{"PKEXEC_UID", pkexecUid}}) {
            // Unset rather than set to an empty value, so the "neither" row has both variables
            // truly absent.
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        QCOMPARE(InvokingAdministrator(), administrator);
    }
};

// Runs the tests with a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestSetupPlatform)
#include "tst_setup_platform.moc"
