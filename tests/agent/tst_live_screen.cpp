// The live stream's updates from a real X server of the test's own: the whole screen first, a
// still screen costs nothing, a drawing goes out as exactly the tiles it touched (and its
// pixels arrive), a moving tile is sent once more sharp when it rests, and a reset sends the
// whole screen again. With the server's damage reports and without them. The pointer travels
// beside the tiles, readable whatever shape the server gives.

#include "images/jpeg_codec.h"
#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "platform/desktop/screen_pointer.h"
#include "screens/live_screen.h"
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

// A pointer of the test's: where it is and what it looks like are set by the test.
class SetPointer : public ScreenPointer
{
public:
    bool isValid() const override { return true; }
    QString errorText() const override { return {}; }
    std::optional<QPoint> position() override { return at; }
    std::optional<PointerShape> takeShape() override { return std::exchange(shape, std::nullopt); }

    QPoint at;
    std::optional<PointerShape> shape;
};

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

    // A shape with colour under its transparent pixels (as some servers give) still makes an
    // update the console can read; a pointer that moves alone makes an update of no tiles.
    void pointerTravelsBesideTheTiles()
    {
        auto server = testing::StartXServer({QStringLiteral("Xvfb"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("320x240x24")});
        QVERIFY(server);
        const std::unique_ptr<ScreenCapture> capture = CreateScreenCapture(server->name());
        const std::unique_ptr<ScreenDamage> damage = ScreenDamage::create(server->name());
        SetPointer pointer;
        QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
        // Written as the server gives them (setPixel would premultiply them first):
        // transparent with white under it, and an opaque colour.
        auto *pixels = reinterpret_cast<quint32 *>(image.bits());
        pixels[0] = 0x00FFFFFF;
        pixels[1] = 0xFF102030;
        pointer.shape = PointerShape{image, QPoint(1, 0), 7};
        pointer.at = QPoint(40, 30);
        LiveScreen live(*capture, damage.get(), &pointer);

        std::optional<LiveUpdate> update = Next(live);
        QVERIFY(update && update->whole && update->shape);
        QCOMPARE(update->pointer, QPoint(40, 30));
        QCOMPARE(update->shape->pixels, (QList<quint32>{0x00000000, 0xFF102030}));
        QVERIFY(!Next(live));

        pointer.at = QPoint(400, 30); // beyond the screen: just outside it
        update = Next(live);
        QVERIFY(update && update->tiles.isEmpty() && !update->shape);
        QCOMPARE(update->pointer, QPoint(320, 30));
        // A new viewer gets the shape again with the whole screen.
        live.reset();
        update = Next(live);
        QVERIFY(update && update->whole && update->shape && update->pointer);
    }
};

QTEST_GUILESS_MAIN(TestLiveScreen)
#include "tst_live_screen.moc"
