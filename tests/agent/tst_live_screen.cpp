// The live stream's updates from a real X server of the test's own: the whole screen first, a
// still screen costs nothing, a drawing goes out as exactly the tiles it touched (and its
// pixels arrive), a moving tile is sent once more sharp when it rests, and a reset sends the
// whole screen again. With the server's damage reports and without them.

#include "agent/live_screen.h"
#include "images/jpeg_codec.h"
#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_painter.h"
#include "wire/live_update.h"

#include <QDebug>
#include <QTest>

using namespace corvela;

namespace {

std::optional<LiveUpdate> Next(LiveScreen &live)
{
    QString error;
    const std::optional<QByteArray> body = live.nextUpdate(&error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return body ? DecodeLiveUpdate(*body) : std::nullopt;
}

QList<QRect> Areas(const LiveUpdate &update)
{
    QList<QRect> areas;
    for (const LiveTile &tile : update.tiles)
        areas << tile.area;
    return areas;
}

} // namespace

class TestLiveScreen : public QObject
{
    Q_OBJECT

private slots:
    void updatesFollowTheScreen_data()
    {
        QTest::addColumn<bool>("withDamage");
        QTest::newRow("the server's damage") << true;
        QTest::newRow("no damage: every tile compared") << false;
    }
    void updatesFollowTheScreen()
    {
        QFETCH(bool, withDamage);
        auto server = testing::StartXServer({QStringLiteral("Xvfb"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("320x240x24")});
        QVERIFY(server);
        const std::unique_ptr<ScreenCapture> capture = CreateScreenCapture(server->name());
        const std::unique_ptr<ScreenDamage> damage =
            withDamage ? ScreenDamage::create(server->name()) : nullptr;
        LiveScreen live(*capture, damage.get());

        std::optional<LiveUpdate> update = Next(live);
        QVERIFY(update);
        QVERIFY(update->whole);
        QCOMPARE(update->screen, QSize(320, 240));
        // Tiles side by side and one under the other at the same quality go as one picture.
        QCOMPARE(Areas(*update), QList<QRect>{QRect(0, 0, 320, 240)});
        QVERIFY(!Next(live));

        testing::XPainter painter(server->name());
        QVERIFY(painter.isValid());
        painter.fill(QRect(100, 50, 30, 20));
        // The four tiles the rectangle touches, as one picture.
        const QList<QRect> touched{QRect(64, 0, 128, 128)};
        QVERIFY(QTest::qWaitFor([&] { return (update = Next(live)).has_value(); }));
        QVERIFY(!update->whole);
        QVERIFY2(Areas(*update) == touched, qPrintable(QDebug::toString(Areas(*update))));
        JpegDecoder decoder;
        const QImage tile = decoder.decode(update->tiles[0].jpeg);
        QCOMPARE(tile.size(), QSize(128, 128));
        QVERIFY(qGray(tile.pixel(110 - 64, 55)) > 200); // white where it was drawn
        QVERIFY(qGray(tile.pixel(10, 10)) < 50);        // the black screen around it

        // Changed right after the first picture, the tiles went soft: once they rest they
        // go again, sharp, and then nothing more.
        QVERIFY(QTest::qWaitFor([&] { return (update = Next(live)).has_value(); }));
        QCOMPARE(Areas(*update), touched);
        QVERIFY(!Next(live));

        live.reset();
        update = Next(live);
        QVERIFY(update && update->whole);
    }
};

QTEST_GUILESS_MAIN(TestLiveScreen)
#include "tst_live_screen.moc"
