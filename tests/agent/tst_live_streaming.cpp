// The live stream on a real teacher link, from an X server of the test's own: LVSTART brings
// the whole screen with the pointer, a change goes out only when the console asked for the
// next update (so at most one is ever on its way), an LVNEXT on a still screen is answered by
// the next change (of the screen, or of the pointer alone), and LVSTOP ends it.

#include "agent/teacher_link.h"
#include "agent/teacher_link_sink.h"
#include "images/jpeg_codec.h"
#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "platform/desktop/screen_pointer.h"
#include "screens/live_streaming.h"
#include "tests/support/agent_link_options.h"
#include "tests/support/fake_console.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_painter.h"
#include "wire/live_update.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace corvela;

namespace {

// An agent's teacher link with its stream, connected to a console of the test's, on an X
// server of its own (320x240 unless told). Small pictures come every thumbnailMs at most.
struct Streaming
{
    explicit Streaming(int thumbnailMs = LiveStreaming::kThumbnailIntervalMs,
                       const QString &screen = u"320x240x24"_s)
        : server(testing::StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, screen}))
    {
        if (!server || !console.listen())
            return;
        link = std::make_unique<TeacherLink>(testing::AgentLinkOptions(
            console.port(), u"PC1"_s, u"127.0.0.2"_s, QHostAddress(u"127.255.255.255"_s), &log));
        sink = std::make_unique<TeacherLinkSink>(*link);
        streaming = std::make_unique<LiveStreaming>(
            *sink, CreateScreenCapture(server->name()), ScreenDamage::create(server->name()),
            ScreenPointer::create(server->name()), [this](const QString &text) { log << text; },
            thumbnailMs);
        QObject::connect(link.get(), &TeacherLink::liveRequested, streaming.get(),
                         [this](TeacherLink::LiveRequest request, const QString &argument) {
                             if (request == TeacherLink::LiveRequest::Start)
                                 streaming->start(argument);
                             else if (request == TeacherLink::LiveRequest::Next)
                                 streaming->next();
                             else
                                 streaming->stop();
                         });
        link->activate();
        link->tick();
    }
    bool connected()
    {
        return link && QTest::qWaitFor([this] {
                   return console.isConnected() && console.received.contains(u"NAME"_s);
               });
    }

    std::unique_ptr<testing::XServer> server;
    testing::FakeConsole console;
    QStringList log;
    std::unique_ptr<TeacherLink> link;
    std::unique_ptr<TeacherLinkSink> sink;
    std::unique_ptr<LiveStreaming> streaming;
};

} // namespace

class TestLiveStreaming : public QObject
{
    Q_OBJECT

private slots:
    void updatesArePulled()
    {
        Streaming agent;
        QVERIFY(agent.connected());
        testing::FakeConsole &console = agent.console;
        auto &server = agent.server;
        QStringList &log = agent.log;

        console.send(Command::LVSTART);
        QTRY_COMPARE(console.liveUpdates.size(), 1);
        std::optional<LiveUpdate> update = DecodeLiveUpdate(console.liveUpdates[0].jpeg);
        QVERIFY(update && update->whole && update->screen == QSize(320, 240));
        QVERIFY(update->pointer && update->shape);

        // Not asked for: a change waits (a few of the stream's own rounds, to see nothing come).
        testing::XPainter painter(server->name());
        painter.fill(QRect(10, 10, 20, 20));
        QTest::qWait(5 * LiveStreaming::kMinIntervalMs);
        QCOMPARE(console.liveUpdates.size(), 1);
        console.send(Command::LVNEXT);
        QTRY_COMPARE(console.liveUpdates.size(), 2);
        update = DecodeLiveUpdate(console.liveUpdates[1].jpeg);
        QVERIFY(update && !update->whole);
        QCOMPARE(update->tiles.size(), 1);
        QCOMPARE(update->tiles[0].area, QRect(0, 0, 64, 64));

        // Asked on a still screen (once the soft tile went sharp): the next change answers.
        console.send(Command::LVNEXT);
        QTRY_COMPARE(console.liveUpdates.size(), 3); // the sharp one
        console.send(Command::LVNEXT);
        QTest::qWait(5 * LiveStreaming::kMinIntervalMs);
        QCOMPARE(console.liveUpdates.size(), 3);
        painter.fill(QRect(200, 150, 5, 5));
        QTRY_COMPARE(console.liveUpdates.size(), 4);
        update = DecodeLiveUpdate(console.liveUpdates[3].jpeg);
        QVERIFY(update && update->tiles.size() == 1);
        QCOMPARE(update->tiles[0].area, QRect(192, 128, 64, 64));
        QVERIFY(!update->pointer && !update->shape);

        // The pointer moved, nothing else: an update of its position alone.
        console.send(Command::LVNEXT);
        painter.warp(QPoint(50, 60));
        QTRY_COMPARE(console.liveUpdates.size(), 5);
        update = DecodeLiveUpdate(console.liveUpdates[4].jpeg);
        QVERIFY(update && update->tiles.isEmpty() && !update->shape);
        QCOMPARE(update->pointer, QPoint(50, 60));

        console.send(Command::LVSTOP);
        console.send(Command::LVNEXT);
        painter.fill(QRect(10, 10, 20, 20), false);
        QTest::qWait(5 * LiveStreaming::kMinIntervalMs);
        QCOMPARE(console.liveUpdates.size(), 5);
        QVERIFY2(log.filter(u"tile"_s).isEmpty(), qPrintable(log.join(u'\n')));
    }

