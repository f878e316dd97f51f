// Where the screen changed, from the X server: drawing on an X server of the test's own shows
// as damage of exactly that area, nothing drawn shows as none, and a server that went away
// says that it cannot tell.

#include "platform/desktop/screen_damage.h"
#include "tests/support/virtual_display.h"

#include <QDebug>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

using namespace corvela;

namespace {

// Another client of the server that fills rectangles on the root window.
class Painter
{
public:
    explicit Painter(const QString &display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_gc = xcb_generate_id(m_connection);
        const uint32_t foreground = screen->white_pixel;
        xcb_create_gc(m_connection, m_gc, m_root, XCB_GC_FOREGROUND, &foreground);
    }
    ~Painter() { xcb_disconnect(m_connection); }
    bool isValid() const { return xcb_connection_has_error(m_connection) == 0; }
    void fill(const QRect &area)
    {
        const xcb_rectangle_t rectangle{int16_t(area.x()), int16_t(area.y()),
                                        uint16_t(area.width()), uint16_t(area.height())};
        xcb_poly_fill_rectangle(m_connection, m_root, m_gc, 1, &rectangle);
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    xcb_gcontext_t m_gc = 0;
};

} // namespace

class TestScreenDamage : public QObject
{
    Q_OBJECT

private slots:
    void drawingShowsWhereItHappened()
    {
        auto server = testing::StartXServer({QStringLiteral("Xvfb"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("640x480x24")});
        QVERIFY(server);
        const std::unique_ptr<ScreenDamage> damage = ScreenDamage::create(server->name());
        QVERIFY2(damage->isValid(), qPrintable(damage->errorText()));
        // Everything is new to a new watcher.
        QVERIFY(damage->take() == QRegion(0, 0, 640, 480));
        QVERIFY(damage->take() == QRegion());
        QSignalSpy damaged(damage.get(), &ScreenDamage::damaged);

        Painter painter(server->name());
        QVERIFY(painter.isValid());
        painter.fill(QRect(100, 50, 30, 20));
        painter.fill(QRect(300, 200, 10, 10));
        QVERIFY(damaged.wait(5000));
        QRegion seen;
        QVERIFY(QTest::qWaitFor([&] {
            seen += damage->take().value_or(QRegion());
            return seen.contains(QRect(300, 200, 10, 10));
        }));
        QVERIFY2(seen == QRegion(100, 50, 30, 20) + QRegion(300, 200, 10, 10),
                 qPrintable(QDebug::toString(seen)));
        // Taken: nothing more until the next drawing.
        QVERIFY(damage->take() == QRegion());

        server.reset();
        QVERIFY(QTest::qWaitFor([&] { return !damage->take().has_value(); }));
        QVERIFY(!damage->isValid());
    }
};

QTEST_GUILESS_MAIN(TestScreenDamage)
#include "tst_screen_damage.moc"
