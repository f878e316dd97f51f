/*
 * Table-driven checks of the wire helpers: how a classroom number picks a port, the quit check and
 * request values, how command lines are split and joined, and how tokens are taken off the front
 * of a text. Each *_data slot feeds rows to the slot of the same name, which fetches the row's
 * columns by name and compares the helper's result with the expected one.
 */
#include "wire/protocol.h"
#include "wire/text_fields.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace corvela;

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Classrooms 1 to 99 give 55000 plus ten times the number, so 7 gives 55070; zero, negatives,
    // 100 and both int extremes fall back to 55000.
    void classroomPort_data()
    {
        QTest::addColumn<int>("classroom");
        QTest::addColumn<int>("port");
        QTest::newRow("0") << 0 << 55000;
        QTest::newRow("-5") << -5 << 55000;
        QTest::newRow("1") << 1 << 55010;
        QTest::newRow("7") << 7 << 55070;
        QTest::newRow("99") << 99 << 55990;
        QTest::newRow("100") << 100 << 55000;
        QTest::newRow("int min") << std::numeric_limits<int>::min() << 55000;
        QTest::newRow("int max") << std::numeric_limits<int>::max() << 55000;
    }
    void classroomPort()
    {
        QFETCH(int, classroom);
        QFETCH(int, port);
        QCOMPARE(int(ClassroomPort(classroom)), port);
        // The overload taking an optional must agree with the plain int one on every row.
        QCOMPARE(int(ClassroomPort(std::optional<std::int32_t>(classroom))), port);
    }
    void missingClassroom() { QCOMPARE(int(ClassroomPort(std::nullopt)), 55000); }

    void quitCheckValue_data()
    {
        QTest::addColumn<int>("wParam");
        QTest::addColumn<int>("lParam");
        // The expected values are fixed numbers, and the rows near the int limits test the
        // arithmetic at its edges.
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 2147483632;
        QTest::newRow("2") << 2 << 2147483617;
        QTest::newRow("12345") << 12345 << 2147298472;
        QTest::newRow("1073741823") << 1073741823 << 1073741831;
        // Largest possible wParam (tick count 0xFFFFFFFF >> 1): no overflow.
        QTest::newRow("2147483647") << 2147483647 << 0;
        // A negative wParam keeps the sign of the dividend in the remainder.
        QTest::newRow("-1") << -1 << -2147483632;
    }
    void quitCheckValue()
    {
        QFETCH(int, wParam);
        QFETCH(int, lParam);
        QCOMPARE(QuitCheckValue(wParam), lParam);
    }
    void quitRequestParameter()
    {
        // The tick count is halved into a wParam: 0xFFFFFFFF gives 2147483647, the largest wParam
        // fed to quitCheckValue.
        QCOMPARE(QuitRequestParameter(0xFFFFFFFFu), 2147483647);
        QCOMPARE(QuitRequestParameter(2u), 1);
    }

    // Only a space separates. The command is everything before the first space, untrimmed. The
    // argument is the rest, with spaces and control characters trimmed from both ends. Without a
    // space the whole line is the command, tab and carriage return included.
    void splitCommand_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("argument");
        QTest::newRow("keep-alive") << u"ECHO "_s << u"ECHO"_s << QString();
        QTest::newRow("trailing spaces") << u"LOGIN   "_s << u"LOGIN"_s << QString();
        // A leading space splits at once, which leaves an empty command.
        QTest::newRow("leading spaces") << u"  LOGIN"_s << QString() << u"LOGIN"_s;
        QTest::newRow("tab, no space") << u"LOGIN\t"_s << u"LOGIN\t"_s << QString();
        QTest::newRow("no space, untrimmed") << u"\tLOGIN\r"_s << u"\tLOGIN\r"_s << QString();
        QTest::newRow("lower case") << u"login "_s << u"login"_s << QString();
        QTest::newRow("inner spaces kept") << u"SAFEWEB  a b "_s << u"SAFEWEB"_s << u"a b"_s;
        QTest::newRow("controls trimmed") << u"NAME \x01PC1\x1f\x20"_s << u"NAME"_s << u"PC1"_s;
        QTest::newRow("no-break space kept") << u"NAME \u00a0PC"_s << u"NAME"_s << u"\u00a0PC"_s;
        QTest::newRow("ports") << u"FWSTART 8080;0"_s << u"FWSTART"_s << u"8080;0"_s;
        QTest::newRow("empty") << QString() << QString() << QString();
    }
    void splitCommand()
    {
        QFETCH(QString, line);
        QFETCH(QString, command);
        QFETCH(QString, argument);
        const CommandLine split = SplitCommand(line);
        QCOMPARE(split.command, command);
        QCOMPARE(split.argument, argument);
    }

    void joinCommand()
    {
        // An empty argument still leaves the separating space, which is the form of the keep-alive
        // line.
        QCOMPARE(JoinCommand(Command::ECHO, QString()), u"ECHO "_s);
        QCOMPARE(JoinCommand(Command::NAME, u"PC1"), u"NAME PC1"_s);
    }

    void fetchToken()
    {
        // Each call returns the text before the separator, trimmed, and removes that text and the
        // separator from the front.
        QString text = u" PC1 ;00-11;-1;0;\r\nlast"_s;
        QCOMPARE(FetchToken(text, u";"), u"PC1"_s);
        QCOMPARE(FetchToken(text, u";"), u"00-11"_s);
        QCOMPARE(FetchToken(text, u";"), u"-1"_s);
        QCOMPARE(FetchToken(text, u";"), u"0"_s);
        QCOMPARE(FetchToken(text, u";"), QString()); // "\r\nlast" has no ";": dropped
        QVERIFY(text.isEmpty());

        // Two separators in a row give an empty token and leave the rest after the second one.
        QString lines = u"a\r\n\r\nb"_s;
        QCOMPARE(FetchToken(lines, u"\r\n"), u"a"_s);
        QCOMPARE(FetchToken(lines, u"\r\n"), QString());
        QCOMPARE(lines, u"b"_s);

        QString any = u"x"_s;
        // An empty separator matches nothing, so the whole text is dropped like an unterminated
        // tail.
        QCOMPARE(FetchToken(any, QString()), QString());
        QVERIFY(any.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
