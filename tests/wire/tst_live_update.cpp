// The live stream's update body: what is written comes back as it was, and anything else (a
// cut, a stray byte, a tile outside the screen, unknown flags or version) is refused whole.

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
    }

    // Every cut of a good body, and a byte more, is refused.
    void cutOrLongerIsRefused()
    {
        const QByteArray body = EncodeLiveUpdate(Sample());
        for (qsizetype size = 0; size < body.size(); ++size)
            QVERIFY2(!DecodeLiveUpdate(body.first(size)), qPrintable(QString::number(size)));
        QVERIFY(!DecodeLiveUpdate(QByteArray(body + 'x')));
    }

    void badFieldsAreRefused_data()
    {
        QTest::addColumn<int>("offset"); // of a big-endian u16 (u8 for the first two bytes)
        QTest::addColumn<int>("value");
        QTest::newRow("version 2") << 0 << 2;
        QTest::newRow("unknown flag") << 1 << 0x02;
        QTest::newRow("screen width 0") << 2 << 0;
        QTest::newRow("screen too wide") << 2 << kMaxScreenSide + 1;
        QTest::newRow("more tiles than there are") << 6 << 3;
        QTest::newRow("tile beyond the right edge") << 8 << 1900;
        QTest::newRow("tile of no width") << 12 << 0;
        QTest::newRow("tile of no height") << 14 << 0;
        QTest::newRow("JPEG of no bytes") << 18 << 0; // the low half of the first length
    }
    void badFieldsAreRefused()
    {
        QFETCH(int, offset);
        QFETCH(int, value);
        QByteArray body = EncodeLiveUpdate(Sample());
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
        for (const LiveUpdate &update : {outside, empty, noScreen})
            QVERIFY(EncodeLiveUpdate(update).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLiveUpdate)
#include "tst_live_update.moc"
