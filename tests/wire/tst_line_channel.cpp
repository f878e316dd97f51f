#include "wire/line_channel.h"
#include "wire/line_cipher.h"
#include "wire/protocol.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// Both ends of a real loopback connection, each in a channel, recording what it delivers:
// commands as "C:<command> <argument>", keys as "K:<key>", frames as "F:<size>:<first
// byte>", failures as "E:<error>".
struct Link
{
    QTcpServer server;
    std::unique_ptr<LineChannel> near;
    std::unique_ptr<LineChannel> far;
    QStringList seen; // what far delivered

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        auto *socket = new QTcpSocket;
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(5000) || !socket->waitForConnected(5000))
            return false;
        near = std::make_unique<LineChannel>(socket);
        far = std::make_unique<LineChannel>(server.nextPendingConnection());
        QObject::connect(
            far.get(), &LineChannel::commandReceived,
            [this](const QString &c, const QString &a) { seen << u"C:"_s + c + u' ' + a; });
        QObject::connect(far.get(), &LineChannel::keyReceived,
                         [this](const QString &key) { seen << u"K:"_s + key; });
        QObject::connect(
            far.get(), &LineChannel::liveUpdateReceived, [this](const QByteArray &body) {
                seen
                    << u"L:%1:%2"_s.arg(body.size()).arg(body.isEmpty() ? -1 : int(uchar(body[0])));
            });
        QObject::connect(far.get(), &LineChannel::frameReceived, [this](const QByteArray &body) {
            seen << u"F:%1:%2"_s.arg(body.size()).arg(body.isEmpty() ? -1 : int(uchar(body[0])));
        });
        QObject::connect(far.get(), &LineChannel::failed, [this](LineChannel::Error error) {
            seen << u"E:"_s + QString::fromLatin1(
                                  QMetaEnum::fromType<LineChannel::Error>().valueToKey(int(error)));
        });
        return true;
    }

    void sendRaw(const QByteArray &bytes)
    {
        near->writeRaw(bytes);
        near->socket()->flush();
    }

    bool waitFor(qsizetype n)
    {
        return QTest::qWaitFor([&] { return seen.size() >= n; }, 5000);
    }
};

} // namespace

class TestLineChannel : public QObject
{
    Q_OBJECT
private slots:
    void keysLinesAndFramesInOrder()
    {
        Link link;
        QVERIFY(link.open());
        link.far->setFrameMode(LineChannel::FrameMode::Delivered);
        QVERIFY(link.near->announceKey(u"0000ABCD"_s));
        QCOMPARE(link.near->sendKey(), u"0000ABCD"_s);
        QVERIFY(link.near->sendCommand(Command::NAME, u"PC\u00e91"));
        // A 70000-byte body full of LF bytes arrives whole, as one event, between lines.
        QByteArray body(70000, '\n');
        body[0] = char(0xFF);
        QVERIFY(link.near->sendCommand(Command::SCDATA, QString::number(body.size())));
        QVERIFY(link.near->writeRaw(body));
        QVERIFY(link.near->sendCommand(Command::SCSTART, u"1024;768"));
        QVERIFY(link.waitFor(4));
        QCOMPARE(link.seen, (QStringList{u"K:0000ABCD"_s, u"C:NAME PC\u00e91"_s, u"F:70000:255"_s,
                                         u"C:SCSTART 1024;768"_s}));
        QCOMPARE(link.far->receiveKey(), u"0000ABCD"_s);
        // The other direction still runs under the initial key.
        QCOMPARE(link.far->sendKey(), kInitialKey.toString());
    }

    void frameCountIsACommandWhereFramesAreNotAccepted()
    {
        Link link;
        QVERIFY(link.open());
        link.near->sendCommand(Command::SCDATA, u"3");
        link.near->sendCommand(Command::ECHO, {});
        QVERIFY(link.waitFor(2));
        QCOMPARE(link.seen, (QStringList{u"C:SCDATA 3"_s, u"C:ECHO "_s}));
    }

