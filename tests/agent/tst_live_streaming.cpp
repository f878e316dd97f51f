// The live stream on a real teacher link, from an X server of the test's own: LVSTART brings
// the whole screen, a change goes out only when the console asked for the next update (so at
// most one is ever on its way), an LVNEXT on a still screen is answered by the next change,
// and LVSTOP ends it.

#include "agent/live_streaming.h"
#include "agent/teacher_link.h"
#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "tests/support/agent_link_options.h"
#include "tests/support/fake_console.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_painter.h"
#include "wire/live_update.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace corvela;

class TestLiveStreaming : public QObject
{
    Q_OBJECT

private slots:
    void updatesArePulled()
    {
        auto server = testing::StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"320x240x24"_s});
        QVERIFY(server);
        testing::FakeConsole console;
        QVERIFY(console.listen());
        QStringList log;
        TeacherLink link(testing::AgentLinkOptions(console.port(), u"PC1"_s, u"127.0.0.2"_s,
                                                   QHostAddress(u"127.255.255.255"_s), &log));
        LiveStreaming streaming(link, CreateScreenCapture(server->name()),
                                ScreenDamage::create(server->name()),
                                [&log](const QString &text) { log << text; });
        connect(&link, &TeacherLink::liveRequested, &streaming,
                [&streaming](TeacherLink::LiveRequest request) {
                    if (request == TeacherLink::LiveRequest::Start)
                        streaming.start();
                    else if (request == TeacherLink::LiveRequest::Next)
                        streaming.next();
                    else
                        streaming.stop();
                });
        QVERIFY(link.activate());
        link.tick();
        QTRY_VERIFY(console.isConnected() && console.received.contains(u"NAME"_s));

        console.send(Command::LVSTART);
        QTRY_COMPARE(console.liveUpdates.size(), 1);
        std::optional<LiveUpdate> update = DecodeLiveUpdate(console.liveUpdates[0].jpeg);
        QVERIFY(update && update->whole && update->screen == QSize(320, 240));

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

        console.send(Command::LVSTOP);
        console.send(Command::LVNEXT);
        painter.fill(QRect(10, 10, 20, 20), false);
        QTest::qWait(5 * LiveStreaming::kMinIntervalMs);
        QCOMPARE(console.liveUpdates.size(), 4);
        QVERIFY2(log.filter(u"tile"_s).isEmpty(), qPrintable(log.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestLiveStreaming)
#include "tst_live_streaming.moc"
