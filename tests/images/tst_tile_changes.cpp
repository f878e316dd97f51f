// The tiles of a screen that changed since the last picture: what is reported for a change
// inside one tile, across tiles, at the ragged right and bottom edges, in the padding byte
// only, outside the damaged areas, and for a new size or after a reset.

#include "images/tile_changes.h"

#include <QTest>

#include <vector>

using namespace corvela;

namespace {

constexpr int kTile = TileChanges::kTileSize;

// A picture of B, G, R, X pixels with rows padded beyond their width, as captures have them.
struct Picture
{
    Picture(int w, int h) : width(w), height(h), stride(qsizetype(w) * 4 + 32)
    {
        bytes.assign(size_t(stride) * size_t(h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                set(x, y, uchar(x), uchar(y), uchar(x ^ y));
    }
    void set(int x, int y, uchar b, uchar g, uchar r)
    {
        uchar *p = bytes.data() + y * stride + x * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
    uchar &padding(int x, int y) { return bytes[size_t(y * stride + x * 4 + 3)]; }
    QList<QRect> sentTo(TileChanges &changes, const QRegion &damaged) const
    {
        return changes.update(bytes.data(), width, height, stride, damaged);
    }

    int width;
    int height;
    qsizetype stride;
    std::vector<uchar> bytes;
};

} // namespace

class TestTileChanges : public QObject
{
    Q_OBJECT

private slots:
    void changesFoundTileByTile_data()
    {
        QTest::addColumn<QList<QPoint>>("changedPixels");
        QTest::addColumn<QRegion>("damaged");
        QTest::addColumn<QList<QRect>>("tiles");
        const QRegion everywhere(0, 0, 200, 150);
        QTest::newRow("nothing changed") << QList<QPoint>{} << everywhere << QList<QRect>{};
        QTest::newRow("one pixel")
            << QList<QPoint>{{70, 10}} << everywhere << QList<QRect>{QRect(64, 0, kTile, kTile)};
        QTest::newRow("two tiles, in reading order")
            << QList<QPoint>{{5, 140}, {130, 3}} << everywhere
            << QList<QRect>{QRect(128, 0, kTile, kTile), QRect(0, 128, kTile, 22)};
        QTest::newRow("ragged corner")
            << QList<QPoint>{{199, 149}} << everywhere << QList<QRect>{QRect(192, 128, 8, 22)};
        QTest::newRow("outside the damage")
            << QList<QPoint>{{70, 10}} << QRegion(0, 64, 200, 86) << QList<QRect>{};
        QTest::newRow("damage touching the tile")
            << QList<QPoint>{{70, 10}} << QRegion(127, 63, 1, 1)
            << QList<QRect>{QRect(64, 0, kTile, kTile)};
        QTest::newRow("damaged but redrawn the same")
            << QList<QPoint>{} << QRegion(0, 0, 100, 100) << QList<QRect>{};
    }
    void changesFoundTileByTile()
    {
        QFETCH(QList<QPoint>, changedPixels);
        QFETCH(QRegion, damaged);
        QFETCH(QList<QRect>, tiles);
        Picture picture(200, 150);
        TileChanges changes;
        QCOMPARE(picture.sentTo(changes, {}).size(), 4 * 3); // the first one whole
        for (const QPoint &p : changedPixels)
            picture.set(p.x(), p.y(), 1, 2, 3);
        QCOMPARE(picture.sentTo(changes, damaged), tiles);
        // What was reported is the last picture now: the same again changes nothing.
        QCOMPARE(picture.sentTo(changes, damaged), QList<QRect>{});
    }

    // The padding byte is whatever the server left there; a new size or a reset sends it
    // all, also where the damage says nothing.
    void paddingSizeAndReset()
    {
        Picture picture(130, 70);
        TileChanges changes;
        const QList<QRect> all{QRect(0, 0, 64, 64), QRect(64, 0, 64, 64), QRect(128, 0, 2, 64),
                               QRect(0, 64, 64, 6), QRect(64, 64, 64, 6), QRect(128, 64, 2, 6)};
        QCOMPARE(picture.sentTo(changes, {}), all);
        picture.padding(10, 10) = 0xFF;
        QCOMPARE(picture.sentTo(changes, QRegion(0, 0, 130, 70)), QList<QRect>{});
        changes.reset();
        QCOMPARE(picture.sentTo(changes, {}), all);
        Picture smaller(64, 64);
        QCOMPARE(smaller.sentTo(changes, {}), QList<QRect>{QRect(0, 0, 64, 64)});
    }
};

QTEST_GUILESS_MAIN(TestTileChanges)
#include "tst_tile_changes.moc"
