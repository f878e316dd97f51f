// The corvelafw program's switches: registering and removing the service in a scratch unit
// directory (the machine's systemd is never involved), the messages, and a unit file that
// systemd accepts.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Run
{
    // Stays -1 when the program never finishes: run then returns a default Run after killing a
    // process that took over 10 s, so a comparison with exit code 0 or 1 fails.
    int exitCode = -1;
    QString out;
    QString err;
    // Holds stderr lines that begin with "corvelafw dry-run: ", prefix included; err gets all
    // other stderr lines.
    QStringList filterLog;
};

} // namespace

// init gives each test and each data row a fresh temporary unit directory, so a unit left by one
// row never reaches the next.
class TstCorvelafwProgram : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // The switches test compares the link's target with this path, so the unit and the link must
    // both sit under the same scratch directory.
    QString unitPath() const { return m_dir->filePath(u"Corvela.service"_s); }
    QString linkPath() const
    {
        return m_dir->filePath(u"multi-user.target.wants/Corvela.service"_s);
    }

    // program defaults to the built binary; unitPassesSystemdVerify passes a copy kept in another
    // folder.
    Run run(const QStringList &arguments, const QString &program = QStringLiteral(CORVELAFW_PATH))
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Redirects registration into the scratch directory instead of the machine's systemd unit
        // directory.
        environment.insert(u"CORVELA_SYSTEMD_UNIT_DIR"_s, m_dir->path());
        // Should a switch be missed, the program must not install real rules here.
        environment.insert(u"CORVELA_FILTER_BACKEND"_s, u"dry-run"_s);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // A hung program is killed and reported as an empty Run, so the test fails instead of
        // blocking.
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        // What the dry-run back-end logs is kept apart from what the program says.
        QStringList said;
        QStringList filterLog;
        // Example: stderr "corvelafw dry-run: remove\n" splits into that line and a trailing empty
        // string; the first goes to filterLog, the empty one to said and is trimmed away below, so
        // err is empty.
        for (const QString &line : QString::fromUtf8(process.readAllStandardError()).split(u'\n'))
            (line.startsWith(u"corvelafw dry-run: ") ? filterLog : said) << line;
        // Both streams are read only after the process ends; trimming lets the printed messages
        // compare without their trailing newline.
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                said.join(u'\n').trimmed(), filterLog};
    }

private slots:
    void init()
    {
        // Replacing the pointer deletes the previous test's directory along with its contents.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void switches_data()
    {
        QTest::addColumn<QStringList>("install");
        QTest::addColumn<QString>("installMessage");
        QTest::addColumn<QStringList>("uninstall");
        QTest::addColumn<QString>("uninstallMessage");
        // An empty expected message means /silent must suppress the success output.
        QTest::newRow("slash, silent") << QStringList{u"/install"_s, u"/silent"_s} << QString()
                                       << QStringList{u"/uninstall"_s, u"/silent"_s} << QString();
        // Switch order, the slash or dash prefix and letter case must not change the outcome.
        QTest::newRow("dash, capitals, silent first")
            << QStringList{u"-SILENT"_s, u"-INSTALL"_s} << QString()
            << QStringList{u"-Silent"_s, u"-UnInstall"_s} << QString();
        QTest::newRow("with messages")
            << QStringList{u"/Install"_s} << u"Service installed successfully"_s
            << QStringList{u"-uninstall"_s} << u"Service uninstalled successfully"_s;
    }
    void switches()
    {
        QFETCH(QStringList, install);
        QFETCH(QString, installMessage);
        QFETCH(QStringList, uninstall);
        QFETCH(QString, uninstallMessage);

        Run result = run(install);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, installMessage);
        QVERIFY(QFileInfo::exists(unitPath()));
        // symLinkTarget yields an absolute path, which must equal the unit file's path exactly.
        QCOMPARE(QFileInfo(linkPath()).symLinkTarget(), unitPath());

        // Installing again replaces the unit and the link.
        QCOMPARE(run(install).exitCode, 0);

        result = run(uninstall);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, uninstallMessage);
        // Rules a killed service left behind go with it.
        QCOMPARE(result.filterLog, QStringList{u"corvelafw dry-run: remove"_s});
        QVERIFY(!QFileInfo::exists(unitPath()));
        // isSymLink is checked rather than exists, because exists follows the link and would
        // report false for a dangling link left behind.
        QVERIFY(!QFileInfo(linkPath()).isSymLink());
    }

    // Failures are reported, with the service's name and the reason, and not as success.
    void failures()
    {
        // The scratch directory holds no unit yet, so uninstalling fails with exit code 1.
        Run result = run({u"/uninstall"_s});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.startsWith(u"Service \"Corvela\" failed to uninstall with error: \""_s),
                 qPrintable(result.err));
        // /silent also suppresses the failure message, while the exit code stays nonzero.
        QCOMPARE(run({u"/uninstall"_s, u"/silent"_s}).err, QString());

        // A unit directory that cannot be written.
        QFile blocker(m_dir->filePath(u"file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This path lies below a regular file, so the unit directory can never be created.
        environment.insert(u"CORVELA_SYSTEMD_UNIT_DIR"_s, blocker.fileName() + u"/units"_s);
        environment.insert(u"CORVELA_FILTER_BACKEND"_s, u"dry-run"_s);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(CORVELAFW_PATH), {u"/install"_s});
        // A QProcess is used directly because run always points the program at m_dir.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(QString::fromUtf8(process.readAllStandardError())
                    .startsWith(u"Service \"Corvela\" failed to install with error: \""_s));
    }

    // systemd accepts the unit /install writes, also for a program in a folder whose name
    // needs quoting and escaping in the unit file.
    void unitPassesSystemdVerify_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("build folder") << QString();
        QTest::newRow("blank and percent in the path") << u"dir with blank %i"_s;
    }
    void unitPassesSystemdVerify()
    {
        QFETCH(QString, folder);
        const QString verifier = QStandardPaths::findExecutable(u"systemd-analyze"_s);
        // Without systemd-analyze the unit cannot be checked, so the test is skipped rather than
        // failed.
        if (verifier.isEmpty())
            QSKIP("systemd-analyze is not installed");

        QString program = QStringLiteral(CORVELAFW_PATH);
        if (!folder.isEmpty()) {
            QVERIFY(QDir(m_dir->path()).mkpath(folder));
            const QString copy = m_dir->filePath(folder + u"/corvelafw"_s);
            QVERIFY(QFile::copy(program, copy));
            program = copy;
        }
        // The copied binary runs the install, so the unit it writes names a path with a blank and
        // a percent sign.
        QCOMPARE(run({u"/install"_s, u"/silent"_s}, program).exitCode, 0);

        QFile unit(unitPath());
        QVERIFY(unit.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(unit.readAll());
        for (const QString &setting : {u"Restart=on-failure"_s, u"User=root"_s,
                                       u"WantedBy=multi-user.target"_s, u"Description=Corvela"_s})
            QVERIFY2(text.contains(setting), qPrintable(setting));

        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(verifier, {u"verify"_s, unitPath()});
        QVERIFY(verify.waitForFinished(30000));
        const QString output = QString::fromUtf8(verify.readAll());
        QVERIFY2(verify.exitCode() == 0, qPrintable(output));
        // systemd-analyze can print warnings about the unit and still exit 0, so any mention of
        // the unit's name counts as a failure.
        QVERIFY2(!output.contains(u"Corvela.service"_s), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TstCorvelafwProgram)
#include "tst_filter_service_program.moc"
