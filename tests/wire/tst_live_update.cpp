// The live stream's update body: what is written comes back as it was, and anything else (a
// cut, a stray byte, a tile outside the screen, a pointer shape out of range or not
// premultiplied, unknown flags or version) is refused whole.

#include "wire/live_update.h"

#include <QTest>
#include <QtEndian>

using namespace corvela;

namespace {

LiveUpdate Sample()
{
    LiveUpdate update;
    update.screen = QSize(1920, 1080);
    update.tiles = {{QRect(0, 0, 64, 64), QByteArray("\xff\xd8"
                                                     "first",
                                                     7)},
                    {QRect(1856, 1024, 64, 56), QByteArray("\xff\xd8"
                                                           "second tile",
                                                           13)}};
    return update;
}

// With the pointer: its position, and a shape of 3 x 2 pixels, its hotspot off the diagonal.
LiveUpdate SampleWithPointer()
{
    LiveUpdate update = Sample();
    update.pointer = QPoint(-3, 700);
    update.shape = LivePointerShape{
        QSize(2, 2), QPoint(1, 1), {0xFF000000, 0x80404040, 0x00000000, 0xFFFFFFFF}};
    return update;
}

} // namespace

class TestLiveUpdate : public QObject
{
    Q_OBJECT

private slots:
    void writtenComesBack()
    {
        for (const bool whole : {false, true}) {
            LiveUpdate update = Sample();
            update.whole = whole;
            const QByteArray body = EncodeLiveUpdate(update);
            QCOMPARE(body.size(), 8 + 2 * 12 + 7 + 13);
            const std::optional<LiveUpdate> back = DecodeLiveUpdate(body);
            QVERIFY(back);
            QCOMPARE(back->screen, update.screen);
            QCOMPARE(back->whole, whole);
            QCOMPARE(back->tiles.size(), 2);
            for (int i = 0; i < 2; ++i) {
                QCOMPARE(back->tiles[i].area, update.tiles[i].area);
                QCOMPARE(back->tiles[i].jpeg, update.tiles[i].jpeg);
            }
        }
        LiveUpdate still;
        still.screen = QSize(800, 600);
        QVERIFY(DecodeLiveUpdate(EncodeLiveUpdate(still)).has_value());

        // The pointer alone, and with its shape.
        const LiveUpdate sample = SampleWithPointer();
        LiveUpdate moved = sample;
        moved.tiles.clear();
        moved.shape.reset();
        for (const LiveUpdate &update : {moved, sample}) {
            const std::optional<LiveUpdate> back = DecodeLiveUpdate(EncodeLiveUpdate(update));
            QVERIFY(back);
            QCOMPARE(back->tiles.size(), update.tiles.size());
            QCOMPARE(back->pointer, update.pointer);
            QCOMPARE(back->shape.has_value(), update.shape.has_value());
            if (update.shape) {
                QCOMPARE(back->shape->size, update.shape->size);
                QCOMPARE(back->shape->hotspot, update.shape->hotspot);
                QCOMPARE(back->shape->pixels, update.shape->pixels);
            }
        }
    }

    // Every cut of a good body, and a byte more, is refused.
    void cutOrLongerIsRefused()
    {
        const QByteArray body = EncodeLiveUpdate(SampleWithPointer());
        for (qsizetype size = 0; size < body.size(); ++size)
            QVERIFY2(!DecodeLiveUpdate(body.first(size)), qPrintable(QString::number(size)));
        QVERIFY(!DecodeLiveUpdate(QByteArray(body + 'x')));
    }

    void badFieldsAreRefused_data()
    {
        QTest::addColumn<int>("offset"); // of a big-endian u16 (u8 for the first two bytes)
        QTest::addColumn<int>("value");
        QTest::newRow("version 2") << 0 << 2;
        QTest::newRow("unknown flag") << 1 << 0x0E;
        QTest::newRow("screen width 0") << 2 << 0;
        QTest::newRow("screen too wide") << 2 << kMaxScreenSide + 1;
        QTest::newRow("more tiles than there are") << 6 << 3;
        QTest::newRow("tile beyond the right edge") << 8 << 1900;
        QTest::newRow("tile of no width") << 12 << 0;
        QTest::newRow("tile of no height") << 14 << 0;
        QTest::newRow("JPEG of no bytes") << 18 << 0; // the low half of the first length
        // The pointer's shape: after 8 + 44 bytes of tiles and 4 of position.
        QTest::newRow("shape of no width") << 56 << 0;
        QTest::newRow("shape too tall") << 58 << kMaxPointerSide + 1;
        QTest::newRow("hotspot outside the shape") << 62 << 2;
        QTest::newRow("colour above its alpha") << 64 << 0x10FF; // alpha 0x10, red 0xFF
    }
    void badFieldsAreRefused()
    {
        QFETCH(int, offset);
        QFETCH(int, value);
        QByteArray body = EncodeLiveUpdate(SampleWithPointer());
        QVERIFY(DecodeLiveUpdate(body));
        if (offset < 2)
            body[offset] = char(value);
        else
            qToBigEndian(quint16(value), body.data() + offset);
        QVERIFY(!DecodeLiveUpdate(body));
    }

    void unwritableUpdatesAreNotWritten()
    {
        LiveUpdate outside = Sample();
        outside.tiles[1].area.moveLeft(1900);
        LiveUpdate empty = Sample();
        empty.tiles[0].jpeg.clear();
        LiveUpdate noScreen = Sample();
        noScreen.screen = QSize(0, 1080);
        LiveUpdate farPointer = SampleWithPointer();
        farPointer.pointer = QPoint(40000, 0);
        LiveUpdate bigShape = SampleWithPointer();
        bigShape.shape->size = QSize(300, 1);
        bigShape.shape->pixels.resize(300);
        LiveUpdate fewPixels = SampleWithPointer();
        fewPixels.shape->pixels.removeLast();
        LiveUpdate notPremultiplied = SampleWithPointer();
        notPremultiplied.shape->pixels[0] = 0x10FF0000;
        for (const LiveUpdate &update :
             {outside, empty, noScreen, farPointer, bigShape, fewPixels, notPremultiplied})
            QVERIFY(EncodeLiveUpdate(update).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLiveUpdate)
#include "tst_live_update.moc"
