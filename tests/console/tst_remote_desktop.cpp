// The remote desktop viewer on a real X server of 1280 x 1024 (no window manager), with the
// console core and scripted agents on loopback.

#include "console/console_core.h"
#include "console/remote_desktop_window.h"
#include "images/jpeg_codec.h"
#include "platform/network/network.h"
#include "tests/support/console_stand_ins.h"
#include "tests/support/fake_agent.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::FakeAgent;
using corvela::testing::freePort;
using corvela::testing::jpegOf;
using corvela::testing::NoArp;

class TestRemoteDesktop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    NoArp m_arp;
    std::unique_ptr<ConsoleCore> m_core;
    std::unique_ptr<TFRemoteDesktop> m_viewer;

    // An agent named name, its state lines received.
    std::unique_ptr<FakeAgent> agent(const QString &name)
    {
        auto fake = std::make_unique<FakeAgent>();
        if (!fake->connectTo(m_core->port(), name) || !fake->waitForLines(3))
            return nullptr;
        return fake;
    }
    TComputer *computer(const QString &name) { return m_core->find(name); }
    // Remote desktop on the computer; the agent answers with its screen size.
    void view(FakeAgent &fake, const QString &name, QSize screen)
    {
        const qsizetype before = fake.lines().size();
        m_viewer->ARemoteDesktopExecute(computer(name));
        QVERIFY(fake.waitForLines(before + 1));
        QCOMPARE(fake.lines().last(), u"SCSTART "_s);
        fake.send(Command::SCSTART, u"%1;%2"_s.arg(screen.width()).arg(screen.height()));
        QTRY_COMPARE(m_viewer->computerName(), name);
        QTRY_VERIFY(m_viewer->isVisible());
    }
    static void sendFrame(FakeAgent &fake, const QByteArray &jpeg)
    {
        fake.send(Command::SCDATA, QString::number(jpeg.size()));
        fake.sendRaw(jpeg);
    }
    QColor shownColour() const
    {
        const ScreenPicture &picture = m_viewer->screenPicture();
        if (picture.picture().isNull())
            return {};
        return picture.picture().pixelColor(picture.picture().rect().center());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QGuiApplication::platformName() == u"xcb");
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1280, 1024));
    }

    void init()
    {
        ConsoleCore::Options options;
        options.port = freePort();
        options.listPath = m_dir.filePath(u"corvelateacher.ini"_s);
        QFile::remove(options.listPath);
        m_core = std::make_unique<ConsoleCore>(m_arp, options);
        QVERIFY(m_core->start());
        m_viewer = std::make_unique<TFRemoteDesktop>(*m_core);
    }
    void cleanup()
    {
        m_viewer.reset();
        m_core.reset();
    }

    // The agent's screen size decides the window: the teacher's size opens borderless over
    // the whole screen with the close button; others open a tool window fitted to the screen.
    void sizing_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("startedAt");
        QTest::addColumn<bool>("fullScreen");
        // The window's outer rectangle, and its client size when the border counts (the
        // suite runs without a window manager; a manager's border shrinks the client).
        QTest::addColumn<QRect>("outer");
        QTest::addColumn<QSize>("client");
        QTest::newRow("teacher's size") << QSize(1280, 1024) << QPoint(100, 100) << true
                                        << QRect(0, 0, 1280, 1024) << QSize(1280, 1024);
        QTest::newRow("smaller") << QSize(1024, 768) << QPoint(100, 100) << false << QRect()
                                 << QSize(1024, 768);
        QTest::newRow("larger, clipped and moved")
            << QSize(1600, 1200) << QPoint(300, 200) << false << QRect(0, 0, 1280, 1024) << QSize();
    }
    void sizing()
    {
        QFETCH(QSize, screen);
        QFETCH(QPoint, startedAt);
        QFETCH(bool, fullScreen);
        QFETCH(QRect, outer);
        QFETCH(QSize, client);
        std::unique_ptr<FakeAgent> pc = agent(u"PC1"_s);
        QVERIFY(pc);
        m_viewer->move(startedAt);
        view(*pc, u"PC1"_s, screen);
        QVERIFY(QTest::qWaitForWindowExposed(m_viewer.get()));
        QCOMPARE(m_viewer->windowTitle(), u"PC1"_s);
        QCOMPARE(m_viewer->isFullScreenMode(), fullScreen);
        if (!outer.isNull())
            QTRY_COMPARE(m_viewer->frameGeometry(), outer);
        if (client.isValid())
            QTRY_COMPARE(m_viewer->size(), client);
        if (outer.isNull()) // stays where it was
            QCOMPARE(m_viewer->frameGeometry().topLeft(), startedAt);
        auto *close = m_viewer->findChild<QToolButton *>(u"SBClose"_s);
        QCOMPARE(close->isVisible(), fullScreen);
        if (fullScreen)
            QCOMPARE(close->geometry(), QRect(1280 - 24, 0, 24, 24));

        // A larger picture is scaled down keeping its proportions, centred.
        sendFrame(*pc, jpegOf(Qt::green, screen));
        QTRY_VERIFY(!m_viewer->screenPicture().picture().isNull());
        const QRect shown = m_viewer->screenPicture().pictureRect();
        QVERIFY(shown.width() <= m_viewer->width() && shown.height() <= m_viewer->height());
        QVERIFY(qAbs(shown.center().x() - m_viewer->width() / 2) <= 1);
        QVERIFY(qAbs(double(shown.width()) / shown.height() -
                     double(screen.width()) / screen.height()) < 0.01);
    }

    // Escape and the close button close the viewer and stop the viewed computer's sharing.
    void closingStopsTheViewedComputer_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("close button") << false;
    }
    void closingStopsTheViewedComputer()
    {
        QFETCH(bool, escape);
        std::unique_ptr<FakeAgent> pc = agent(u"PC1"_s);
        QVERIFY(pc);
        view(*pc, u"PC1"_s, QSize(1280, 1024));
        QVERIFY(QTest::qWaitForWindowExposed(m_viewer.get()));
        const qsizetype before = pc->lines().size();
        if (escape)
            QTest::keyClick(m_viewer.get(), Qt::Key_Escape);
        else
            m_viewer->findChild<QToolButton *>(u"SBClose"_s)->click();
        QTRY_VERIFY(!m_viewer->isVisible());
        QVERIFY(pc->waitForLines(before + 1));
        QCOMPARE(pc->lines().last(), u"SCSTOP "_s);
        QVERIFY(m_viewer->computerName().isEmpty());
    }

    // A then B: B is viewed, A is not told to stop and its frames are still drawn; closing
    // stops B only. A damaged frame or SCDATA 0 keeps the last picture.
    void retargetingAndBadFrames()
    {
        std::unique_ptr<FakeAgent> a = agent(u"A"_s);
        std::unique_ptr<FakeAgent> b = agent(u"B"_s);
        QVERIFY(a && b);
        view(*a, u"A"_s, QSize(1280, 1024));
        QVERIFY(m_viewer->isFullScreenMode());
        sendFrame(*a, jpegOf(Qt::red));
        QTRY_COMPARE(shownColour().red(), 254);
        view(*b, u"B"_s, QSize(800, 600));
        QCOMPARE(m_viewer->windowTitle(), u"B"_s);
        // From full screen back to a window of B's size.
        QVERIFY(!m_viewer->isFullScreenMode());
        QTRY_COMPARE(m_viewer->size(), QSize(800, 600));
        QVERIFY(m_viewer->isVisible());
        sendFrame(*b, jpegOf(Qt::blue));
        QTRY_VERIFY(shownColour().blue() > 240);

        QByteArray damaged = jpegOf(Qt::red);
        damaged.truncate(damaged.size() / 2);
        sendFrame(*a, damaged);
        a->send(Command::SCDATA, u"0");
        a->send(Command::ECHO, {});
        sendFrame(*b, jpegOf(Qt::yellow));
        QTRY_VERIFY(shownColour().green() > 240);
        QVERIFY(shownColour().red() > 240);
        sendFrame(*a, jpegOf(Qt::red)); // A still shares and is drawn
        QTRY_COMPARE(shownColour().green(), 0);

        const qsizetype linesOfA = a->lines().size();
        const qsizetype linesOfB = b->lines().size();
        m_viewer->close();
        QVERIFY(b->waitForLines(linesOfB + 1));
        QCOMPARE(b->lines().last(), u"SCSTOP "_s);
        QTest::qWait(200);
        QCOMPARE(a->lines().size(), linesOfA);
        QVERIFY(computer(u"A"_s)->online() && computer(u"B"_s)->online());
    }

    // The viewed computer going offline leaves the last picture; closing then sends nothing,
    // or SCSTOP on the connection it has made since.
    void viewedComputerGoesOffline()
    {
        std::unique_ptr<FakeAgent> pc = agent(u"PC1"_s);
        QVERIFY(pc);
        view(*pc, u"PC1"_s, QSize(800, 600));
        sendFrame(*pc, jpegOf(Qt::red));
        QTRY_COMPARE(shownColour().red(), 254);
        pc->socket().abort();
        QTRY_VERIFY(!computer(u"PC1"_s)->online());
        QVERIFY(m_viewer->isVisible());
        QCOMPARE(shownColour().red(), 254);

        std::unique_ptr<FakeAgent> again = agent(u"PC1"_s);
        QVERIFY(again);
        const qsizetype before = again->lines().size();
        m_viewer->close();
        QVERIFY(again->waitForLines(before + 1));
        QCOMPARE(again->lines().last(), u"SCSTOP "_s);
    }
};

QTEST_MAIN(TestRemoteDesktop)
#include "tst_remote_desktop.moc"