    // A console that asks for update after update but reads none of them (a slow link): once
    // the network takes no more, the agent holds at most the one update it was writing, and
    // sends the next only when that has gone. What was held back then arrives whole.
    void aSlowReaderHoldsTheStreamBack()
    {
        Streaming agent(LiveStreaming::kThumbnailIntervalMs, u"1280x720x24"_s);
        QVERIFY(agent.connected());
        testing::FakeConsole &console = agent.console;
        console.send(Command::LVSTART);
        QTRY_COMPARE(console.liveUpdates.size(), 1);
        console.pauseReading();

        // Blocks of black and white all over: updates of a few hundred KB each.
        testing::XPainter painter(agent.server->name());
        QRandomGenerator random(7);
        const auto scribble = [&] {
            for (int i = 0; i < 400; ++i)
                painter.fill(
                    QRect(int(random.bounded(80)) * 16, int(random.bounded(45)) * 16, 16, 16),
                    random.bounded(2) == 1);
        };
        qint64 most = 0;
        const auto askAgain = [&] {
            scribble();
            console.send(Command::LVNEXT);
            most = std::max(most, agent.link->bytesToWrite());
            return agent.link->bytesToWrite() > 0;
        };
        QVERIFY(QTest::qWaitFor(askAgain, 60000)); // the network is full
        // Asked again and again meanwhile (a few of the stream's own rounds each).
        for (int round = 0; round < 10; ++round) {
            askAgain();
            QTest::qWait(3 * LiveStreaming::kMinIntervalMs);
            most = std::max(most, agent.link->bytesToWrite());
        }
        console.resumeReading();
        const qsizetype before = console.liveUpdates.size();
        QTRY_VERIFY_WITH_TIMEOUT(
            agent.link->bytesToWrite() == 0 && console.liveUpdates.size() > before, 20000);
        qsizetype largest = 0;
        for (const testing::FakeConsole::Frame &update : std::as_const(console.liveUpdates)) {
            QVERIFY(DecodeLiveUpdate(update.jpeg));
            largest = std::max(largest, update.jpeg.size());
        }
        QVERIFY2(most <= largest + 64,
                 qPrintable(u"%1 bytes held, updates of %2 at most"_s.arg(most).arg(largest)));
        // And the stream goes on.
        const qsizetype now = console.liveUpdates.size();
        askAgain();
        QTRY_VERIFY(console.liveUpdates.size() > now);
    }

    // The overview's small pictures: the size it asked for, none while the screen is still,
    // the next one after a change (at most one per interval, 100 ms here).
    void smallPicturesForTheOverview()
    {
        Streaming agent(100);
        QVERIFY(agent.connected());
        testing::FakeConsole &console = agent.console;
        console.send(Command::LVSTART, u"thumb;80;80");
        QTRY_COMPARE(console.liveThumbnails.size(), 1);
        JpegDecoder decoder;
        QCOMPARE(decoder.size(console.liveThumbnails[0].jpeg), QSize(80, 60));
        QVERIFY(console.liveUpdates.isEmpty());

        console.send(Command::LVNEXT);
        QTest::qWait(3 * 100);
        QCOMPARE(console.liveThumbnails.size(), 1);
        testing::XPainter painter(agent.server->name());
        painter.fill(QRect(0, 0, 160, 120));
        QTRY_COMPARE(console.liveThumbnails.size(), 2);
        const QImage small = decoder.decode(console.liveThumbnails[1].jpeg);
        QVERIFY(qGray(small.pixel(10, 10)) > 200 && qGray(small.pixel(70, 50)) < 50);
        QVERIFY(console.liveThumbnails[1].at - console.liveThumbnails[0].at >= 100);

        // The viewer comes: the whole stream again.
        console.send(Command::LVSTART);
        QTRY_COMPARE(console.liveUpdates.size(), 1);
        QVERIFY(DecodeLiveUpdate(console.liveUpdates[0].jpeg)->whole);
    }
};

QTEST_GUILESS_MAIN(TestLiveStreaming)
#include "tst_live_streaming.moc"
