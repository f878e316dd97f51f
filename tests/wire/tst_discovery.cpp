#include "wire/discovery.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace corvela;

class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void request()
    {
        QCOMPARE(BuildDiscoveryRequest({u"192.168.1.20"_s, u"10.0.0.5"_s}),
                 QByteArray("?\r\n192.168.1.20\r\n10.0.0.5\r\n"));
        QCOMPARE(BuildDiscoveryRequest({}), QByteArray("?\r\n"));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QStringList>("addresses");
        const QStringList two{u"192.168.1.20"_s, u"10.0.0.5"_s};
        QTest::newRow("two addresses") << QByteArray("?\r\n192.168.1.20\r\n10.0.0.5\r\n") << two;
        QTest::newRow("last without CR LF")
            << QByteArray("?\r\n192.168.1.20\r\n10.0.0.5") << QStringList{u"192.168.1.20"_s};
        QTest::newRow("first line not ?") << QByteArray("x\r\n192.168.1.20\r\n") << QStringList();
        QTest::newRow("? trimmed")
            << QByteArray(" ?\t\r\n 10.0.0.5 \r\n") << QStringList{u"10.0.0.5"_s};
        QTest::newRow("?? is not ?") << QByteArray("??\r\n10.0.0.5\r\n") << QStringList();
        QTest::newRow("stops at empty line")
            << QByteArray("?\r\n10.0.0.5\r\n\r\n10.0.0.6\r\n") << QStringList{u"10.0.0.5"_s};
        QTest::newRow("bare LF is not a line end") << QByteArray("?\n10.0.0.5\n") << QStringList();
        QTest::newRow("only ?") << QByteArray("?\r\n") << QStringList();
        QTest::newRow("reply is not a request") << QByteArray("@") << QStringList();
        QTest::newRow("non-ASCII byte")
            << QByteArray("?\r\n10.0.0.\xB5\r\n") << QStringList{u"10.0.0.?"_s};

        // Cut at 1024 bytes: only addresses whose CR LF fits are answered.
        QByteArray longRequest("?\r\n");
        QStringList fitting;
        for (int i = 0; longRequest.size() < 1100; ++i) {
            const QByteArray address =
                "10.0." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250 + 1);
            if (longRequest.size() + address.size() + 2 <= kDiscoveryReceiveBytes)
                fitting << QString::fromLatin1(address);
            longRequest += address + "\r\n";
        }
        QTest::newRow("cut at 1024 bytes") << longRequest << fitting;
    }
    void parse()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QStringList, addresses);
        QCOMPARE(ParseDiscoveryRequest(datagram), addresses);
    }

    // Only the usual dotted form is an address to answer.
    void dottedQuad_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("dotted");
        QTest::newRow("loopback") << u"127.0.0.9"_s << true;
        QTest::newRow("zeros and maxima") << u"0.255.0.255"_s << true;
        QTest::newRow("hex") << u"0x7f.0.0.9"_s << false;
        QTest::newRow("octal") << u"0177.0.0.9"_s << false;
        QTest::newRow("padded") << u"127.000.000.009"_s << false;
        QTest::newRow("decimal number") << u"2130706441"_s << false;
        QTest::newRow("three parts") << u"127.0.9"_s << false;
        QTest::newRow("five parts") << u"127.0.0.0.9"_s << false;
        QTest::newRow("above 255") << u"127.0.0.256"_s << false;
        QTest::newRow("trailing dot") << u"127.0.0.9."_s << false;
        QTest::newRow("empty part") << u"127..0.9"_s << false;
        QTest::newRow("sign") << u"+127.0.0.9"_s << false;
        QTest::newRow("blank") << u"127.0.0.9 "_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void dottedQuad()
    {
        QFETCH(QString, address);
        QFETCH(bool, dotted);
        QCOMPARE(IsDottedQuad(address), dotted);
    }

    void roundTrip()
    {
        const QStringList addresses{u"127.0.0.2"_s, u"172.16.5.77"_s};
        QCOMPARE(ParseDiscoveryRequest(BuildDiscoveryRequest(addresses)), addresses);
    }

    void reply_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("isReply");
        QTest::newRow("@") << QByteArray("@") << true;
        QTest::newRow("@ CR LF") << QByteArray("@\r\n") << false;
        QTest::newRow("request") << QByteArray("?\r\n127.0.0.1\r\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void reply()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, isReply);
        QCOMPARE(IsDiscoveryReply(datagram), isReply);
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
