// logind's session records as the filter service reads them, the X server's authority file
// found on its command line, a process's starting environment, and the account's folders.

#include "platform/sessions/login_sessions.h"
#include "platform/sessions/session_access.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvela;

class TstLoginSessions : public QObject
{
    Q_OBJECT

private slots:
    // Which records make a session the agent belongs in, and which kind of session it is.
    void localSessions_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("kind"); // "x11", "wayland", or empty: no agent
        const QByteArray user = "# This is private data. Do not parse.\nUID=1001\nUSER=anna\n"
                                "ACTIVE=1\nLEADER=4242\nREMOTE=0\n";
        QTest::newRow("x11 user") << user + "TYPE=x11\nCLASS=user\nSTATE=active\nDISPLAY=:0\n"
                                  << true << u"x11"_s;
        QTest::newRow("online, not in front")
            << user + "TYPE=x11\nCLASS=user\nSTATE=online\nDISPLAY=:1\n"
            << true << u"x11"_s;
        QTest::newRow("closing") << user + "TYPE=x11\nCLASS=user\nSTATE=closing\nDISPLAY=:0\n"
                                 << true << QString();
        QTest::newRow("greeter") << user + "TYPE=x11\nCLASS=greeter\nSTATE=active\nDISPLAY=:0\n"
                                 << true << QString();
        QTest::newRow("wayland") << user + "TYPE=wayland\nCLASS=user\nSTATE=active\n"
                                 << true << u"wayland"_s;
        QTest::newRow("wayland greeter") << user + "TYPE=wayland\nCLASS=greeter\nSTATE=active\n"
                                         << true << QString();
        QTest::newRow("wayland closing") << user + "TYPE=wayland\nCLASS=user\nSTATE=closing\n"
                                         << true << QString();
        QTest::newRow("remote wayland")
            << "UID=1001\nREMOTE=1\nTYPE=wayland\nCLASS=user\nSTATE=active\n"_ba << true
            << QString();
        QTest::newRow("tty") << user + "TYPE=tty\nCLASS=user\nSTATE=active\n" << true << QString();
        QTest::newRow("remote display")
            << "UID=1001\nREMOTE=1\nTYPE=x11\nCLASS=user\nSTATE=active\nDISPLAY=:10\n"_ba << true
            << QString();
        QTest::newRow("display elsewhere")
            << "UID=1001\nTYPE=x11\nCLASS=user\nSTATE=active\nDISPLAY=host:0\n"_ba << true
            << QString();
        QTest::newRow("no uid") << "TYPE=x11\nCLASS=user\nSTATE=active\nDISPLAY=:0\n"_ba << false
                                << QString();
        QTest::newRow("garbage") << "\xff\x00=\n==\nUID=x\n"_ba << false << QString();
    }
    void localSessions()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, parsed);
        QFETCH(QString, kind);
        const std::optional<LoginSession> session = ParseLoginSession(u"5"_s, record);
        QCOMPARE(session.has_value(), parsed);
        if (session) {
            QCOMPARE(session->isLocalX11(), kind == u"x11");
            QCOMPARE(session->isLocalWayland(), kind == u"wayland");
        }
    }

    // The folder read whole, and a change to it reported, as logind makes it: written aside
    // under a dot name, then renamed.
    void watchReportsSessions()
    {
        QTemporaryDir dir;
        LoginSessionWatch watch(dir.path());
        QSignalSpy changed(&watch, &LoginSessionWatch::changed);
        QVERIFY(watch.sessions().isEmpty());
        QFile file(dir.filePath(u".#3abc"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("UID=1001\nUSER=anna\nTYPE=x11\nCLASS=user\nSTATE=online\nDISPLAY=:0\n"
                   "LEADER=77\n");
        file.close();
        QVERIFY(file.rename(dir.filePath(u"3"_s)));
        QVERIFY(changed.wait(2000));
        const QList<LoginSession> sessions = watch.sessions();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.first().id, u"3"_s);
        QCOMPARE(sessions.first().user, u"anna"_s);
        QCOMPARE(sessions.first().leader, 77);
    }

    // The authority file of the server of a display, from a process's command line, and the
    // environment a process started with.
    void sessionProcesses()
    {
        // A stand-in whose arguments read like an X server's.
        QProcess server;
        QProcessEnvironment environment;
        environment.insert(u"XAUTHORITY"_s, u"/run/user/1001/gdm/Xauthority"_s);
        environment.insert(u"LANG"_s, u"cs_CZ.UTF-8"_s);
        server.setProcessEnvironment(environment);
        server.start(u"/bin/sh"_s, {u"-c"_s, u"sleep 30"_s, u":93"_s, u"-seat"_s, u"seat0"_s,
                                    u"-auth"_s, u"/var/run/dm/:93"_s});
        QVERIFY(server.waitForStarted());
        QCOMPARE(XServerAuthorityFiles(u":93"_s), QStringList{u"/var/run/dm/:93"_s});
        QCOMPARE(XServerAuthorityFiles(u":93.0"_s), QStringList{u"/var/run/dm/:93"_s});
        QVERIFY(XServerAuthorityFiles(u":94"_s).isEmpty());
        QVERIFY(XServerAuthorityFiles(u"otherhost:93"_s).isEmpty());
        if (::geteuid() == 0) {
            // A user's process that looks like a server of the same display comes after
            // root's, wherever it stands among the processes.
            QProcess lookalike;
            lookalike.start(u"setpriv"_s,
                            {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                             u"/bin/sh"_s, u"-c"_s, u"sleep 30"_s, u":93"_s, u"-auth"_s,
                             u"/tmp/lookalike"_s});
            QVERIFY(lookalike.waitForStarted());
            // Once it runs as the user: while setpriv changes over, its command line reads
            // alike from a root process, and for a moment of the exec not at all.
            const auto commandLine = [&lookalike] {
                QFile file(u"/proc/%1/cmdline"_s.arg(lookalike.processId()));
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            };
            QTRY_VERIFY(commandLine().startsWith("/bin/sh"));
            QCOMPARE(XServerAuthorityFiles(u":93"_s),
                     (QStringList{u"/var/run/dm/:93"_s, u"/tmp/lookalike"_s}));
            lookalike.kill();
            lookalike.waitForFinished();
        }
        const QMap<QString, QString> started = ProcessStartEnvironment(server.processId());
        QCOMPARE(started.value(u"XAUTHORITY"_s), u"/run/user/1001/gdm/Xauthority"_s);
        QCOMPARE(started.value(u"LANG"_s), u"cs_CZ.UTF-8"_s);
        QVERIFY(ProcessStartEnvironment(0).isEmpty());
        server.kill();
        server.waitForFinished();
    }

    // A folder for the account is made or taken over, never through a link, and never one
    // that belongs to someone else.
    void ownedFolders()
    {
        if (::geteuid() != 0)
            QSKIP("gives folders to another account");
        QTemporaryDir dir;
        const std::optional<AccountIds> daemon = LookUpAccount(u"daemon"_s);
        QVERIFY(daemon);
        QVERIFY(!LookUpAccount(u"no-such-account-here"_s));
        const QString made = dir.filePath(u"made"_s);
        QVERIFY(EnsureOwnedFolder(made, *daemon, 0700));
        struct stat status = {};
        QCOMPARE(::lstat(QFile::encodeName(made).constData(), &status), 0);
        QCOMPARE(status.st_uid, daemon->uid);
        QCOMPARE(status.st_mode & 07777, 0700u);
        QVERIFY(EnsureOwnedFolder(made, *daemon, 0700)); // taken again

        const QString target = dir.filePath(u"target"_s);
        QVERIFY(QDir().mkdir(target));
        const QString link = dir.filePath(u"link"_s);
        QVERIFY(QFile::link(target, link));
        QVERIFY(!EnsureOwnedFolder(link, *daemon, 0700));
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &status), 0);
        QCOMPARE(status.st_uid, 0u);

        const QString foreign = dir.filePath(u"foreign"_s);
        QVERIFY(QDir().mkdir(foreign));
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        QVERIFY(!EnsureOwnedFolder(foreign, *daemon, 0700));
        const QString file = dir.filePath(u"file"_s);
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        QVERIFY(!EnsureOwnedFolder(file, *daemon, 0700));
    }
};

QTEST_GUILESS_MAIN(TstLoginSessions)
#include "tst_login_sessions.moc"
