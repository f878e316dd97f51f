// What a student who fell behind, joined late or came back gets from the show's cache: the
// newest picture of each tile it lacks, each picture once, in the order they came, and nothing
// that a newer picture covered whole.

#include "console/show_cache.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace corvela;

namespace {

// A picture whose bytes name it.
LiveTile Picture(QRect area, const char *name)
{
    return LiveTile{area, QByteArray(name)};
}

LiveUpdate Update(QList<LiveTile> tiles, bool whole = false, QSize screen = QSize(128, 100))
{
    LiveUpdate update;
    update.screen = screen;
    update.whole = whole;
    update.tiles = std::move(tiles);
    return update;
}

QByteArrayList Names(const std::optional<LiveUpdate> &update)
{
    QByteArrayList names;
    if (update)
        for (const LiveTile &tile : update->tiles)
            names << tile.jpeg;
    return names;
}

} // namespace

class TestShowCache : public QObject
{
    Q_OBJECT

private slots:
    // A screen of 2 x 2 tiles (the lower row 36 pixels high).
    void newestPictureOfEachTile()
    {
        ShowCache cache;
        QCOMPARE(cache.add(Update({Picture({0, 0, 64, 64}, "a")})), 0u); // not a whole screen
        QVERIFY(!cache.since(0));
        QCOMPARE(cache.add(Update({Picture({0, 0, 128, 64}, "top"), Picture({0, 64, 64, 36}, "c"),
                                   Picture({64, 64, 64, 36}, "d")},
                                  true)),
                 1u);
        QCOMPARE(cache.add(Update({Picture({0, 0, 64, 64}, "a2")})), 2u);
        QCOMPARE(cache.add(Update({Picture({64, 64, 64, 36}, "d2")})), 3u);
        // "top" still shows on its right half: it stays, under the newer "a2".
        QCOMPARE(Names(cache.since(0)), (QByteArrayList{"top", "c", "a2", "d2"}));
        QVERIFY(cache.since(0)->whole);
        QCOMPARE(Names(cache.since(1)), (QByteArrayList{"a2", "d2"}));
        QVERIFY(!cache.since(1)->whole);
        QCOMPARE(Names(cache.since(2)), QByteArrayList{"d2"});
        QVERIFY(!cache.since(3));

        // A picture covering both upper tiles: "top" and "a2" are gone for anyone who missed
        // them.
        QCOMPARE(cache.add(Update({Picture({0, 0, 128, 64}, "top2")})), 4u);
        QCOMPARE(Names(cache.since(0)), (QByteArrayList{"c", "d2", "top2"}));
        QCOMPARE(Names(cache.since(1)), (QByteArrayList{"d2", "top2"}));
        QCOMPARE(Names(cache.since(3)), QByteArrayList{"top2"});
    }

    // Pictures that are not whole tiles of the grid are refused, the numbers go on after them.
    void offGridRefused_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::newRow("not at a tile's corner") << QRect(32, 0, 64, 64);
        QTest::newRow("part of a tile") << QRect(0, 0, 32, 64);
        QTest::newRow("beyond the screen") << QRect(64, 64, 64, 64);
        QTest::newRow("empty") << QRect(0, 0, 0, 0);
    }
    void offGridRefused()
    {
        QFETCH(QRect, area);
        ShowCache cache;
        QCOMPARE(cache.add(Update({Picture({0, 0, 128, 100}, "all")}, true)), 1u);
        QCOMPARE(cache.add(Update({Picture(area, "odd")})), 0u);
        QCOMPARE(cache.add(Update({Picture({64, 0, 64, 64}, "b")})), 2u);
        QCOMPARE(Names(cache.since(0)), (QByteArrayList{"all", "b"}));
    }

    // Another screen size starts afresh, and only with a whole screen; whoever is behind that
    // gets the whole new screen.
    void newScreenStartsAfresh()
    {
        ShowCache cache;
        QCOMPARE(cache.add(Update({Picture({0, 0, 128, 100}, "old")}, true)), 1u);
        const QSize wider(192, 64);
        QCOMPARE(cache.add(Update({Picture({0, 0, 64, 64}, "x")}, false, wider)), 0u);
        QCOMPARE(cache.add(Update({Picture({0, 0, 192, 64}, "new")}, true, wider)), 2u);
        QCOMPARE(cache.screen(), wider);
        QCOMPARE(cache.add(Update({Picture({128, 0, 64, 64}, "c")}, false, wider)), 3u);
        const std::optional<LiveUpdate> behind = cache.since(1);
        QVERIFY(behind && behind->whole);
        QCOMPARE(behind->screen, wider);
        QCOMPARE(Names(behind), (QByteArrayList{"new", "c"}));
        QCOMPARE(Names(cache.since(2)), QByteArrayList{"c"});
        cache.clear();
        QVERIFY(!cache.since(0));
        QCOMPARE(cache.add(Update({Picture({0, 0, 64, 64}, "y")}, false, wider)), 0u);
    }

    // The pointer goes with the pictures: its newest position and shape for whoever lacks
    // them, and an update of the pointer alone is news too.
    void pointerComesAlong()
    {
        ShowCache cache;
        LiveUpdate first = Update({Picture({0, 0, 128, 100}, "all")}, true);
        first.pointer = QPoint(5, 6);
        first.shape = LivePointerShape{QSize(1, 1), QPoint(0, 0), {0xff000000u}};
        QCOMPARE(cache.add(first), 1u);
        LiveUpdate moved = Update({});
        moved.pointer = QPoint(70, 80);
        QCOMPARE(cache.add(moved), 2u);
        const std::optional<LiveUpdate> late = cache.since(0);
        QVERIFY(late && late->pointer && late->shape);
        QCOMPARE(*late->pointer, QPoint(70, 80));
        const std::optional<LiveUpdate> behind = cache.since(1);
        QVERIFY(behind && behind->tiles.isEmpty() && !behind->shape);
        QCOMPARE(*behind->pointer, QPoint(70, 80));
        // What the cache gives is an update the wire takes.
        QVERIFY(!EncodeLiveUpdate(*late).isEmpty());
        QVERIFY(!EncodeLiveUpdate(*behind).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestShowCache)
#include "tst_show_cache.moc"
