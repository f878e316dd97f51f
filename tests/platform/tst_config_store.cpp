#include "platform/system/linux/ini_config_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <limits>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {
constexpr int kAbsent = std::numeric_limits<int>::min();
}

class TestConfigStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    IniConfigStore store() const
    {
        return IniConfigStore(m_dir.filePath(u"machine"_s), m_dir.filePath(u"user"_s));
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void typedValuesSurviveTheFile()
    {
        IniConfigStore config = store();
        const QString path =
            u"/opt/my corvela/corvela=1 \"x\"\\y"_s; // names with / = " \ and blanks
        QVERIFY(config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(-7)));
        QVERIFY(config.write(ConfigScope::Machine, kProductKey, u"Install", u"client"_s));
        QVERIFY(config.write(ConfigScope::Machine, kProductKey, u"Rules",
                             QStringList{u"a,b"_s, u"\"q\""_s, QString()}));
        QVERIFY(config.write(ConfigScope::Machine, kProductKey, u"Empty", QStringList{}));
        QVERIFY(config.write(ConfigScope::User, kLocalesKey, path, u"csy\nline"_s));

        const IniConfigStore reread = store(); // a fresh object reads only the files
        QCOMPARE(reread.readInteger(ConfigScope::Machine, kProductKey, u"Classroom"), -7);
        QCOMPARE(reread.readString(ConfigScope::Machine, kProductKey, u"Install"), u"client"_s);
        QCOMPARE(reread.readStringList(ConfigScope::Machine, kProductKey, u"Rules"),
                 (QStringList{u"a,b"_s, u"\"q\""_s, QString()}));
        QCOMPARE(reread.readStringList(ConfigScope::Machine, kProductKey, u"Empty"), QStringList{});
        QCOMPARE(reread.readString(ConfigScope::User, kLocalesKey, path), u"csy\nline"_s);
        // Scopes are separate; keys ignore letter case, value names do not.
        QVERIFY(!reread.readString(ConfigScope::User, kProductKey, u"Install"));
        QCOMPARE(reread.readString(ConfigScope::Machine, u"software\\VELMORA\\corvela", u"Install"),
                 u"client"_s);
        QVERIFY(!reread.readString(ConfigScope::Machine, kProductKey, u"install"));
        QVERIFY(reread.keyExists(ConfigScope::User, kLocalesKey));
        QVERIFY(!reread.keyExists(ConfigScope::Machine, kLocalesKey));

        // Overwrite in place, then remove.
        QVERIFY(config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(12)));
        QCOMPARE(store().readInteger(ConfigScope::Machine, kProductKey, u"Classroom"), 12);
        QVERIFY(config.remove(ConfigScope::Machine, kProductKey, u"Classroom"));
        QVERIFY(!store().readInteger(ConfigScope::Machine, kProductKey, u"Classroom"));
        QCOMPARE(store().readString(ConfigScope::Machine, kProductKey, u"Install"), u"client"_s);

        // Removing a key takes its values and subkeys, and nothing beside it.
        const QString sub = kProductKey + u"\\Sub"_s;
        const QString sibling = kProductKey + u"Two"_s;
        QVERIFY(config.write(ConfigScope::Machine, sub, u"x", qint32(1)));
        QVERIFY(config.write(ConfigScope::Machine, sibling, u"y", qint32(2)));
        QVERIFY(config.write(ConfigScope::Machine, kLocalesKey, path, u"enu"_s));
        QVERIFY(config.removeKey(ConfigScope::Machine, u"SOFTWARE\\Velmora\\Corvela"));
        const IniConfigStore after = store();
        QVERIFY(!after.keyExists(ConfigScope::Machine, kProductKey));
        QVERIFY(!after.keyExists(ConfigScope::Machine, sub));
        QCOMPARE(after.readInteger(ConfigScope::Machine, sibling, u"y"), 2);
        QCOMPARE(after.readString(ConfigScope::Machine, kLocalesKey, path), u"enu"_s);
        QVERIFY(config.removeKey(ConfigScope::Machine, kProductKey)); // gone already
    }

    void handWrittenFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("present");
        QTest::newRow("integer") << u"Classroom"_s << u"int"_s << true;
        QTest::newRow("integer read as text") << u"Classroom"_s << u"string"_s << false;
        QTest::newRow("text read as integer") << u"Install"_s << u"int"_s << false;
        QTest::newRow("integer out of range") << u"Huge"_s << u"int"_s << false;
        QTest::newRow("not a number") << u"Word"_s << u"int"_s << false;
        QTest::newRow("unterminated text") << u"Broken"_s << u"string"_s << false;
        QTest::newRow("default value") << u"@"_s << u"string"_s << true;
        QTest::newRow("outside any key") << u"Stray"_s << u"string"_s << false;
        QTest::newRow("missing") << u"Nothing"_s << u"string"_s << false;
    }
    void handWrittenFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(bool, present);
        QDir().mkpath(m_dir.filePath(u"machine"_s));
        QFile file(m_dir.filePath(u"machine/settings.reg"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "\"Stray\"=\"x\"\n; comment\n[Software\\Velmora\\Corvela]\n"
            "  \"Classroom\" = dword:7\r\n\"Install\"=\"client\"\n\"Huge\"=dword:4294967296\n"
            "\"Word\"=dword:seven\n\"Broken\"=\"abc\n@=\"csy\"\ngarbage line\n");
        file.close();
        const IniConfigStore config = store();
        const bool found =
            type == u"int" ? config.readInteger(ConfigScope::Machine, kProductKey, name).has_value()
                           : config.readString(ConfigScope::Machine, kProductKey, name).has_value();
        QCOMPARE(found, present);
    }

    // dword data is read as a registry export writes it, in hexadecimal, whatever the comment
    // the file begins with.
    void dwordData_data()
    {
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("expected"); // kAbsent: reads as absent
        const QByteArray exported = "; room 12, written by hand";
        const QByteArray ours = "; Corvela settings";
        QTest::newRow("export: ten") << exported << QByteArray("0000000a") << 10;
        QTest::newRow("export: sixteen") << exported << QByteArray("00000010") << 16;
        QTest::newRow("export: upper case") << exported << QByteArray("0000FFFF") << 0xFFFF;
        QTest::newRow("export: all bits") << exported << QByteArray("ffffffff") << -1;
        QTest::newRow("export: highest") << exported << QByteArray("7fffffff") << 0x7FFFFFFF;
        QTest::newRow("short, by hand") << QByteArray() << QByteArray("1e") << 30;
        QTest::newRow("blank after colon") << QByteArray() << QByteArray(" 0c") << 12;
        QTest::newRow("nine digits") << exported << QByteArray("000000010") << kAbsent;
        QTest::newRow("sign") << exported << QByteArray("-1") << kAbsent;
        QTest::newRow("0x prefix") << exported << QByteArray("0x10") << kAbsent;
        QTest::newRow("not a number") << exported << QByteArray("seven") << kAbsent;
        QTest::newRow("nothing") << exported << QByteArray() << kAbsent;
        QTest::newRow("our comment: 700") << ours << QByteArray("700") << 0x700;
        QTest::newRow("our comment: negative") << ours << QByteArray("-8") << kAbsent;
    }
    void dwordData()
    {
        QFETCH(QByteArray, firstLine);
        QFETCH(QByteArray, data);
        QFETCH(int, expected);
        QDir().mkpath(m_dir.filePath(u"machine"_s));
        QFile file(m_dir.filePath(u"machine/settings.reg"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(firstLine +
                   "\r\n\r\n[Software\\Velmora\\Corvela]\r\n\"Classroom\"=dword:" + data + "\r\n");
        file.close();
        const std::optional<qint32> value =
            store().readInteger(ConfigScope::Machine, kProductKey, u"Classroom");
        if (expected == kAbsent)
            QVERIFY(!value);
        else
            QCOMPARE(value, std::optional<qint32>(expected));
    }

    void dwordDataIsWrittenInHexadecimal()
    {
        IniConfigStore config = store();
        QVERIFY(config.write(ConfigScope::User, kProductKey, u"Left", qint32(-8)));
        QVERIFY(config.write(ConfigScope::User, kProductKey, u"Width", qint32(700)));
        QFile file(config.filePath(ConfigScope::User));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains("\"Left\"=dword:fffffff8\n"), text.constData());
        QVERIFY2(text.contains("\"Width\"=dword:000002bc\n"), text.constData());
    }

    void failedWriteKeepsThePreviousFile()
    {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        IniConfigStore config = store();
        QVERIFY(config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(3)));
        QFile::setPermissions(m_dir.filePath(u"machine"_s), QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY(!config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(4)));
        QFile::setPermissions(m_dir.filePath(u"machine"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(store().readInteger(ConfigScope::Machine, kProductKey, u"Classroom"), 3);
    }

    void unwritableRootFails()
    {
        // A root that is a file, not a folder: nothing can be written there, even as root.
        QFile blocker(m_dir.filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        IniConfigStore config(m_dir.filePath(u"blocker/machine"_s), m_dir.filePath(u"user"_s));
        QVERIFY(!config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(1)));
        QVERIFY(!config.readInteger(ConfigScope::Machine, kProductKey, u"Classroom"));
    }

    void environmentRoots()
    {
        qputenv("CORVELA_MACHINE_CONFIG_DIR", m_dir.filePath(u"m"_s).toUtf8());
        qputenv("CORVELA_USER_CONFIG_DIR", m_dir.filePath(u"u"_s).toUtf8());
        const IniConfigStore config;
        QCOMPARE(config.filePath(ConfigScope::Machine), m_dir.filePath(u"m/settings.reg"_s));
        QCOMPARE(config.filePath(ConfigScope::User), m_dir.filePath(u"u/settings.reg"_s));
    }
};

QTEST_GUILESS_MAIN(TestConfigStore)
#include "tst_config_store.moc"