    // A live stream's update comes out as one, between the lines around it, the same way as a
    // frame; with frames refused, its line is an ordinary command.
    void liveUpdates()
    {
        for (const auto mode :
             {LineChannel::FrameMode::Delivered, LineChannel::FrameMode::Refused}) {
            Link link;
            QVERIFY(link.open());
            link.far->setFrameMode(mode);
            link.near->sendCommand(Command::LVDATA, u"3");
            link.near->writeRaw("\x01xy");
            link.near->sendCommand(Command::ECHO, {});
            const QStringList seen = mode == LineChannel::FrameMode::Delivered
                                         ? QStringList{u"L:3:1"_s, u"C:ECHO "_s}
                                         : QStringList{u"C:LVDATA 3"_s};
            QVERIFY(link.waitFor(seen.size()));
            QCOMPARE(link.seen.first(seen.size()), seen);
        }
    }

    // Frames read past (not asked for, or no room in the budget) never come out and never
    // hold memory; the lines after them still do; a frame that fits comes out once the
    // budget has room again.
    void framesDroppedOrOverBudget_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("budget");     // -1: none
        QTest::addColumn<qint64>("perChannel"); // -1: the whole budget
        QTest::addColumn<QStringList>("seen");
        const auto dropped = int(LineChannel::FrameMode::Dropped);
        const auto delivered = int(LineChannel::FrameMode::Delivered);
        QTest::newRow("dropped") << dropped << qint64(-1) << qint64(-1)
                                 << QStringList{u"C:ECHO "_s, u"C:ECHO "_s};
        QTest::newRow("delivered, no budget")
            << delivered << qint64(-1) << qint64(-1)
            << QStringList{u"F:5000:65"_s, u"C:ECHO "_s, u"F:10:66"_s, u"C:ECHO "_s};
        QTest::newRow("first over budget, second fits")
            << delivered << qint64(4999) << qint64(-1)
            << QStringList{u"C:ECHO "_s, u"F:10:66"_s, u"C:ECHO "_s};
        QTest::newRow("first over one channel's share, second fits")
            << delivered << qint64(100000) << qint64(4999)
            << QStringList{u"C:ECHO "_s, u"F:10:66"_s, u"C:ECHO "_s};
        QTest::newRow("budget given back after each frame")
            << delivered << qint64(5000) << qint64(-1)
            << QStringList{u"F:5000:65"_s, u"C:ECHO "_s, u"F:10:66"_s, u"C:ECHO "_s};
    }
    void framesDroppedOrOverBudget()
    {
        QFETCH(int, mode);
        QFETCH(qint64, budget);
        QFETCH(qint64, perChannel);
        QFETCH(QStringList, seen);
        Link link;
        QVERIFY(link.open());
        FrameBudget frameBudget(std::max<qint64>(budget, 0), perChannel);
        link.far->setFrameMode(LineChannel::FrameMode(mode));
        if (budget >= 0)
            link.far->setFrameBudget(&frameBudget);
        for (const QByteArray &body : {QByteArray(5000, 'A'), QByteArray(10, 'B')}) {
            link.near->sendCommand(Command::SCDATA, QString::number(body.size()));
            link.near->writeRaw(body);
            link.near->sendCommand(Command::ECHO, {});
        }
        QVERIFY(link.waitFor(seen.size()));
        QTest::qWait(50); // nothing more comes
        QCOMPARE(link.seen, seen);
        QVERIFY(link.far->isOpen());
        QCOMPARE(frameBudget.available(), std::max<qint64>(budget, 0));
    }

    // A peer that announces a huge frame and sends little of it holds the budget for what
    // came, not for what it announced, and closing the channel gives that back.
    void announcedFrameHoldsOnlyWhatCame()
    {
        Link link;
        QVERIFY(link.open());
        FrameBudget frameBudget(LineFramer::kMaxBodyBytes);
        link.far->setFrameMode(LineChannel::FrameMode::Delivered);
        link.far->setFrameBudget(&frameBudget);
        link.near->sendCommand(Command::SCDATA, QString::number(LineFramer::kMaxBodyBytes));
        link.near->writeRaw(QByteArray(300 * 1024, 'x'));
        link.near->socket()->flush();
        QTRY_VERIFY(link.far->bytesRead() > 300 * 1024);
        const qint64 held = LineFramer::kMaxBodyBytes - frameBudget.available();
        QVERIFY2(held >= 300 * 1024 && held <= 1024 * 1024, qPrintable(QString::number(held)));
        link.far->close();
        QCOMPARE(frameBudget.available(), LineFramer::kMaxBodyBytes);
    }

    void errors_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<bool>("staysOpen");
        const QByteArray echo = *BuildWireLine(Command::ECHO, {}, kInitialKey);
        QTest::newRow("over-long line") << QByteArray(LineFramer::kMaxLineBytes + 1, 'A')
                                        << QStringList{u"E:LineTooLong"_s} << false;
        QTest::newRow("frame count not a number")
            << QByteArray(*BuildWireLine(Command::SCDATA, u"12a", kInitialKey) + echo)
            << QStringList{u"E:BadFrameCount"_s} << false;
        QTest::newRow("negative frame count") << *BuildWireLine(Command::SCDATA, u"-1", kInitialKey)
                                              << QStringList{u"E:BadFrameCount"_s} << false;
        // An empty key: every later line fails to decode, each reported, the link stays.
        QTest::newRow("empty key")
            << QByteArray(*BuildWireLine(Command::XHKEY, {}, kInitialKey) + "4142\r\n4142\r\n")
            << QStringList{u"K:"_s, u"E:UndecodableLine"_s, u"E:UndecodableLine"_s} << true;
    }
    void errors()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, seen);
        QFETCH(bool, staysOpen);
        Link link;
        QVERIFY(link.open());
        link.far->setFrameMode(LineChannel::FrameMode::Delivered);
        QSignalSpy nearFailed(link.near.get(), &LineChannel::failed);
        link.sendRaw(stream);
        QVERIFY(link.waitFor(seen.size()));
        QTest::qWait(50); // nothing more comes
        QCOMPARE(link.seen, seen);
        QCOMPARE(link.far->isOpen(), staysOpen);
        // A fatal error aborts the connection: the peer sees it close.
        if (!staysOpen) {
            QTRY_COMPARE_WITH_TIMEOUT(nearFailed.size(), 1, 5000);
            QCOMPARE(nearFailed.first().at(0).value<LineChannel::Error>(),
                     LineChannel::Error::Closed);
            QVERIFY(!link.far->sendCommand(Command::ECHO, {}));
        }
    }

    void linesBeforeThePeerClosesStillCount()
    {
        Link link;
        QVERIFY(link.open());
        link.near->sendCommand(Command::FWSTART, u"8080;0");
        link.near->sendCommand(Command::FWSTOP, {});
        link.near->socket()->disconnectFromHost();
        QVERIFY(link.waitFor(3));
        QCOMPARE(link.seen, (QStringList{u"C:FWSTART 8080;0"_s, u"C:FWSTOP "_s, u"E:Closed"_s}));
        QVERIFY(!link.far->isOpen());
    }

    void closeFromASlotStopsDelivery()
    {
        Link link;
        QVERIFY(link.open());
        QObject::connect(link.far.get(), &LineChannel::commandReceived, link.far.get(),
                         [&link] { link.far->close(); });
        link.sendRaw(*BuildWireLine(Command::LOGIN, {}, kInitialKey) +
                     *BuildWireLine(Command::LOGOUT, {}, kInitialKey));
        QVERIFY(link.waitFor(1));
        QTest::qWait(50);
        QCOMPARE(link.seen, (QStringList{u"C:LOGIN "_s}));
        QVERIFY(!link.far->isOpen());
        QVERIFY(!link.far->sendCommand(Command::ECHO, {}));
    }

    void connectFailureIsReported()
    {
        // A port nobody listens on: the attempt fails and the channel says so.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        auto *socket = new QTcpSocket;
        LineChannel channel(socket);
        QSignalSpy failed(&channel, &LineChannel::failed);
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.first().at(0).value<LineChannel::Error>(), LineChannel::Error::Closed);
        QVERIFY(!failed.first().at(1).toString().isEmpty());
        QVERIFY(!channel.sendCommand(Command::ECHO, {}));
    }
};

QTEST_GUILESS_MAIN(TestLineChannel)
#include "tst_line_channel.moc"
