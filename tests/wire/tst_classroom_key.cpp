// The classroom key file: what counts as a key, and which files leave the link plain (only a
// missing one) or keep it shut (every file that cannot be used).

#include "wire/classroom_key.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvela;

namespace {
const QByteArray kDigits = "00112233445566778899aabbccddeeff0123456789ABCDEFfedcba9876543210";
} // namespace

class TestClassroomKey : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(bytes);
        return path;
    }

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("64 digits") << kDigits << true;
        QTest::newRow("line end, blanks around") << " \t" + kDigits + "\r\n\n" << true;
        QTest::newRow("63 digits") << kDigits.left(63) << false;
        QTest::newRow("65 digits") << kDigits + "0" << false;
        QTest::newRow("not hexadecimal") << kDigits.left(63) + "g" << false;
        QTest::newRow("blank inside") << kDigits.left(32) + " " + kDigits.mid(32) << false;
        QTest::newRow("two keys") << kDigits + "\n" + kDigits << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const std::optional<QByteArray> key = ParseClassroomKey(text);
        QCOMPARE(key.has_value(), valid);
        if (valid)
            QCOMPARE(*key, QByteArray::fromHex(kDigits));
    }

    void newKeysAreWrittenAndReadBack()
    {
        const QByteArray first = NewClassroomKey();
        QCOMPARE(first.size(), kClassroomKeyBytes);
        QVERIFY(first != NewClassroomKey());
        const QByteArray text = FormatClassroomKey(first);
        QCOMPARE(text.size(), 65);
        QCOMPARE(ParseClassroomKey(text), std::optional<QByteArray>(first));
    }

    void read_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<ClassroomKeyFile::State>("state");
        QTest::newRow("no file") << m_dir.filePath(u"none.key"_s)
                                 << ClassroomKeyFile::State::Absent;
        QTest::newRow("a key") << write(u"good.key"_s, kDigits + "\n")
                               << ClassroomKeyFile::State::Present;
        QTest::newRow("not a key")
            << write(u"bad.key"_s, "password\n") << ClassroomKeyFile::State::Unusable;
        QTest::newRow("empty file")
            << write(u"empty.key"_s, {}) << ClassroomKeyFile::State::Unusable;
        QDir(m_dir.path()).mkdir(u"folder.key"_s);
        QTest::newRow("a folder") << m_dir.filePath(u"folder.key"_s)
                                  << ClassroomKeyFile::State::Unusable;
        // The settings "folder" is a file: nothing can be told about the key, so not absent.
        QTest::newRow("below a file")
            << write(u"plain"_s, "x") + u"/classroom.key"_s << ClassroomKeyFile::State::Unusable;
    }
    void read()
    {
        QFETCH(QString, path);
        QFETCH(ClassroomKeyFile::State, state);
        const ClassroomKeyFile file = ReadClassroomKey(path);
        QCOMPARE(file.state, state);
        QCOMPARE(file.key.size(), state == ClassroomKeyFile::State::Present ? 32 : 0);
        QCOMPARE(file.problem.isEmpty(), state != ClassroomKeyFile::State::Unusable);
    }

    // A key another account may not read keeps that account's link shut rather than plain.
    void keyThatMayNotBeReadIsUnusable()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to read as another account");
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
        const QString path = write(u"private.key"_s, kDigits);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            const ClassroomKeyFile file = ReadClassroomKey(path);
            ::_exit(file.state == ClassroomKeyFile::State::Unusable ? 0 : 11);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(TestClassroomKey)
#include "tst_classroom_key.moc"
