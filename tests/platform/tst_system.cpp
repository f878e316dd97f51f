/*
 * Tests the platform helpers: reading a file's version stamp and shortening it, spotting a
 * command-line switch, quoting arguments so a restart gets them back intact, running programs,
 * opening a target through the desktop opener, recording power requests, and reading the computer
 * name. Table-driven cases pair each `_data` slot with the slot of the same name through `QFETCH`.
 * Several cases change environment variables (`PATH`, `CORVELA_POWER_LOG`,
 * `CORVELA_COMPUTER_NAME`) only around the call under test and restore or unset them afterwards,
 * so later cases see the original environment.
 */
#include "platform/system/computer_name.h"
#include "platform/system/file_version.h"
#include "platform/system/linux/system_process_runner.h"
#include "platform/system/linux/xdg_shell.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "texts/program_texts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace corvela;

class TestSystem : public QObject
{
    Q_OBJECT

private slots:
    void versionTexts()
    {
        // `EXIT_HELPER` is a string macro naming the helper program; its stamp must come back as
        // the full four-part text.
        QCOMPARE(FileVersionText(QStringLiteral(EXIT_HELPER)), u"3.1.0.12"_s);
        // Files without a stamp: a system program, a text file, nothing at all.
        QCOMPARE(FileVersionText(u"/bin/sh"_s), QString());
        // `QTemporaryDir` deletes itself and its contents when the slot returns, so the scratch
        // files need no cleanup.
        QTemporaryDir dir;
        QFile text(dir.filePath(u"notes.txt"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("\x7f"
                   "ELF but not really");
        text.close();
        // A file with no stamp and a path that does not exist must both give a null `QString`, not
        // an error.
        QCOMPARE(FileVersionText(text.fileName()), QString());
        QCOMPARE(FileVersionText(dir.filePath(u"missing"_s)), QString());
    }

    void shortVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shortVersion");
        QTest::newRow("full") << u"3.1.0.12"_s << u"3.1"_s;
        QTest::newRow("one part") << u"3"_s << u"3"_s;
        QTest::newRow("two parts") << u"3.1"_s << u"3.1"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void shortVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, shortVersion);
        QCOMPARE(ShortVersionText(version), shortVersion);
    }

