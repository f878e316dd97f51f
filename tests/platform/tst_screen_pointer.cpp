// The pointer on an X server of the test's own: its shape as the server draws it (the root's,
// then a window's own cursor once the pointer is in it, each read once), a shape too large for
// the stream cut around its hotspot, its position after warps, and a server that went away.

#include "platform/desktop/screen_pointer.h"
#include "tests/support/virtual_display.h"

#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace corvela;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<testing::XServer> StartServer(const QStringList &moreScreens = {})
{
    return testing::StartXServer(QStringList{u"Xvfb"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s} +
                                 moreScreens);
}

// Another client of the server: windows with cursors of their own, and the pointer moved.
class XClient
{
public:
    explicit XClient(const QString &display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {}
    ~XClient() { xcb_disconnect(m_connection); }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    bool isValid() const { return xcb_connection_has_error(m_connection) == 0; }
    xcb_window_t root(int screen = 0) const
    {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screen; ++i)
            xcb_screen_next(&screens);
        return screens.data->root;
    }

    // A cursor of the core cursor font (black on white).
    xcb_cursor_t glyphCursor(uint16_t glyph)
    {
        const xcb_font_t font = xcb_generate_id(m_connection);
        xcb_open_font(m_connection, font, 6, "cursor");
        const xcb_cursor_t cursor = xcb_generate_id(m_connection);
        xcb_create_glyph_cursor(m_connection, cursor, font, font, glyph, glyph + 1, 0, 0, 0, 0xffff,
                                0xffff, 0xffff);
        xcb_close_font(m_connection, font);
        return cursor;
    }

    // A black cursor of the given size, transparent but for the area given.
    xcb_cursor_t bitmapCursor(QSize size, QPoint hotspot, QRect opaque)
    {
        xcb_pixmap_t bitmaps[2];
        for (xcb_pixmap_t &bitmap : bitmaps) {
            bitmap = xcb_generate_id(m_connection);
            xcb_create_pixmap(m_connection, 1, bitmap, root(), uint16_t(size.width()),
                              uint16_t(size.height()));
        }
        const xcb_gcontext_t gc = xcb_generate_id(m_connection);
        uint32_t colour = 0;
        xcb_create_gc(m_connection, gc, bitmaps[0], XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, uint16_t(size.width()), uint16_t(size.height())};
        xcb_poly_fill_rectangle(m_connection, bitmaps[0], gc, 1, &all); // source: background
        xcb_poly_fill_rectangle(m_connection, bitmaps[1], gc, 1, &all); // mask: nothing
        colour = 1;
        xcb_change_gc(m_connection, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t shown{int16_t(opaque.x()), int16_t(opaque.y()),
                                    uint16_t(opaque.width()), uint16_t(opaque.height())};
        xcb_poly_fill_rectangle(m_connection, bitmaps[1], gc, 1, &shown);
        const xcb_cursor_t cursor = xcb_generate_id(m_connection);
        xcb_create_cursor(m_connection, cursor, bitmaps[0], bitmaps[1], 0, 0, 0, 0xffff, 0xffff,
                          0xffff, uint16_t(hotspot.x()), uint16_t(hotspot.y()));
        xcb_free_gc(m_connection, gc);
        for (xcb_pixmap_t bitmap : bitmaps)
            xcb_free_pixmap(m_connection, bitmap);
        return cursor;
    }

    void showWindow(const QRect &area, xcb_cursor_t cursor)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const uint32_t values[] = {cursor};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root(), int16_t(area.x()),
                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_CURSOR,
                          values);
        xcb_map_window(m_connection, window);
        sync();
    }

    // Returns once the server has done it.
    void warp(QPoint to, int screen = 0)
    {
        xcb_warp_pointer(m_connection, XCB_WINDOW_NONE, root(screen), 0, 0, 0, 0, int16_t(to.x()),
                         int16_t(to.y()));
        sync();
    }

private:
    void sync()
    {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection;
};

// What a shape must be for the stream to draw it.
bool Drawable(const PointerShape &shape)
{
    const QImage &image = shape.image;
    if (image.format() != QImage::Format_ARGB32_Premultiplied || image.isNull() ||
        image.width() > PointerShape::kMaxSide || image.height() > PointerShape::kMaxSide ||
        !image.rect().contains(shape.hotspot))
        return false;
    // Premultiplied: no colour brighter than its pixel's opacity (pixels read in the wrong
    // byte order break this at once).
    bool anyOpaque = false;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (qRed(pixel) > alpha || qGreen(pixel) > alpha || qBlue(pixel) > alpha)
                return false;
            anyOpaque = anyOpaque || alpha == 255;
        }
    }
    return anyOpaque;
}

} // namespace

