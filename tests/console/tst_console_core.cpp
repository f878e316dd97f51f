#include "console/agent_server.h"
#include "console/console_actions.h"
#include "console/console_core.h"
#include "console/discovery_responder.h"
#include "images/jpeg_codec.h"
#include "platform/network/network.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/test_files.h"
#include "wire/discovery.h"
#include "wire/live_update.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::FakeAgent;
using corvela::testing::ReadFile;

namespace {

class FixedArpTable : public ArpTable
{
public:
    // 127.0.0.1 has one address; the other loopback addresses one each, from their last number.
    QString findMacAddress(const QString &ipv4) const override
    {
        if (ipv4 == u"127.0.0.1")
            return u"00-11-22-33-44-55"_s;
        if (ipv4.startsWith(u"127.0.0."_s))
            return u"02-00-00-00-00-%1"_s.arg(ipv4.sliced(8).toInt(), 2, 16, QChar(u'0')).toUpper();
        return {};
    }
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

class ScriptedPrompts : public ConsolePrompts
{
public:
    QStringList shown;
    bool answer = true;
    std::optional<QString> text;
    void showError(const QString &t) override { shown << u"error: "_s + t; }
    bool askQuestion(const QString &t) override
    {
        shown << u"ask: "_s + t;
        return answer;
    }
    std::optional<QString> askText(const QString &caption, const QString &prompt,
                                   const QString &proposal) override
    {
        shown << u"input: "_s + caption + u'|' + prompt + u'|' + proposal;
        return text;
    }
};

class RecordingShell : public Shell
{
public:
    QStringList opened;
    bool openWithShell(const QString &t) override
    {
        opened << t;
        return true;
    }
};

class RecordingPower : public PowerControl
{
public:
    QStringList calls;
    bool request(PowerAction action, bool force) override
    {
        calls << PowerActionName(action) + (force ? u" force"_s : u""_s);
        return true;
    }
};

} // namespace

class TestConsoleCore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FixedArpTable m_arp;
    std::unique_ptr<ConsoleCore> m_core;
    QString m_list;

    ConsoleCore &startCore(const QByteArray &listFile = {}, KeepAlive::Intervals keepAlive = {},
                           AgentServerLimits limits = {})
    {
        m_list = m_dir.filePath(u"corvelateacher.ini"_s);
        QFile::remove(m_list);
        if (!listFile.isNull()) {
            QFile file(m_list);
            file.open(QIODevice::WriteOnly);
            file.write(listFile);
        }
        ConsoleCore::Options options;
        options.port = freePort();
        options.listPath = m_list;
        options.keepAlive = keepAlive;
        options.limits = limits;
        m_core = std::make_unique<ConsoleCore>(m_arp, options);
        if (!m_core->start())
            qFatal("console did not start: %s", qPrintable(m_core->listenError()));
        return *m_core;
    }

    // An agent that has connected and named itself, with its state lines received.
    std::unique_ptr<FakeAgent> named(const QString &name, int stateLines = 2)
    {
        auto agent = std::make_unique<FakeAgent>();
        if (!agent->connectTo(m_core->port(), name) || !agent->waitForLines(1 + stateLines))
            return nullptr;
        return agent;
    }

    // A named agent that says it streams live, once the console knows that; the watcher's
    // LVSTART has reached it (argument: what it says). Null when something did not come.
    std::unique_ptr<FakeAgent> liveAgent(ConsoleCore &core, const QString &name,
                                         ConsoleCore::ScreenWatcher watcher,
                                         const QString &startArgument = {})
    {
        std::unique_ptr<FakeAgent> agent = named(name);
        if (!agent)
            return nullptr;
        agent->send(Command::LIVE, u"1");
        TComputer *computer = core.find(name);
        if (!QTest::qWaitFor([&] { return core.isLive(computer); }) ||
            !core.StartScreen(computer, watcher) || !agent->waitForLines(4) ||
            agent->lines().last() != u"LVSTART "_s + startArgument)
            return nullptr;
        return agent;
    }

private slots:
    void cleanup() { m_core.reset(); }

    void sessionStartAndState()
    {
        ConsoleCore &core = startCore("PC2;;-1;0;;\r\nPC3;;0;0;http://x/;\r\n");
        QSignalSpy firstConnection(&core, &ConsoleCore::firstConnection);

        // The console speaks first, under the initial key, and only its key until NAME.
        FakeAgent silent;
        QVERIFY(silent.connectTo(core.port(), QString(), false));
        QVERIFY(silent.waitForLines(1));
        // (the fake's channel reads under the initial key until the console's key comes)
        QVERIFY(silent.lines().value(0).startsWith(u"XHKEY "_s));
        QCOMPARE(firstConnection.size(), 1);
        QTest::qWait(50);
        QCOMPARE(silent.lines().size(), 1);

        // A new computer: inserted checked, locked, internet disabled.
        std::unique_ptr<FakeAgent> fresh = named(u"PC1"_s);
        QVERIFY(fresh);
        QCOMPARE(fresh->commands(), (QStringList{u"LOGOUT "_s, u"FWSTART "_s}));
        TComputer *pc1 = core.find(u"PC1");
        QVERIFY(pc1 && pc1->online() && pc1->Checked);
        QCOMPARE(pc1->MacAddress, u"00-11-22-33-44-55"_s);
        QCOMPARE(core.indexOf(pc1), 0);

        // Known computers get their stored state back, in order.
        QCOMPARE(named(u"PC2"_s)->commands(), (QStringList{u"LOGIN "_s, u"FWSTOP "_s}));
        QCOMPARE(named(u"PC3"_s, 3)->commands(),
                 (QStringList{u"LOGOUT "_s, u"FWSTOP "_s, u"SAFEWEB http://x/"_s}));
        QCOMPARE(firstConnection.size(), 1);
    }

    void agentKeyIsOnlyForItsDirection()
    {
        startCore();
        FakeAgent agent;
        QVERIFY(agent.connectTo(m_core->port(), QString(), false));
        agent.announceKey(u"abc"_s);
        agent.send(Command::NAME, u"PC9");
        QVERIFY(agent.waitForLines(3)); // our lines still come under the console's own key
        QCOMPARE(agent.commands(), (QStringList{u"LOGOUT "_s, u"FWSTART "_s}));
        QVERIFY(m_core->find(u"PC9"));
    }

