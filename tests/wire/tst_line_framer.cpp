#include "wire/line_cipher.h"
#include "wire/line_framer.h"
#include "wire/protocol.h"
#include "wire/text_fields.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// What a reader makes of a stream: decoded lines as "L:<text>", bodies as "B:<size>:<first
// byte>", and a final "E:<event>" when the framer gives up. SCDATA lines ask for their body.
struct Reader
{
    LineFramer framer;
    QString key = kInitialKey.toString();
    QStringList seen;

    void feed(QByteArrayView bytes)
    {
        framer.feed(bytes);
        drain();
    }

    void drain()
    {
        for (;;) {
            switch (framer.next()) {
            case LineFramer::Event::NeedMore:
                return;
            case LineFramer::Event::Line: {
                const CommandLine line = SplitCommand(framer.decodedLine(key).value_or(u"?"_s));
                seen << u"L:"_s + JoinCommand(line.command, line.argument);
                if (line.command == Command::XHKEY)
                    key = line.argument;
                else if (line.command == Command::SCDATA)
                    framer.expectBody(line.argument);
                break;
            }
            case LineFramer::Event::Body: {
                const QByteArray body = framer.takeBody();
                seen
                    << u"B:%1:%2"_s.arg(body.size()).arg(body.isEmpty() ? -1 : int(uchar(body[0])));
                break;
            }
            case LineFramer::Event::LineTooLong:
                seen << u"E:too long"_s;
                return;
            case LineFramer::Event::BadBodyCount:
                seen << u"E:bad count"_s;
                return;
            }
        }
    }
};

QByteArray wire(QStringView command, QStringView argument, QStringView key = kInitialKey)
{
    return *BuildWireLine(command, argument, key);
}

// A stream that switches keys, carries a 5000-byte frame body full of CR and LF bytes, a
// bare-LF line, an empty line and a line after the body.
QByteArray mixedStream()
{
    QByteArray body(5000, '\n');
    for (int i = 0; i < body.size(); i += 2)
        body[i] = '\r';
    body[0] = char(0xFF);
    QByteArray stream;
    stream += wire(Command::XHKEY, u"0000ABCD");
    stream += wire(Command::NAME, u"PC1", u"0000ABCD");
    stream += wire(Command::SCDATA, u"5000", u"0000ABCD");
    stream += body;
    stream += wire(Command::ECHO, {}, u"0000ABCD");
    stream += EncodeLineToWire(u"SAFEWEB http://x/", u"0000ABCD")->append('\n');
    stream += "\r\n";
    stream += wire(Command::SCDATA, u"0", u"0000ABCD");
    stream += wire(Command::LOGIN, {}, u"0000ABCD");
    return stream;
}

const QStringList kMixedStreamEvents = {
    u"L:XHKEY 0000ABCD"_s,    u"L:NAME PC1"_s, u"L:SCDATA 5000"_s, u"B:5000:255"_s, u"L:ECHO "_s,
    u"L:SAFEWEB http://x/"_s, u"L: "_s,        u"L:SCDATA 0"_s,    u"B:0:-1"_s,     u"L:LOGIN "_s};

} // namespace

class TestFramer : public QObject
{
    Q_OBJECT

private slots:
    void chunking_data()
    {
        QTest::addColumn<int>("chunk"); // 0: the whole stream at once
        QTest::newRow("one byte at a time") << 1;
        QTest::newRow("3 bytes") << 3;
        QTest::newRow("1000 bytes") << 1000;
        QTest::newRow("all at once") << 0;
    }
    void chunking()
    {
        QFETCH(int, chunk);
        const QByteArray stream = mixedStream();
        const qsizetype step = chunk > 0 ? chunk : stream.size();
        Reader reader;
        for (qsizetype at = 0; at < stream.size(); at += step)
            reader.feed(
                QByteArrayView(stream).sliced(at, std::min<qsizetype>(step, stream.size() - at)));
        QCOMPARE(reader.seen, kMixedStreamEvents);
        QCOMPARE(reader.framer.buffered(), 0);
    }

    void lineLimit_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("accepted");
        const auto plain = [](qsizetype n) {
            return *EncodeLineToWire(QString(n, u'x'), kInitialKey);
        };
        QTest::newRow("8191 characters + CR LF") << plain(8191) + "\r\n" << true;
        QTest::newRow("8192 characters + CR LF") << plain(8192) + "\r\n" << false;
        QTest::newRow("16384 bytes + LF") << QByteArray(16384, 'A') + "\n" << true;
        QTest::newRow("16385 bytes + LF") << QByteArray(16385, 'A') + "\n" << false;
    }
    void lineLimit()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, accepted);
        Reader reader;
        reader.feed(QByteArray(line + wire(Command::ECHO, {})));
        if (accepted) {
            QCOMPARE(reader.seen.size(), 2);
            QCOMPARE(reader.seen.last(), u"L:ECHO "_s);
        } else {
            QCOMPARE(reader.seen, QStringList{u"E:too long"_s});
            QVERIFY(reader.framer.hasError());
            QCOMPARE(reader.framer.buffered(), 0);
        }
    }

    void overlongLineIsReportedBeforeItsEnd()
    {
        // A peer that never sends LF must not make the reader buffer without bound.
        Reader reader;
        const QByteArray chunk(4096, 'A');
        for (int i = 0; i < 4; ++i)
            reader.feed(chunk);
        QVERIFY(reader.seen.isEmpty());
        reader.feed("A");
        QCOMPARE(reader.seen, QStringList{u"E:too long"_s});
        // Sticky: what comes later is not read, the error stands.
        reader.feed(wire(Command::ECHO, {}));
        QCOMPARE(reader.seen, (QStringList{u"E:too long"_s, u"E:too long"_s}));
        QCOMPARE(reader.framer.buffered(), 0);
    }

    void bodyCounts_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("negative") << u"-1"_s << false;
        QTest::newRow("not a number") << u"12a"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("sign only") << u"-"_s << false;
        QTest::newRow("over the cap") << QString::number(LineFramer::kMaxBodyBytes + 1) << false;
        QTest::newRow("beyond 64 bits") << u"99999999999999999999999"_s << false;
        QTest::newRow("at the cap") << QString::number(LineFramer::kMaxBodyBytes) << true;
        QTest::newRow("plus sign") << u"+3"_s << true;
        QTest::newRow("zero") << u"0"_s << true;
    }
    void bodyCounts()
    {
        QFETCH(QString, count);
        QFETCH(bool, trusted);
        LineFramer framer;
        QCOMPARE(framer.expectBody(count), trusted);
        QCOMPARE(framer.hasError(), !trusted);
        if (!trusted)
            QCOMPARE(framer.next(), LineFramer::Event::BadBodyCount);
    }

    void wireLineFormat()
    {
        QCOMPARE(wire(Command::ECHO, {}), QByteArray("1E3BCAC853\r\n"));
        QVERIFY(!BuildWireLine(Command::ECHO, {}, QString()));
    }
};

QTEST_GUILESS_MAIN(TestFramer)
#include "tst_line_framer.moc"