class TestScreenPointer : public QObject
{
    Q_OBJECT

private slots:
    void shapeFollowsTheCursorUnderThePointer()
    {
        auto server = StartServer();
        QVERIFY(server);
        XClient client(server->name());
        QVERIFY(client.isValid());
        client.warp(QPoint(10, 10));
        const std::unique_ptr<ScreenPointer> pointer = ScreenPointer::create(server->name());
        QVERIFY2(pointer->isValid(), qPrintable(pointer->errorText()));
        QSignalSpy changed(pointer.get(), &ScreenPointer::shapeChanged);

        // The root's cursor, once.
        const std::optional<PointerShape> rootShape = pointer->takeShape();
        QVERIFY(rootShape);
        QVERIFY(Drawable(*rootShape));
        QVERIFY(rootShape->image.width() >= 8 && rootShape->image.height() >= 8);
        QVERIFY(!pointer->takeShape());

        // Into a window with a crosshair of its own.
        const QRect window(100, 100, 200, 150);
        client.showWindow(window, client.glyphCursor(34));
        client.warp(window.center());
        QVERIFY(changed.wait(5000));
        const std::optional<PointerShape> crosshair = pointer->takeShape();
        QVERIFY(crosshair);
        QVERIFY(Drawable(*crosshair));
        QVERIFY(crosshair->serial != rootShape->serial);
        QVERIFY(crosshair->image != rootShape->image);
        QVERIFY(!pointer->takeShape());

        // Out and back in before the shape is taken: told once, and nothing new to take. The
        // position's round trip reads the events that came before it.
        changed.clear();
        client.warp(QPoint(20, 20));
        QCOMPARE(pointer->position(), QPoint(20, 20));
        QCoreApplication::sendPostedEvents(pointer.get(), QEvent::MetaCall);
        QCOMPARE(changed.count(), 1);
        client.warp(window.center());
        QCOMPARE(pointer->position(), window.center());
        QCoreApplication::sendPostedEvents(pointer.get(), QEvent::MetaCall);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!pointer->takeShape());

        // Out again: the root's cursor as before.
        client.warp(QPoint(20, 20));
        QVERIFY(changed.wait(5000));
        const std::optional<PointerShape> rootAgain = pointer->takeShape();
        QVERIFY(rootAgain);
        QCOMPARE(rootAgain->serial, rootShape->serial);
        QVERIFY(rootAgain->image == rootShape->image);
        QCOMPARE(rootAgain->hotspot, rootShape->hotspot);
    }

    // The stream draws at most kMaxSide: what it keeps of a larger cursor must still show
    // what is at the hotspot, wherever that is.
    void largeShapeIsCutAroundItsHotspot_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("hotspot");
        QTest::newRow("hotspot far right") << QSize(400, 300) << QPoint(390, 10);
        QTest::newRow("hotspot bottom left") << QSize(300, 500) << QPoint(3, 480);
        QTest::newRow("hotspot in the middle") << QSize(600, 600) << QPoint(300, 300);
    }
    void largeShapeIsCutAroundItsHotspot()
    {
        QFETCH(QSize, size);
        QFETCH(QPoint, hotspot);
        auto server = StartServer();
        QVERIFY(server);
        XClient client(server->name());
        QVERIFY(client.isValid());
        // Opaque only in a small square on the hotspot.
        const QRect opaque =
            QRect(hotspot - QPoint(2, 2), QSize(5, 5)).intersected(QRect({}, size));
        client.showWindow(QRect(0, 0, 640, 480), client.bitmapCursor(size, hotspot, opaque));
        client.warp(QPoint(320, 240));
        const std::unique_ptr<ScreenPointer> pointer = ScreenPointer::create(server->name());
        QVERIFY2(pointer->isValid(), qPrintable(pointer->errorText()));

        const std::optional<PointerShape> shape = pointer->takeShape();
        QVERIFY(shape);
        QVERIFY(Drawable(*shape));
        QCOMPARE(shape->image.size(),
                 size.boundedTo(QSize(PointerShape::kMaxSide, PointerShape::kMaxSide)));
        QCOMPARE(qAlpha(shape->image.pixel(shape->hotspot)), 255);
    }

    void positionFollowsWarps()
    {
        // A second screen, for a pointer on a screen other than the watched one.
        auto server = StartServer({u"-screen"_s, u"1"_s, u"320x240x24"_s});
        QVERIFY(server);
        XClient client(server->name());
        QVERIFY(client.isValid());
        const std::unique_ptr<ScreenPointer> pointer = ScreenPointer::create(server->name());
        QVERIFY2(pointer->isValid(), qPrintable(pointer->errorText()));

        for (const QPoint to :
             {QPoint(0, 0), QPoint(639, 479), QPoint(320, 240), QPoint(17, 401), QPoint(639, 0)}) {
            client.warp(to);
            QCOMPARE(pointer->position(), to);
        }
        client.warp(QPoint(100, 100), 1);
        QCOMPARE(pointer->position(), std::nullopt);
        QVERIFY(pointer->isValid());
        client.warp(QPoint(5, 6));
        QCOMPARE(pointer->position(), QPoint(5, 6));
    }

    void serverGoneOrAbsent()
    {
        auto server = StartServer();
        QVERIFY(server);
        const std::unique_ptr<ScreenPointer> pointer = ScreenPointer::create(server->name());
        QVERIFY2(pointer->isValid(), qPrintable(pointer->errorText()));
        QVERIFY(pointer->position());
        server.reset();
        QCOMPARE(pointer->position(), std::nullopt);
        QVERIFY(!pointer->isValid());
        QVERIFY(!pointer->errorText().isEmpty());
        QVERIFY(!pointer->takeShape());

        // No server there at all.
        const std::unique_ptr<ScreenPointer> none = ScreenPointer::create(u":65000"_s);
        QVERIFY(!none->isValid());
        QVERIFY(!none->errorText().isEmpty());
        QCOMPARE(none->position(), std::nullopt);
        QVERIFY(!none->takeShape());
    }
};

QTEST_GUILESS_MAIN(TestScreenPointer)
#include "tst_screen_pointer.moc"
