// The remote desktop viewer on a real X server of 1280 x 1024 (no window manager), with the
// console core and scripted agents on loopback: its sizing, title and closing, and control of
// a live computer (what the teacher's input becomes on the wire; the agent's side plays it
// into a real session in its own tests).

#include "console/console_core.h"
#include "console/remote_desktop_window.h"
#include "images/jpeg_codec.h"
#include "platform/network/network.h"
#include "tests/support/console_stand_ins.h"
#include "tests/support/fake_agent.h"
#include "wire/classroom_key.h"
#include "wire/live_update.h"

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
    // Classroom mode: the console with a key, and an agent with it that streams live.
    std::unique_ptr<FakeAgent> keyedLiveAgent(const QString &name)
    {
        const QByteArray key = NewClassroomKey();
        m_viewer.reset();
        m_core.reset();
        ConsoleCore::Options options;
        options.port = freePort();
        options.listPath = m_dir.filePath(u"keyed.ini"_s);
        options.classroomKey = key;
        QFile::remove(options.listPath);
        m_core = std::make_unique<ConsoleCore>(m_arp, options);
        m_viewer = std::make_unique<TFRemoteDesktop>(*m_core);
        auto fake = std::make_unique<FakeAgent>();
        if (!m_core->start() || !fake->connectKeyed(m_core->port(), name, key) ||
            !fake->waitForLines(3))
            return nullptr;
        fake->send(Command::LIVE, u"1");
        if (!QTest::qWaitFor([&] { return m_core->isLive(computer(name)); }))
            return nullptr;
        return fake;
    }
    // Remote desktop on a live computer: LVSTART, answered by a whole screen of one colour
    // with the pointer on it.
    void viewLive(FakeAgent &fake, const QString &name, QSize screen, QPoint pointer)
    {
        const qsizetype before = fake.lines().size();
        m_viewer->ARemoteDesktopExecute(computer(name));
        QVERIFY(fake.waitForLines(before + 1));
        QCOMPARE(fake.lines().last(), u"LVSTART "_s);
        LiveUpdate update;
        update.screen = screen;
        update.whole = true;
        JpegEncoder encoder;
        QImage picture(screen, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        update.tiles = {{QRect(QPoint(0, 0), screen), encoder.encode(picture, 90).toByteArray()}};
        update.pointer = pointer;
        // A white square of 4 x 4 with its hotspot in the middle.
        update.shape = LivePointerShape{QSize(4, 4), QPoint(2, 2), QList<quint32>(16, 0xFFFFFFFF)};
        const QByteArray body = EncodeLiveUpdate(update);
        fake.send(Command::LVDATA, QString::number(body.size()));
        fake.sendRaw(body);
        QTRY_VERIFY(m_viewer->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(m_viewer.get()));
        QTRY_COMPARE(m_viewer->screenPicture().pointerPosition(), pointer);
    }
    // The control lines the agent received since line from.
    static QStringList controlLines(const FakeAgent &fake, qsizetype from)
    {
        QStringList lines;
        for (const QString &line : fake.lines().mid(from))
            if (line.startsWith(u"LVPTR") || line.startsWith(u"LVBTN") ||
                line.startsWith(u"LVKEY") || line.startsWith(u"LVFREE"))
                lines << line;
        return lines;
    }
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
        QCOMPARE(m_viewer->windowTitle(), u"PC1 - Locked"_s);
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
        QCOMPARE(m_viewer->windowTitle(), u"B - Locked"_s);
        // The title follows the computer's state.
        m_core->SetUnlocked(computer(u"B"_s), true);
        QCOMPARE(m_viewer->windowTitle(), u"B - Unlocked, internet disabled"_s);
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

    // Control on the plain link: the button is disabled and says why, its shortcut does
    // nothing, and the teacher's keys and clicks never reach the wire.
    void noControlOnThePlainLink()
    {
        std::unique_ptr<FakeAgent> pc = agent(u"PC1"_s);
        QVERIFY(pc);
        pc->send(Command::LIVE, u"1");
        QTRY_VERIFY(m_core->isLive(computer(u"PC1"_s)));
        viewLive(*pc, u"PC1"_s, QSize(800, 600), QPoint(10, 10));
        auto *control = m_viewer->findChild<QToolButton *>(u"SBControl"_s);
        QVERIFY(control && control->isVisible());
        QVERIFY(!control->isEnabled());
        QVERIFY(control->toolTip().contains(u"classroom mode"_s));
        const qsizetype before = pc->lines().size();
        QTest::keyClick(m_viewer.get(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!m_viewer->isControlling());
        QTest::keyClick(m_viewer.get(), Qt::Key_A);
        QWidget *screen = m_viewer->findChild<ScreenPicture *>();
        QTest::mouseClick(screen, Qt::LeftButton, {}, screen->rect().center());
        pc->send(Command::ECHO, {}); // a round trip: whatever was sent has come
        QTRY_VERIFY(m_core->find(u"PC1")->online());
        QTest::qWait(100);
        QCOMPARE(controlLines(*pc, before), QStringList());
    }

    // Control in classroom mode: the shortcut switches it on and off, the title says so, and
    // the pointer (mapped from the scaled picture to the student's screen), buttons, wheel and
    // keys go out as the agent plays them; Escape is the student's then. Watching again lets
    // go of everything.
    void controlSendsTheTeachersInput()
    {
        std::unique_ptr<FakeAgent> pc = keyedLiveAgent(u"PC1"_s);
        QVERIFY(pc);
        // Twice the teacher's screen: drawn at half size.
        viewLive(*pc, u"PC1"_s, QSize(2560, 2048), QPoint(100, 200));
        QVERIFY(!m_viewer->screenPicture().pointerShape().isNull());
        auto *control = m_viewer->findChild<QToolButton *>(u"SBControl"_s);
        QVERIFY(control->isEnabled());
        QVERIFY(control->toolTip().contains(
            TFRemoteDesktop::controlShortcut().toString(QKeySequence::NativeText)));
        qsizetype from = pc->lines().size();
        QTest::keyClick(m_viewer.get(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(m_viewer->isControlling());
        QVERIFY(control->isChecked());
        QCOMPARE(m_viewer->windowTitle(), u"PC1 - Locked - controlling"_s);

        auto *screen = m_viewer->findChild<ScreenPicture *>();
        const QRect shown = screen->pictureRect();
        QCOMPARE(shown.width() * 2, 2560);
        const QPoint at = shown.topLeft() + QPoint(50, 60);
        QTest::mouseMove(screen, at);
        QTest::mouseClick(screen, Qt::LeftButton, {}, at);
        QTest::mouseClick(screen, Qt::RightButton, {}, at);
        QWheelEvent wheel(at, screen->mapToGlobal(at), {}, QPoint(0, 240), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(screen, &wheel);
        QTest::keyClick(m_viewer.get(), Qt::Key_A, Qt::NoModifier, 0);
        QTest::keyClick(m_viewer.get(), Qt::Key_Escape);
        QTest::keyClick(m_viewer.get(), Qt::Key_Tab);
        QKeyEvent zPress(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, u"ž"_s);
        QKeyEvent zRelease(QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier, u"ž"_s);
        QApplication::sendEvent(m_viewer.get(), &zPress);
        QApplication::sendEvent(m_viewer.get(), &zRelease);
        const QStringList expected = {
            u"LVPTR 100;120"_s,   u"LVBTN 1;1"_s,     u"LVBTN 1;0"_s,     u"LVBTN 3;1"_s,
            u"LVBTN 3;0"_s,       u"LVBTN 4;1"_s,     u"LVBTN 4;0"_s,     u"LVBTN 4;1"_s,
            u"LVBTN 4;0"_s,       u"LVKEY 97;1"_s,    u"LVKEY 97;0"_s,    u"LVKEY 65307;1"_s,
            u"LVKEY 65307;0"_s,   u"LVKEY 65289;1"_s, u"LVKEY 65289;0"_s, u"LVKEY 16777598;1"_s,
            u"LVKEY 16777598;0"_s};
        QTRY_COMPARE(controlLines(*pc, from), expected);
        QVERIFY(m_viewer->isVisible()); // Escape was the student's

        // Keys held while control ends (the shortcut's own modifiers too) are let go on the
        // student's side.
        from = pc->lines().size();
        QTest::keyPress(m_viewer.get(), Qt::Key_Shift);
        QTest::keyClick(m_viewer.get(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!m_viewer->isControlling());
        QCOMPARE(m_viewer->windowTitle(), u"PC1 - Locked"_s);
        const QStringList held = {u"LVKEY 65505;1"_s, u"LVKEY 65507;1"_s, u"LVKEY 65513;1"_s,
                                  u"LVFREE "_s};
        QTRY_COMPARE(controlLines(*pc, from), held);
        QTest::keyRelease(m_viewer.get(), Qt::Key_Shift);
        QTest::keyClick(m_viewer.get(), Qt::Key_Escape);
        QTRY_VERIFY(!m_viewer->isVisible());
        QCOMPARE(controlLines(*pc, from), held);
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