    // A computer keeps the connection that still speaks for it: a second connection naming
    // it is refused while the first one is heard, and takes over once the first has gone
    // silent or closed. One connection names one computer, once.
    void secondConnectionForAComputer()
    {
        AgentServerLimits limits;
        limits.takeOverSilenceMs = 400;
        ConsoleCore &core = startCore({}, {}, limits);
        std::unique_ptr<FakeAgent> real = named(u"PC1"_s);
        TComputer *pc1 = core.find(u"PC1");

        // An impostor while the real agent speaks: closed, and gets nothing.
        FakeAgent impostor;
        QVERIFY(impostor.connectTo(core.port(), u"PC1"_s));
        for (int i = 0; i < 3; ++i) {
            real->send(Command::ECHO, {});
            QTest::qWait(100);
        }
        QTRY_COMPARE(impostor.socket().state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(impostor.commands(), QStringList());
        core.SetUnlocked(pc1, true);
        QVERIFY(real->waitForLines(4));
        QCOMPARE(real->lines().last(), u"LOGIN "_s);

        // Silent for longer than the limit: a new connection takes over with the state, and
        // the old one's close does not take the computer offline.
        QTest::qWait(500);
        std::unique_ptr<FakeAgent> back = named(u"PC1"_s);
        QVERIFY(back);
        QCOMPARE(back->commands(), (QStringList{u"LOGIN "_s, u"FWSTART "_s}));
        QTRY_COMPARE(real->socket().state(), QAbstractSocket::UnconnectedState);
        QTest::qWait(50);
        QVERIFY(pc1->online());
        QCOMPARE(core.connectionCount(), 1);

        // A second NAME on the same connection closes it.
        back->send(Command::NAME, u"PC7");
        QTRY_COMPARE(back->socket().state(), QAbstractSocket::UnconnectedState);
        QTRY_VERIFY(!pc1->online());
        QVERIFY(!core.find(u"PC7"));

        // Once the connection closed, the computer is taken at once.
        QVERIFY(named(u"PC1"_s));
        QTRY_VERIFY(pc1->online());
    }

    // Names the list cannot store safely are refused at NAME: the connection is closed and
    // nothing reaches the list.
    void namesTheListCannotHold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("forged entries") << u"X;;0;0;;\r\nPC-07;;-1;0;http://evil/"_s;
        QTest::newRow("line feed") << u"A\nB"_s;
        QTest::newRow("control character") << QString(u"A"_s + QChar(1) + u"B"_s);
        QTest::newRow("64 characters") << QString(64, u'x');
        QTest::newRow("empty") << QString(u""_s);
    }
    void namesTheListCannotHold()
    {
        QFETCH(QString, name);
        ConsoleCore &core = startCore();
        FakeAgent agent;
        QVERIFY(agent.connectTo(core.port(), name));
        QTRY_COMPARE(agent.socket().state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(core.count(), 0);
        QCOMPARE(agent.commands(), QStringList());
        QVERIFY(named(QString(63, u'x'))); // the longest name that is taken
        QCOMPARE(core.count(), 1);
    }

    // Connections are bounded: one that never names a computer is closed after the time
    // given, and one address cannot hold more than its share.
    void connectionsAreBounded()
    {
        AgentServerLimits limits;
        limits.nameTimeoutMs = 300;
        limits.maxPerPeer = 3;
        ConsoleCore &core = startCore({}, {}, limits);
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        FakeAgent silent[2];
        for (FakeAgent &a : silent)
            QVERIFY(a.connectTo(core.port(), QString()));
        QTRY_COMPARE(core.connectionCount(), 3);
        FakeAgent extra;
        QVERIFY(extra.connectTo(core.port(), QString()));
        QTRY_COMPARE(extra.socket().state(), QAbstractSocket::UnconnectedState);
        // The unnamed ones go; the named one stays, however long it takes.
        for (FakeAgent &a : silent)
            QTRY_COMPARE(a.socket().state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(core.connectionCount(), 1);
        QTest::qWait(400);
        QCOMPARE(agent->socket().state(), QAbstractSocket::ConnectedState);
        QVERIFY(core.find(u"PC1")->online());
        // Room again for the address.
        QVERIFY(named(u"PC2"_s));
    }

    // An address that keeps reopening refused connections fills no log: a few lines, then
    // one line with the count of those left out.
    void refusalsAreLoggedAtABoundedRate()
    {
        AgentServerLimits limits;
        limits.maxPerPeer = 1;
        ConsoleCore &core = startCore({}, {}, limits);
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        QVERIFY(agent);
        static QAtomicInt logged;
        logged = 0;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
                if (text.startsWith(u"Connection from"_s))
                    logged.ref();
            });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        constexpr int kRefused = 200;
        std::vector<std::unique_ptr<FakeAgent>> refused;
        for (int i = 0; i < kRefused; ++i) {
            refused.push_back(std::make_unique<FakeAgent>());
            QVERIFY(refused.back()->connectTo(core.port(), QString()));
        }
        for (const auto &a : refused)
            QTRY_COMPARE(a->socket().state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(logged.loadRelaxed() <= AgentServer::kWarningsPerSpan,
                 qPrintable(u"%1 lines for %2 refusals"_s.arg(logged.loadRelaxed()).arg(kRefused)));
        QVERIFY(agent->socket().state() == QAbstractSocket::ConnectedState);
    }

    // When the process runs out of descriptors the listener waits and tries again; agents
    // register once descriptors are free.
    void acceptingResumesAfterDescriptorsRunOut()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' checks open pipes themselves; without descriptors they report
        // every checked call.
        QSKIP("needs a process whose checks do not take descriptors");
#endif
        ConsoleCore &core = startCore();
        // An agent first: accepting has ended normally before ("try again"), which is when a
        // listener that keeps its first error mistakes the shortage for nothing to do.
        std::unique_ptr<FakeAgent> first = named(u"PC0"_s);
        QVERIFY(first);
        rlimit original{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &original), 0);
        const auto openDescriptors = [] {
            return int(
                QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
        };
        const auto cpuSeconds = [] {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        // The shortage is seen and said (the test fails when the message does not come).
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Accepting connections failed"_s));
        rlimit tight = original;
        tight.rlim_cur = rlim_t(openDescriptors() + 6);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 12; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, core.port());
            flood.push_back(std::move(socket));
        }
        QTest::qWait(200); // the listener meets the limit
        const double before = cpuSeconds();
        QTest::qWait(1000);
        const double spent = cpuSeconds() - before;
        flood.clear();
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &original), 0);
        // Waiting, not spinning: a listener that retries at once burns a whole core.
        QVERIFY2(spent < 0.5, qPrintable(u"%1 s of processor time in 1 s"_s.arg(spent)));
        std::unique_ptr<FakeAgent> agent = std::make_unique<FakeAgent>();
        QVERIFY(agent->connectTo(core.port(), u"PC1"_s));
        QTRY_VERIFY_WITH_TIMEOUT(core.find(u"PC1") && core.find(u"PC1")->online(), 10000);
        QVERIFY(core.find(u"PC0")->online());
    }

    void removedComputerIsForgottenByItsConnections()
    {
        AgentServerLimits limits;
        limits.takeOverSilenceMs = 0;
        ConsoleCore &core = startCore({}, {}, limits);
        QSignalSpy viewer(&core, &ConsoleCore::viewerSetUp);
        std::unique_ptr<FakeAgent> old = named(u"PC1"_s);
        std::unique_ptr<FakeAgent> newer = named(u"PC1"_s);
        newer->socket().abort();
        QTRY_VERIFY(!core.find(u"PC1")->online());
        core.RemoveComputer(core.find(u"PC1"));
        QCOMPARE(core.count(), 0);
        // The older connection once spoke for the computer; it must not reach it now.
        old->send(Command::SCSTART, u"800;600");
        QTest::qWait(100);
        QCOMPARE(viewer.size(), 0);
    }

    void screenLines_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("shown");
        QTest::newRow("both positive") << u"1024;768"_s << true;
        QTest::newRow("zero height") << u"1024;0"_s << false;
        QTest::newRow("not a number") << u"x;768"_s << false;
        QTest::newRow("no separator") << u"1024"_s << false;
        QTest::newRow("second part not a number") << u"1024;768;1"_s << false;
    }
    void screenLines()
    {
        QFETCH(QString, argument);
        QFETCH(bool, shown);
        ConsoleCore &core = startCore();
        QSignalSpy viewer(&core, &ConsoleCore::viewerSetUp);
        FakeAgent unnamed;
        QVERIFY(unnamed.connectTo(core.port()));
        unnamed.send(Command::SCSTART, u"800;600"); // before NAME: ignored
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        agent->send(Command::SCSTART, argument);
        agent->send(Command::ECHO, {});
        QTest::qWait(100);
        QCOMPARE(viewer.size(), shown ? 1 : 0);
    }

    // An agent that streams live: the viewer's watch starts the stream (LVSTART), each update
    // is drawn over the computer's screen and pulls the next one (LVNEXT); a tile that does not
    // decode asks for the whole screen again; an update that cannot be read ends the
    // connection, and so do updates far faster than they were asked for. Its pictures are the
    // colours its tiles carry.
    void liveScreenStream()
    {
        ConsoleCore &core = startCore();
        QSignalSpy viewer(&core, &ConsoleCore::viewerSetUp);
        QSignalSpy full(&core, &ConsoleCore::frameDecoded);
        std::unique_ptr<FakeAgent> agent =
            liveAgent(core, u"PC1"_s, ConsoleCore::ScreenWatcher::Viewer);
        QVERIFY(agent);
        TComputer *pc1 = core.find(u"PC1");

        JpegEncoder encoder;
        const auto tile = [&encoder](const QRect &area, const QColor &colour) {
            QImage picture(area.size(), QImage::Format_RGB32);
            picture.fill(colour);
            return LiveTile{area, encoder.encode(picture, 90).toByteArray()};
        };
        const auto sendUpdate = [&agent](const LiveUpdate &update) {
            const QByteArray body = EncodeLiveUpdate(update);
            agent->send(Command::LVDATA, QString::number(body.size()));
            agent->sendRaw(body);
        };
        const auto colourAt = [&full](int x, int y) {
            return QColor(full.last().at(1).value<QImage>().pixel(x, y));
        };
        const auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) +
                       qAbs(a.blue() - b.blue()) <
                   24;
        };

        sendUpdate({QSize(128, 64),
                    true,
                    {tile(QRect(0, 0, 64, 64), Qt::red), tile(QRect(64, 0, 64, 64), Qt::blue)},
                    {},
                    {}});
        QTRY_COMPARE(viewer.size(), 1);
        QCOMPARE(viewer[0].at(1).toInt(), 128);
        QTRY_COMPARE(full.size(), 1);
        QVERIFY(near(colourAt(10, 10), Qt::red) && near(colourAt(100, 10), Qt::blue));
        QVERIFY(agent->waitForLines(5));
        QCOMPARE(agent->lines().last(), u"LVNEXT "_s);

        sendUpdate({QSize(128, 64), false, {tile(QRect(0, 0, 64, 64), Qt::green)}, {}, {}});
        QTRY_COMPARE(full.size(), 2);
        QVERIFY(near(colourAt(10, 10), Qt::green) && near(colourAt(100, 10), Qt::blue));
        QVERIFY(agent->waitForLines(6));
        QCOMPARE(agent->lines().last(), u"LVNEXT "_s);
        QCOMPARE(viewer.size(), 1);

        // A tile that is no picture: the whole screen again, please.
        sendUpdate({QSize(128, 64), false, {{QRect(0, 0, 64, 64), QByteArray("no JPEG")}}, {}, {}});
        QVERIFY(agent->waitForLines(7));
        QCOMPARE(agent->lines().last(), u"LVSTART "_s);
        QCOMPARE(full.size(), 2);

        agent->send(Command::LVDATA, u"3");
        agent->sendRaw("\x07xy");
        QTRY_VERIFY(!pc1->online());

        // A screen the console would have to hold at a gigabyte ends the connection too.
        std::unique_ptr<FakeAgent> huge =
            liveAgent(core, u"PC2"_s, ConsoleCore::ScreenWatcher::Viewer);
        QVERIFY(huge);
        TComputer *pc2 = core.find(u"PC2");
        const QByteArray body = EncodeLiveUpdate(
            {QSize(16384, 16384), true, {tile(QRect(0, 0, 64, 64), Qt::red)}, {}, {}});
        huge->send(Command::LVDATA, QString::number(body.size()));
        huge->sendRaw(body);
        QTRY_VERIFY(!pc2->online());

        // Updates nobody asked for, one after the other in one go: the console draws a few
        // and ends the connection rather than queue them all.
        std::unique_ptr<FakeAgent> flood =
            liveAgent(core, u"PC3"_s, ConsoleCore::ScreenWatcher::Viewer);
        QVERIFY(flood);
        TComputer *pc3 = core.find(u"PC3");
        const QByteArray whole =
            EncodeLiveUpdate({QSize(128, 64), true, {tile(QRect(0, 0, 128, 64), Qt::red)}, {}, {}});
        for (int i = 0; i < 200; ++i) {
            flood->send(Command::LVDATA, QString::number(whole.size()));
            flood->sendRaw(whole);
        }
        QTRY_VERIFY(!pc3->online());
    }

    // The overview alone takes small pictures of its thumbnail size from a live agent; the
    // viewer takes the whole stream, and the overview its small pictures again after it.
    void liveThumbnailsForTheOverview()
    {
        using Watcher = ConsoleCore::ScreenWatcher;
        ConsoleCore &core = startCore();
        core.setThumbnailSize(QSize(160, 90));
        QSignalSpy thumbnails(&core, &ConsoleCore::thumbnailDecoded);
        std::unique_ptr<FakeAgent> agent =
            liveAgent(core, u"PC1"_s, Watcher::Overview, u"thumb;160;90"_s);
        QVERIFY(agent);
        TComputer *pc1 = core.find(u"PC1");

        QImage small(160, 90, QImage::Format_RGB32);
        small.fill(Qt::red);
        JpegEncoder encoder;
        const QByteArray jpeg = encoder.encode(small, 90).toByteArray();
        agent->send(Command::LVTHUMB, QString::number(jpeg.size()));
        agent->sendRaw(jpeg);
        QTRY_COMPARE(thumbnails.size(), 1);
        QCOMPARE(thumbnails[0].at(1).value<QImage>().size(), QSize(160, 90));
        QVERIFY(agent->waitForLines(5));
        QCOMPARE(agent->lines().last(), u"LVNEXT "_s);

        QVERIFY(core.StartScreen(pc1, Watcher::Viewer));
        QVERIFY(agent->waitForLines(6));
        QCOMPARE(agent->lines().last(), u"LVSTART "_s);
        core.StopScreen(pc1, Watcher::Viewer);
        QVERIFY(agent->waitForLines(7));
        QCOMPARE(agent->lines().last(), u"LVSTART thumb;160;90"_s);
        core.StopScreen(pc1, Watcher::Overview);
        QVERIFY(agent->waitForLines(8));
        QCOMPARE(agent->lines().last(), u"LVSTOP "_s);

        // The overview asks before it knows its thumbnails' size: the whole stream at first,
        // small pictures as soon as the size is set.
        core.setThumbnailSize(QSize());
        QVERIFY(core.StartScreen(pc1, Watcher::Overview));
        QVERIFY(agent->waitForLines(9));
        QCOMPARE(agent->lines().last(), u"LVSTART "_s);
        core.setThumbnailSize(QSize(120, 68));
        QVERIFY(agent->waitForLines(10));
        QCOMPARE(agent->lines().last(), u"LVSTART thumb;120;68"_s);

        // A computer watched before it says that it streams (the overview asks as soon as it
        // comes) goes from frames to small pictures once it does.
        std::unique_ptr<FakeAgent> late = named(u"PC2"_s);
        QVERIFY(late);
        TComputer *pc2 = core.find(u"PC2");
        QVERIFY(core.StartScreen(pc2, Watcher::Overview));
        QVERIFY(late->waitForLines(4));
        QCOMPARE(late->lines().last(), u"SCSTART "_s);
        late->send(Command::LIVE, u"1");
        QVERIFY(late->waitForLines(6));
        QCOMPARE(late->lines().mid(4), QStringList({u"SCSTOP "_s, u"LVSTART thumb;120;68"_s}));
        core.StopScreen(pc2, Watcher::Overview);
        QVERIFY(late->waitForLines(7));
        QCOMPARE(late->lines().last(), u"LVSTOP "_s);
    }

    // Frames come only after the console asked with SCSTART; after SCSTOP they are read
    // and dropped; a frame on a connection never asked closes it.
    void framesOnlyWhenAsked()
    {
        ConsoleCore &core = startCore();
        QSignalSpy frames(&core, &ConsoleCore::frameReceived);
        QSignalSpy viewer(&core, &ConsoleCore::viewerSetUp);
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        TComputer *pc1 = core.find(u"PC1");
        QVERIFY(core.SendCommand(pc1, Command::SCSTART, {}));
        QVERIFY(agent->waitForLines(4));
        QByteArray body(5000, '\n');
        body[0] = char(0xFF);
        agent->send(Command::SCDATA, u"5000");
        agent->sendRaw(body);
        agent->send(Command::SCSTART, u"640;480");
        QTRY_COMPARE(viewer.size(), 1);
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0][1].toByteArray(), body);

        QVERIFY(core.SendCommand(pc1, Command::SCSTOP, {}));
        QVERIFY(agent->waitForLines(5));
        agent->send(Command::SCDATA, u"5000"); // still in flight
        agent->sendRaw(body);
        agent->send(Command::SCSTART, u"640;480");
        QTRY_COMPARE(viewer.size(), 2);
        QCOMPARE(frames.size(), 1);
        QVERIFY(pc1->online());

        std::unique_ptr<FakeAgent> other = named(u"PC2"_s);
        other->send(Command::SCDATA, u"5000");
        other->sendRaw(body);
        QTRY_COMPARE(other->socket().state(), QAbstractSocket::UnconnectedState);
        QTRY_VERIFY(!core.find(u"PC2")->online());
        QCOMPARE(frames.size(), 1);
    }

    void brokenStreamsAreDropped_data()
    {
        QTest::addColumn<QString>("frameSize"); // empty: an over-long line instead
        QTest::newRow("over-long line") << QString();
        QTest::newRow("negative frame size") << u"-5"_s;
        QTest::newRow("frame size not a number") << u"5k"_s;
        QTest::newRow("frame size over the cap") << u"999999999"_s;
    }
    void brokenStreamsAreDropped()
    {
        QFETCH(QString, frameSize);
        ConsoleCore &core = startCore();
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        QVERIFY(core.SendCommand(core.find(u"PC1"), Command::SCSTART, {}));
        QVERIFY(agent->waitForLines(4));
        if (frameSize.isEmpty())
            agent->sendRaw(QByteArray(20000, 'A'));
        else
            agent->send(Command::SCDATA, frameSize);
        QTRY_COMPARE(agent->socket().state(), QAbstractSocket::UnconnectedState);
        QTRY_VERIFY(!core.find(u"PC1")->online());
        QCOMPARE(core.connectionCount(), 0);
    }

    // The viewer and the overview ask for screens on their own: the viewer opens only on the
    // answer it asked for (or one nobody asked for), and SCSTOP goes out only once no watcher
    // wants the screen; frames are decoded for whoever watches, at that watcher's size.
    void screenWatchers()
    {
        using Watcher = ConsoleCore::ScreenWatcher;
        ConsoleCore &core = startCore();
        core.setThumbnailSize(QSize(320, 240));
        QSignalSpy viewer(&core, &ConsoleCore::viewerSetUp);
        QSignalSpy announced(&core, &ConsoleCore::screenAnnounced);
        QSignalSpy full(&core, &ConsoleCore::frameDecoded);
        QSignalSpy thumbnails(&core, &ConsoleCore::thumbnailDecoded);
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        TComputer *pc1 = core.find(u"PC1");
        QImage picture(1280, 960, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 40));
        JpegEncoder encoder;
        const QByteArray jpeg = encoder.encode(picture, 90).toByteArray();
        const auto sendFrame = [&](const QByteArray &body) {
            agent->send(Command::SCDATA, QString::number(body.size()));
            agent->sendRaw(body);
        };

        QVERIFY(core.StartScreen(pc1, Watcher::Overview));
        QVERIFY(agent->waitForLines(4));
        QCOMPARE(agent->lines().last(), u"SCSTART "_s);
        agent->send(Command::SCSTART, u"1280;960");
        sendFrame(jpeg);
        QTRY_COMPARE(thumbnails.size(), 1);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(viewer.size(), 0); // the overview's answer
        // Scaled by the decoder: 1/4 still fills 320x240, 1/8 would not.
        QCOMPARE(thumbnails[0][1].value<QImage>().size(), QSize(320, 240));
        QCOMPARE(full.size(), 0);

        QVERIFY(core.StartScreen(pc1, Watcher::Viewer));
        QVERIFY(agent->waitForLines(5));
        agent->send(Command::SCSTART, u"1280;960");
        sendFrame(jpeg);
        QTRY_COMPARE(full.size(), 1);
        QCOMPARE(viewer.size(), 1);
        const QImage decoded = full[0][1].value<QImage>();
        QCOMPARE(decoded.size(), QSize(1280, 960));
        QVERIFY(qAbs(decoded.pixelColor(640, 480).red() - 200) < 8);
        QTRY_COMPARE(thumbnails.size(), 2);

        // A damaged frame and an empty one decode to nothing; the stream goes on.
        QByteArray damaged = jpeg;
        damaged.truncate(jpeg.size() / 2);
        sendFrame(damaged);
        agent->send(Command::SCDATA, u"0");
        sendFrame(jpeg);
        QTRY_COMPARE(full.size(), 2);
        // (Each picture comes on its own from the network thread.)
        QTRY_COMPARE(thumbnails.size(), 3);

        // The viewer lets go while the overview still watches: no SCSTOP.
        core.StopScreen(pc1, Watcher::Viewer);
        QVERIFY(!core.isWatching(pc1, Watcher::Viewer));
        agent->send(Command::ECHO, {});
        QTest::qWait(200);
        QCOMPARE(agent->lines().size(), 5);
        sendFrame(jpeg);
        QTRY_COMPARE(thumbnails.size(), 4);
        QCOMPARE(full.size(), 2);
        core.StopScreen(pc1, Watcher::Overview);
        QVERIFY(agent->waitForLines(6));
        QCOMPARE(agent->lines().last(), u"SCSTOP "_s);

        // An answer nobody here asked for opens the viewer, as the agent's own always did.
        agent->send(Command::SCSTART, u"800;600");
        QTRY_COMPARE(viewer.size(), 2);

        // Sharing ends with the connection: nothing is watched after it.
        QVERIFY(core.StartScreen(pc1, Watcher::Overview));
        QVERIFY(agent->waitForLines(7));
        agent->socket().abort();
        QTRY_VERIFY(!pc1->online());
        QVERIFY(!core.isWatching(pc1, Watcher::Overview));
        QVERIFY(!core.StartScreen(pc1, Watcher::Viewer)); // offline: nothing sent
    }

    // A frame body that stops half-way ends that connection after the rate window; the
    // console serves the other computers meanwhile.
    void stalledFrameEndsItsConnection()
    {
        AgentServerLimits limits;
        limits.frameRateWindowMs = 400;
        ConsoleCore &core = startCore({}, {}, limits);
        std::unique_ptr<FakeAgent> stuck = named(u"PC1"_s);
        std::unique_ptr<FakeAgent> other = named(u"PC2"_s);
        QVERIFY(core.StartScreen(core.find(u"PC1"), ConsoleCore::ScreenWatcher::Viewer));
        QVERIFY(stuck->waitForLines(4));
        stuck->send(Command::SCDATA, u"100000");
        stuck->sendRaw(QByteArray(1000, 'x'));
        QSignalSpy viewer(&core, &ConsoleCore::viewerSetUp);
        other->send(Command::SCSTART, u"640;480");
        QTRY_COMPARE(viewer.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(stuck->socket().state(), QAbstractSocket::UnconnectedState,
                                  10000);
        QTRY_VERIFY(!core.find(u"PC1")->online());
        QVERIFY(core.find(u"PC2")->online());
    }

    // Two computers announce frames that would together take the whole frame budget and
    // trickle them in: they hold only what came, a third computer's frame comes through, and
    // the tricklers' connections end once they fall under the least rate.
    void tricklingFramesLeaveRoomForOthers()
    {
        AgentServerLimits limits;
        limits.frameBytes = 1024 * 1024;
        limits.frameBytesPerComputer = 600 * 1024;
        limits.frameRateWindowMs = 400;
        ConsoleCore &core = startCore({}, {}, limits);
        QSignalSpy frames(&core, &ConsoleCore::frameReceived);
        QSignalSpy announced(&core, &ConsoleCore::screenAnnounced);
        std::vector<std::unique_ptr<FakeAgent>> agents;
        for (const QString &name : {u"PC1"_s, u"PC2"_s, u"PC3"_s}) {
            agents.push_back(named(name));
            QVERIFY(core.SendCommand(core.find(name), Command::SCSTART, {}));
            QVERIFY(agents.back()->waitForLines(4));
        }
        // The console reads each announcement with the frame line after it.
        for (int i = 0; i < 2; ++i) {
            agents[size_t(i)]->send(Command::SCSTART, u"640;480"_s);
            agents[size_t(i)]->send(Command::SCDATA, QString::number(500 * 1024));
            agents[size_t(i)]->sendRaw(QByteArray(1000, 'x'));
        }
        QTRY_COMPARE(announced.size(), 2);
        QByteArray body(400 * 1024, 'y');
        body[0] = char(0xFF);
        agents[2]->send(Command::SCDATA, QString::number(body.size()));
        agents[2]->sendRaw(body);
        QTRY_COMPARE(frames.size(), 1);
        QCOMPARE(frames[0][0].value<TComputer *>(), core.find(u"PC3"));
        QCOMPARE(frames[0][1].toByteArray(), body);
        QTRY_VERIFY(!core.find(u"PC1")->online() && !core.find(u"PC2")->online());
        QVERIFY(core.find(u"PC3")->online());
    }

    void keepAliveInterval()
    {
        ConsoleCore &core = startCore("A1;;0;0;;\r\nA2;;0;0;;\r\nA3;;0;0;;\r\n");
        QCOMPARE(core.keepAliveInterval(), 3333);
        core.list().findOrInsert(u"A4"_s);
        QCOMPARE(core.keepAliveInterval(), 2500);
        core.RemoveComputer(core.find(u"A4"));
        QCOMPARE(core.keepAliveInterval(), 2500);
    }

    // The keep-alive takes the list in turn, one computer per tick; an offline computer's
    // turn sends nothing, and a round over the list takes about the round time.
    void keepAliveReachesOnlineComputers()
    {
        KeepAlive::Intervals fast;
        fast.roundMs = 200;
        fast.firstTickMs = 20;
        fast.minTickMs = 10;
        ConsoleCore &core = startCore("A1;;0;0;;\r\n", fast);
        std::unique_ptr<FakeAgent> agent = named(u"A2"_s);
        QCOMPARE(core.keepAliveInterval(), 100);
        // Two ticks: one to the offline A1 (nothing), one to A2.
        QVERIFY(agent->waitForLines(4, 5000));
        QCOMPARE(agent->lines().last(), u"ECHO "_s);
        // A2 gets one ECHO per round (200 ms), not one per tick (100 ms): in one more second
        // at most six more, where one per tick would give ten. (An upper bound only: a busy
        // machine makes timers late, never much early.)
        QTest::qWait(1000);
        const qsizetype echoes = agent->lines().count(u"ECHO "_s);
        QVERIFY2(echoes <= 7, qPrintable(QString::number(echoes)));
    }

    // The silence limit is two rounds as the keep-alive really runs them: a list too long for
    // one computer per tick makes the round longer; one that shrank never makes the limit
    // shorter than two nominal rounds.
    void silenceLimitFollowsTheRound_data()
    {
        QTest::addColumn<int>("computers");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("roundMs");
        QTest::addColumn<int>("limitMs");
        QTest::newRow("one") << 1 << 0 << 10000 << 20000;
        QTest::newRow("three") << 3 << 0 << 9999 << 20000;
        QTest::newRow("fifty, ticks at their fastest") << 50 << 0 << 12500 << 25000;
        QTest::newRow("seventy-nine") << 79 << 0 << 19750 << 39500;
        QTest::newRow("eighty, two per tick") << 80 << 0 << 10000 << 20000;
        QTest::newRow("four, two removed") << 4 << 2 << 5000 << 20000;
    }
    void silenceLimitFollowsTheRound()
    {
        QFETCH(int, computers);
        QFETCH(int, removed);
        QFETCH(int, roundMs);
        QFETCH(int, limitMs);
        ComputerList list({});
        KeepAlive keepAlive(list, [](TComputer *) {}, {});
        for (int i = 0; i < computers; ++i)
            list.findOrInsert(u"PC%1"_s.arg(i));
        for (int i = 0; i < removed; ++i)
            list.remove(list.at(0));
        QCOMPARE(keepAlive.roundLengthMs(), roundMs);
        QCOMPARE(keepAlive.silenceLimitMs(), limitMs);
    }

    // An agent that sends nothing for two keep-alive rounds shows "not responding" in place of
    // its state, which comes back with its next line; an idle agent that sends its own ECHO
    // twice a round, as the real one does, never shows it; a closed connection shows offline.
    void silentAgentIsNotResponding()
    {
        KeepAlive::Intervals fast;
        fast.roundMs = 500;
        fast.firstTickMs = 20;
        fast.minTickMs = 10;
        ConsoleCore &core = startCore({}, fast);
        QElapsedTimer sinceLastLine; // started before the quiet agent's last line
        sinceLastLine.start();
        std::unique_ptr<FakeAgent> quiet = named(u"PC1"_s);
        std::unique_ptr<FakeAgent> healthy = named(u"PC2"_s);
        QVERIFY(quiet && healthy);
        healthy->echoEvery(fast.roundMs / 5);
        TComputer *pc1 = core.find(u"PC1");
        TComputer *pc2 = core.find(u"PC2");
        QCOMPARE(core.silenceLimitMs(), 1000);
        bool healthyFlagged = false;
        qint64 flaggedAfterMs = -1;
        QObject watching;
        connect(&core.list(), &QAbstractItemModel::dataChanged, &watching, [&] {
            healthyFlagged = healthyFlagged || pc2->NotResponding;
            if (pc1->NotResponding && flaggedAfterMs < 0)
                flaggedAfterMs = sinceLastLine.elapsed();
        });
        core.SetUnlocked(pc1, true);
        const QModelIndex row = core.list().index(core.indexOf(pc1));

        QTRY_VERIFY_WITH_TIMEOUT(pc1->NotResponding, 5000);
        QVERIFY2(flaggedAfterMs >= core.silenceLimitMs(),
                 qPrintable(QString::number(flaggedAfterMs)));
        QVERIFY(pc1->online() && pc1->Unlocked); // the stored state stays
        QCOMPARE(row.data(ComputerList::StatusTextRole).toString(), u"not responding"_s);
        QCOMPARE(row.data(Qt::DisplayRole).toString(), u"PC1  (not responding)"_s);
        QCOMPARE(row.data(Qt::ForegroundRole).value<QColor>(), QColor(210, 105, 0));
        QVERIFY(row.data(ComputerList::NotRespondingRole).toBool());
        QVERIFY(ReadFile(m_list).contains("PC1;00-11-22-33-44-55;-1;-1;;\r\n"));

        // Any line brings the state back at once, without waiting for a check.
        quiet->send(Command::ECHO, {});
        QTRY_VERIFY_WITH_TIMEOUT(!pc1->NotResponding, 500);
        QCOMPARE(row.data(ComputerList::StatusTextRole).toString(),
                 u"Unlocked, internet disabled"_s);
        QCOMPARE(row.data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));

        // Silent again, then gone: offline, not "not responding".
        QTRY_VERIFY_WITH_TIMEOUT(pc1->NotResponding, 5000);
        quiet->socket().disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(!pc1->online(), 5000);
        QVERIFY(!pc1->NotResponding);
        QCOMPARE(row.data(ComputerList::StatusTextRole).toString(), u"Offline"_s);
        QCOMPARE(row.data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));

        // The idle agent keeps its state all along, over several rounds.
        QTest::qWait(int(std::max<qint64>(0, 6 * fast.roundMs - sinceLastLine.elapsed())));
        QVERIFY(!healthyFlagged);
        QVERIFY(pc2->online() && !pc2->NotResponding);
        QCOMPARE(ComputerList::StatusText(*pc2), u"Locked"_s);
    }

    // GRAB 0 marks the computer until GRAB 1, its connection's end or a new connection;
    // other arguments say nothing.
    void grabWarning()
    {
        AgentServerLimits limits;
        limits.takeOverSilenceMs = 300;
        ConsoleCore &core = startCore({}, {}, limits);
        QSignalSpy screens(&core, &ConsoleCore::screenAnnounced);
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        QVERIFY(agent);
        TComputer *pc1 = core.find(u"PC1");
        const auto row = [&] {
            return core.list().index(core.indexOf(pc1));
        };
        QVERIFY(!row().data(ComputerList::GrabWarningRole).toBool());
        QVERIFY(row().data(Qt::ToolTipRole).isNull());

        agent->send(Command::GRAB, u"0");
        QTRY_VERIFY(pc1->GrabLost);
        QVERIFY(row().data(ComputerList::GrabWarningRole).toBool());
        QCOMPARE(row().data(Qt::ToolTipRole).toString(),
                 u"The lock screen cannot hold the keyboard and mouse"_s);
        QCOMPARE(ComputerList::StatusText(*pc1), u"Locked"_s);

        // Not 0 or 1: nothing changes (SCSTART comes after it, in order).
        for (const QString &argument : {u"2"_s, u""_s, u"01"_s}) {
            agent->send(Command::GRAB, argument);
            agent->send(Command::SCSTART, u"10;10");
            QTRY_COMPARE(screens.size(), 1);
            screens.clear();
            QVERIFY(pc1->GrabLost);
        }
        agent->send(Command::GRAB, u"1");
        QTRY_VERIFY(!pc1->GrabLost);
        QVERIFY(!row().data(ComputerList::GrabWarningRole).toBool());

        // Ended by the connection's end.
        agent->send(Command::GRAB, u"0");
        QTRY_VERIFY(pc1->GrabLost);
        agent->socket().disconnectFromHost();
        QTRY_VERIFY(!pc1->online());
        QVERIFY(!pc1->GrabLost);
        QVERIFY(!row().data(ComputerList::GrabWarningRole).toBool());

        // And by a new connection that takes the computer over from a silent one.
        agent = named(u"PC1"_s);
        QVERIFY(agent);
        agent->send(Command::GRAB, u"0");
        QTRY_VERIFY(pc1->GrabLost);
        QTest::qWait(limits.takeOverSilenceMs + 100);
        std::unique_ptr<FakeAgent> next = named(u"PC1"_s);
        QVERIFY(next);
        QVERIFY(pc1->online());
        QVERIFY(!pc1->GrabLost);
        // A GRAB 0 sent before the name counts from the name on.
        next.reset();
        QTRY_VERIFY(!pc1->online());
        FakeAgent early;
        QVERIFY(early.connectTo(core.port()));
        early.send(Command::GRAB, u"0");
        early.send(Command::NAME, u"PC1");
        QTRY_VERIFY(pc1->online() && pc1->GrabLost);
    }

    // HEADLESS wayland (before NAME or after it) puts the computer in a state of its own until
    // its connection ends: no screen is asked of it, and a watch asked before it came is
    // dropped. Kinds this console does not know say nothing.
    void waylandSession()
    {
        ConsoleCore &core = startCore();
        QSignalSpy screens(&core, &ConsoleCore::screenAnnounced);
        FakeAgent early;
        QVERIFY(early.connectTo(core.port()));
        early.send(Command::HEADLESS, u"wayland");
        early.send(Command::NAME, u"PC1");
        QTRY_VERIFY(core.find(u"PC1") && core.find(u"PC1")->online());
        TComputer *pc1 = core.find(u"PC1");
        const auto row = [&] {
            return core.list().index(core.indexOf(pc1));
        };
        QTRY_VERIFY(pc1->WaylandSession);
        QCOMPARE(ComputerList::StatusText(*pc1),
                 u"Wayland session: cannot lock or show the screen"_s);
        QVERIFY(row().data(ComputerList::WaylandSessionRole).toBool());
        QCOMPARE(row().data(Qt::ToolTipRole).toString(), u"Internet disabled"_s);
        QVERIFY(!core.StartScreen(pc1, ConsoleCore::ScreenWatcher::Viewer));
        QVERIFY(!core.isWatching(pc1, ConsoleCore::ScreenWatcher::Viewer));

        early.socket().disconnectFromHost();
        QTRY_VERIFY(!pc1->online());
        QVERIFY(!pc1->WaylandSession);
        QVERIFY(!row().data(ComputerList::WaylandSessionRole).toBool());
        QCOMPARE(ComputerList::StatusText(*pc1), u"Offline"_s);

        // Said after the name, while the overview already watches: the watch goes.
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        QVERIFY(agent);
        QVERIFY(core.StartScreen(pc1, ConsoleCore::ScreenWatcher::Overview));
        for (const QString &argument : {u"mir"_s, u""_s, u"Wayland"_s}) {
            agent->send(Command::HEADLESS, argument);
            agent->send(Command::SCSTART, u"10;10");
            QTRY_COMPARE(screens.size(), 1);
            screens.clear();
            QVERIFY(!pc1->WaylandSession);
        }
        agent->send(Command::HEADLESS, u"wayland");
        QTRY_VERIFY(pc1->WaylandSession);
        QVERIFY(!core.isWatching(pc1, ConsoleCore::ScreenWatcher::Overview));
    }

    // TAMPER n marks the computer with the times its lock was closed by force, beside a lost
    // grab, until its connection ends; a count that is no count says nothing.
    void lockForcedWarning()
    {
        ConsoleCore &core = startCore();
        QSignalSpy screens(&core, &ConsoleCore::screenAnnounced);
        FakeAgent early;
        QVERIFY(early.connectTo(core.port()));
        early.send(Command::TAMPER, u"2");
        early.send(Command::NAME, u"PC1");
        QTRY_VERIFY(core.find(u"PC1") && core.find(u"PC1")->online());
        TComputer *pc1 = core.find(u"PC1");
        const auto row = [&] {
            return core.list().index(core.indexOf(pc1));
        };
        QTRY_COMPARE(row().data(ComputerList::LockForcedRole).toInt(), 2);
        QCOMPARE(row().data(Qt::ToolTipRole).toString(), u"The lock was closed by force 2 times"_s);
        QCOMPARE(ComputerList::StatusText(*pc1), u"Locked"_s);

        for (const QString &argument : {u"-1"_s, u""_s, u"x"_s, u"0"_s}) {
            early.send(Command::TAMPER, argument);
            early.send(Command::SCSTART, u"10;10");
            QTRY_COMPARE(screens.size(), 1);
            screens.clear();
            QCOMPARE(pc1->LockForced, 2);
        }
        early.send(Command::GRAB, u"0");
        early.send(Command::TAMPER, u"3");
        QTRY_COMPARE(pc1->LockForced, 3);
        QTRY_VERIFY(pc1->GrabLost);
        QCOMPARE(row().data(Qt::ToolTipRole).toString(),
                 u"The lock screen cannot hold the keyboard and mouse\n"
                 "The lock was closed by force 3 times"_s);

        early.socket().disconnectFromHost();
        QTRY_VERIFY(!pc1->online());
        QCOMPARE(row().data(ComputerList::LockForcedRole).toInt(), 0);
        QVERIFY(row().data(Qt::ToolTipRole).isNull());
    }

    void discoveryAnswer()
    {
        ConsoleCore &core = startCore();
        // The "agent" listens on its own loopback address at the classroom port.
        QUdpSocket agent;
        QVERIFY(agent.bind(QHostAddress(u"127.0.0.2"_s), core.port(),
                           QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
        QUdpSocket sender;
        const auto ask = [&](const QByteArray &request) {
            sender.writeDatagram(request, QHostAddress::LocalHost, core.port());
        };
        ask("x\r\n127.0.0.2\r\n");
        ask("?\r\n127.0.0.2"); // no final CR LF: no address
        QVERIFY(!agent.waitForReadyRead(300));
        ask("? \r\n127.0.0.2\r\nnot-an-address\r\n127.0.0.2\r\n");
        QTRY_VERIFY(agent.hasPendingDatagrams());
        QCOMPARE(agent.receiveDatagram().data(), QByteArray("@"));
        QTRY_VERIFY(agent.hasPendingDatagrams());
        QCOMPARE(agent.receiveDatagram().data(), QByteArray("@"));
    }

    // A stranger that takes a computer's name first (just after the console started) keeps
    // it only until the computer comes from the hardware address the list remembers for it;
    // anyone else is still refused while the computer's connection lives.
    void ownAddressWinsOverASquatter()
    {
        ConsoleCore &core = startCore("PC1;02-00-00-00-00-05;-1;-1;;\r\n");
        FakeAgent squatter;
        QVERIFY(squatter.connectTo(core.port(), u"PC1"_s, true, QHostAddress(u"127.0.0.6"_s)));
        QVERIFY(squatter.waitForLines(3));
        squatter.echoEvery(100);
        QTRY_VERIFY(core.find(u"PC1")->online());

        FakeAgent real;
        QVERIFY(real.connectTo(core.port(), u"PC1"_s, true, QHostAddress(u"127.0.0.5"_s)));
        QVERIFY(real.waitForLines(3));
        QTRY_COMPARE(squatter.socket().state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(core.find(u"PC1")->MacAddress, u"02-00-00-00-00-05"_s);
        core.SetUnlocked(core.find(u"PC1"), false);
        QVERIFY(real.waitForLines(4));
        QCOMPARE(real.lines().last(), u"LOGOUT "_s);

        real.echoEvery(100);
        FakeAgent another;
        QVERIFY(another.connectTo(core.port(), u"PC1"_s, true, QHostAddress(u"127.0.0.7"_s)));
        QTRY_COMPARE(another.socket().state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(real.socket().state(), QAbstractSocket::ConnectedState);
    }

    // A stranger naming a new computer on every connection fills no list: new computers
    // from one address are bounded per minute, the list has an upper size (the teacher is
    // told), and the computers it holds always get in.
    void listCannotBeFlooded()
    {
        AgentServerLimits limits;
        limits.newComputersPerPeerPerMinute = 3;
        limits.maxComputers = 4;
        ConsoleCore &core = startCore("PC1;;-1;-1;;\r\nPC2;;-1;-1;;\r\n", {}, limits);
        QSignalSpy full(&core, &ConsoleCore::computerListFull);
        const auto tryName = [&](const QString &name, const char *from) {
            FakeAgent agent;
            if (!agent.connectTo(core.port(), name, true, QHostAddress(QLatin1StringView(from))))
                return false;
            return agent.waitForLines(3, 2000);
        };
        // From one address: three new computers a minute, then no more.
        for (const QString &name : {u"NEW1"_s, u"NEW2"_s})
            QVERIFY(tryName(name, "127.0.0.5"));
        QCOMPARE(core.count(), 4);
        // The list is full now: a new computer from anywhere is refused, the teacher told once.
        QVERIFY(!tryName(u"NEW3"_s, "127.0.0.6"));
        QTRY_COMPARE(full.size(), 1);
        QCOMPARE(full[0].value(0).toInt(), 4);
        QVERIFY(!tryName(u"NEW4"_s, "127.0.0.7"));
        QCOMPARE(core.count(), 4);
        // Those it holds get in all the same.
        for (const QString &name : {u"PC1"_s, u"NEW1"_s})
            QVERIFY(tryName(name, "127.0.0.8"));
        QCOMPARE(full.size(), 1);

        // With a computer removed there is room again, but still only three a minute from
        // the address that named two already.
        core.RemoveComputer(core.find(u"PC2"));
        QTRY_COMPARE(core.count(), 3);
        QTest::qWait(50); // (the removal reaches the network thread)
        QVERIFY(tryName(u"NEW5"_s, "127.0.0.5"));
        core.RemoveComputer(core.find(u"NEW5"));
        QTRY_COMPARE(core.count(), 3);
        QTest::qWait(50);
        QVERIFY(!tryName(u"NEW6"_s, "127.0.0.5"));
        QVERIFY(tryName(u"NEW6"_s, "127.0.0.9"));
    }

    // A stranger floods the classroom port with requests of 92 addresses each: the room's
    // connections are served all along (a Lock reaches its computer), an agent asking at the
    // same time gets its answer, and the stranger gets a few answers a second, no more.
    void discoveryFloodCostsItsSender()
    {
        ConsoleCore &core = startCore();
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        QVERIFY(agent);
        QUdpSocket target; // where the stranger's answers would go
        QVERIFY(target.bind(QHostAddress(u"127.0.0.2"_s), core.port(),
                            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
        QUdpSocket asking; // a student computer looking for its console meanwhile
        QVERIFY(asking.bind(QHostAddress(u"127.0.0.3"_s), core.port(),
                            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));

        QStringList addresses{u"127.0.0.2"_s};
        for (int i = 1; i <= 91; ++i)
            addresses << u"127.1.0.%1"_s.arg(i);
        const QByteArray flood = BuildDiscoveryRequest(addresses);
        std::atomic<bool> stop{false};
        const quint16 port = core.port();
        std::thread stranger([&stop, &flood, port] {
            QUdpSocket socket;
            socket.bind(QHostAddress(u"127.0.0.9"_s), 0);
            while (!stop)
                socket.writeDatagram(flood, QHostAddress::LocalHost, port);
        });
        const auto finish = qScopeGuard([&] {
            stop = true;
            stranger.join();
        });
        QTest::qWait(300);

        const qsizetype before = agent->lines().size();
        core.SetUnlocked(core.find(u"PC1"), true);
        QVERIFY(agent->waitForLines(before + 1, 2000));
        QCOMPARE(agent->lines().last(), u"LOGIN "_s);

        asking.writeDatagram(BuildDiscoveryRequest({u"127.0.0.3"_s}), QHostAddress::LocalHost,
                             port);
        QVERIFY(asking.waitForReadyRead(2000));

        QElapsedTimer counted;
        counted.start();
        int answers = 0;
        while (counted.elapsed() < 2000) {
            if (target.waitForReadyRead(50))
                while (target.hasPendingDatagrams())
                    answers += target.receiveDatagram().data() == "@" ? 1 : 0;
        }
        // A sender's requests answered a second, each to one address here.
        QVERIFY2(answers <= 3 * DiscoveryResponder::kRequestsPerSender,
                 qPrintable(u"%1 answers in 2 s"_s.arg(answers)));
    }

    void closeLeavesTheListAlone()
    {
        ConsoleCore &core = startCore();
        std::unique_ptr<FakeAgent> agent = named(u"PC1"_s);
        core.SetUnlocked(core.find(u"PC1"), true);
        core.close();
        const QByteArray saved = ReadFile(m_list);
        QCOMPARE(saved, QByteArray("PC1;00-11-22-33-44-55;-1;-1;;\r\n"));
        QTRY_COMPARE(agent->socket().state(), QAbstractSocket::UnconnectedState);
        QTest::qWait(50);
        QVERIFY(!core.find(u"PC1")->online());
        QCOMPARE(core.SendCommand(core.find(u"PC1"), Command::ECHO, {}), false);
        QCOMPARE(ReadFile(m_list), saved);
    }

    void failedSaveKeepsThePreviousList()
    {
        ConsoleCore &core = startCore("PC1;;0;-1;;\r\n");
        // Replace the folder by a file: the temporary file cannot be made next to the list.
        ConsoleCore::Options options;
        options.port = freePort();
        options.listPath = m_dir.filePath(u"corvelateacher.ini/sub"_s);
        ConsoleCore broken(m_arp, options);
        QVERIFY(!broken.SaveComputers());
        QVERIFY(core.SaveComputers());
        QCOMPARE(ReadFile(m_list), QByteArray("PC1;;0;-1;;\r\n"));
    }

    void wakeUpBroadcast()
    {
        QUdpSocket listener;
        QVERIFY(listener.bind(QHostAddress::LocalHost, 0));
        ConsoleCore::Options options;
        options.port = freePort();
        options.wakeUpPort = listener.localPort();
        options.broadcast = QHostAddress::LocalHost;
        ConsoleCore core(m_arp, options);
        TComputer *pc = core.list().findOrInsert(u"PC1"_s);
        pc->MacAddress = u"00-1A-2B-3C-4D-5E"_s;
        QVERIFY(core.SendWakeUp(pc));
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY(listener.hasPendingDatagrams());
            QCOMPARE(listener.receiveDatagram().data(),
                     BuildMagicPacket(QByteArray::fromHex("001A2B3C4D5E")));
        }
        pc->MacAddress = u"00-1A"_s.append(u" 2B");
        QVERIFY(!core.SendWakeUp(pc));
    }

    void actions()
    {
        ConsoleCore &core = startCore("OFF;;0;-1;;\r\n");
        ScriptedPrompts prompts;
        RecordingShell shell;
        RecordingPower power;
        ConsoleActions actions(core, prompts, shell, power);
        std::unique_ptr<FakeAgent> agent = named(u"ON"_s);

        // Nothing ticked: the error, nothing sent.
        actions.selectNone();
        actions.unlock();
        QCOMPARE(prompts.shown, QStringList{u"error: There is no selected computer"_s});

        // Unlock two, one offline: both recorded, only the online one is told.
        actions.selectAll();
        actions.unlock();
        QVERIFY(agent->waitForLines(4));
        QCOMPARE(agent->lines().last(), u"LOGIN "_s);
        QVERIFY(core.find(u"OFF")->Unlocked && core.find(u"ON")->Unlocked);
        QCOMPARE(ReadFile(m_list), QByteArray("OFF;;-1;-1;;\r\nON;00-11-22-33-44-55;-1;-1;;\r\n"));

        // Safe web: the "http://" rule, the teacher's own view, the proposal next time.
        prompts.shown.clear();
        prompts.text = u"school.example/page"_s;
        actions.safeWebBrowser();
        QVERIFY(agent->waitForLines(7));
        QCOMPARE(agent->lines().mid(4), (QStringList{u"LOGOUT "_s, u"FWSTOP "_s,
                                                     u"SAFEWEB http://school.example/page"_s}));
        QCOMPARE(shell.opened, QStringList{u"http://school.example/page"_s});
        prompts.text = u"  "_s;
        actions.safeWebBrowser();
        QCOMPARE(prompts.shown.last(),
                 u"input: Safe Web Browser|Enter URL:|http://school.example/page"_s);
        prompts.text = u"ftp://files/"_s;
        actions.selectNone();
        core.setChecked(core.find(u"OFF"), true);
        actions.safeWebBrowser();
        QCOMPARE(core.find(u"OFF")->SafeWebURL, u"ftp://files/"_s);

        // Cancelling safe web: No sends nothing to anyone.
        actions.selectAll();
        prompts.answer = false;
        actions.disableInternet();
        QCOMPARE(prompts.shown.last(), u"ask: Do you want to cancel 'Safe web browser'?"_s);
        QTest::qWait(50);
        QCOMPARE(agent->lines().size(), 7);
        prompts.answer = true;
        actions.disableInternet();
        QVERIFY(agent->waitForLines(11));
        QCOMPARE(agent->lines().mid(7),
                 (QStringList{u"LOGOUT "_s, u"FWSTOP "_s, u"SAFEWEB "_s, u"FWSTART "_s}));
        QCOMPARE(ConsoleCore::StatusText(*core.find(u"ON")), u"Locked"_s);

        // Power commands ask first; only online computers get them.
        prompts.answer = false;
        actions.reboot();
        prompts.answer = true;
        actions.sleep();
        QVERIFY(agent->waitForLines(12));
        QCOMPARE(agent->lines().last(), u"SUSPEND "_s);
        actions.logoff();
        QCOMPARE(power.calls, QStringList{u"LogOff"_s});

        // Remove: never an online computer.
        actions.remove(core.find(u"ON"));
        QVERIFY(core.find(u"ON"));
        actions.remove(core.find(u"OFF"));
        QVERIFY(!core.find(u"OFF"));
        QCOMPARE(ReadFile(m_list), QByteArray("ON;00-11-22-33-44-55;0;-1;;\r\n"));
    }

    void actionOverManyComputersSavesOnce()
    {
        QByteArray list;
        for (int i = 0; i < 1000; ++i)
            list += "PC" + QByteArray::number(i) + ";;0;-1;;\r\n";
        ConsoleCore &core = startCore(list);
        ScriptedPrompts prompts;
        RecordingShell shell;
        RecordingPower power;
        ConsoleActions actions(core, prompts, shell, power);
        const int before = core.saveCount();
        actions.unlock();
        QCOMPARE(core.saveCount(), before + 1);
        QVERIFY(ReadFile(m_list).contains("PC999;;-1;-1;;\r\n"));
        QTest::qWait(20); // no save left pending
        QCOMPARE(core.saveCount(), before + 1);
    }
};

QTEST_GUILESS_MAIN(TestConsoleCore)
#include "tst_console_core.moc"
