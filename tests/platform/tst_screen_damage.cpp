// Where the screen changed, from the X server: drawing on an X server of the test's own shows
// as damage of exactly that area, nothing drawn shows as none, and a server that went away
// says that it cannot tell.

#include "platform/desktop/screen_damage.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_painter.h"

#include <QDebug>
#include <QSignalSpy>
#include <QTest>

using namespace corvela;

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

        testing::XPainter painter(server->name());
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