    // Matching is case-insensitive and needs exactly one leading slash or dash plus the whole
    // word. Element 0 is the program itself and is never checked, so a lone "/admin" gives false.
    void commandLineSwitch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("admin");
        QTest::newRow("slash, upper case") << QStringList{u"prog"_s, u"/ADMIN"_s} << true;
        QTest::newRow("dash, lower case") << QStringList{u"prog"_s, u"x"_s, u"-admin"_s} << true;
        QTest::newRow("mixed case") << QStringList{u"prog"_s, u"/Admin"_s} << true;
        QTest::newRow("no prefix") << QStringList{u"prog"_s, u"admin"_s} << false;
        QTest::newRow("two dashes") << QStringList{u"prog"_s, u"--admin"_s} << false;
        QTest::newRow("part of a word") << QStringList{u"prog"_s, u"/administrator"_s} << false;
        QTest::newRow("the program itself") << QStringList{u"/admin"_s} << false;
    }
    void commandLineSwitch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, admin);
        // The switch name is given without its prefix; `HasCommandLineSwitch` adds the slash or
        // dash forms itself.
        QCOMPARE(HasCommandLineSwitch(arguments, u"ADMIN"), admin);
    }

    void sameCommandLineAgain()
    {
        // A restart passes the arguments through one command line unchanged.
        const QStringList arguments{u"/opt/my corvela/corvelateacher"_s, u"/admin"_s,
                                    u"say \"hi\""_s, u"a\\b"_s, u"tab\tand space"_s};
        // `QProcess::splitCommand` undoes the quoting, so spaces, embedded quotes, backslashes and
        // tabs must all survive the round trip unchanged.
        QCOMPARE(QProcess::splitCommand(QuoteCommandLine(arguments)), arguments);
    }

    void runProgram()
    {
        SystemProcessRunner runner;
        const QString helper = QStringLiteral(EXIT_HELPER);
        // The path is quoted and followed by the argument 42. With waiting on, the helper's exit
        // status is reported in `exitCode`.
        RunResult result = runner.runProgram(u"\""_s + helper + u"\" 42"_s, true);
        QVERIFY(result.started);
        QCOMPARE(result.exitCode, 42);
        // Without an argument the helper is expected to exit with 0.
        QCOMPARE(runner.runProgram(helper, true).exitCode, 0);

        // Without waiting, the process still starts but no exit status is known, so `exitCode`
        // stays -1.
        result = runner.runProgram(helper + u" 7"_s, false);
        QVERIFY(result.started);
        QCOMPARE(result.exitCode, -1);

        // A program that cannot be found reports `started` false and keeps `exitCode` at -1.
        result = runner.runProgram(u"/nonexistent/program 1"_s, true);
        QVERIFY(!result.started);
        QCOMPARE(result.exitCode, -1);
        // A command line of only spaces starts nothing.
        QVERIFY(!runner.runProgram(u"   "_s, false).started);
    }

    void openWithShell()
    {
        // A stand-in for the desktop's opener records what it was asked to open.
        QTemporaryDir bin;
        const QString log = bin.filePath(u"opened"_s);
        QFile opener(bin.filePath(u"xdg-open"_s));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The script appends its first argument, one per line, to the log file.
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.toUtf8() + "'\n");
        opener.close();
        // The script needs owner execute permission, or the `PATH` lookup cannot run it.
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        // Putting the temporary folder first in `PATH` makes this `xdg-open` be found before any
        // installed one.
        qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);

        XdgShell shell;
        // Empty and whitespace-only targets are refused without launching anything.
        QVERIFY(!shell.openWithShell(QString()));
        QVERIFY(!shell.openWithShell(u" \t\r\n"_s));
        QVERIFY(shell.openWithShell(u" http://school.example/ "_s));
        // `PATH` is restored right after the launch, so later cases use the normal environment.
        qputenv("PATH", oldPath);

        const auto opened = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The opener runs asynchronously, so `QTRY_COMPARE` keeps polling. The log must hold the
        // target exactly as given, including its surrounding spaces.
        QTRY_COMPARE(opened(), QByteArray(" http://school.example/ \n"));
    }

    // Each expected log line is the action name, then "force=" with 0 or 1, then a newline. The
    // action is stored as an `int` for the table column.
    void powerRequestsAreRecorded_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("log off") << int(PowerAction::LogOff) << false
                                 << QByteArray("LogOff force=0\n");
        QTest::newRow("restart") << int(PowerAction::Restart) << true
                                 << QByteArray("Restart force=1\n");
        QTest::newRow("shut down")
            << int(PowerAction::ShutDown) << true << QByteArray("ShutDown force=1\n");
        QTest::newRow("hibernate")
            << int(PowerAction::Hibernate) << true << QByteArray("Hibernate force=1\n");
    }
    void powerRequestsAreRecorded()
    {
        QFETCH(int, action);
        QFETCH(bool, force);
        QFETCH(QByteArray, line);
        // The suite runs with CORVELA_POWER=record; the factory must honour it.
        QCOMPARE(qgetenv("CORVELA_POWER"), QByteArray("record"));
        QTemporaryDir dir;
        const QString log = dir.filePath(u"power.log"_s);
        // The log path is only set while the factory runs, so `CreatePowerControl` must read it at
        // creation time.
        qputenv("CORVELA_POWER_LOG", log.toUtf8());
        std::unique_ptr<PowerControl> power = CreatePowerControl();
        qunsetenv("CORVELA_POWER_LOG");
        // The `dynamic_cast` proves that record mode built a `RecordingPowerControl`.
        QVERIFY(dynamic_cast<RecordingPowerControl *>(power.get()));
        QVERIFY(power->request(PowerAction(action), force));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The log is fresh for each row, so one request must write exactly one line.
        QCOMPARE(file.readAll(), line);
    }

    void computerName()
    {
        // When this variable is set, its value is returned as the computer name.
        qputenv("CORVELA_COMPUTER_NAME", "PC-07");
        QCOMPARE(ReadComputerName(), u"PC-07"_s);
        qunsetenv("CORVELA_COMPUTER_NAME");
        const QString name = ReadComputerName();
        // Without the override, the real name must be non-empty and contain no dot.
        QVERIFY(!name.isEmpty());
        QVERIFY(!name.contains(u'.'));
    }
};

// `QTEST_GUILESS_MAIN` runs the cases under a `QCoreApplication` with no GUI.
QTEST_GUILESS_MAIN(TestSystem)
#include "tst_system.moc"
