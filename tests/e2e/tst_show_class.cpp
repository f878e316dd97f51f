// Showing the teacher's screen to the class, end to end: the console core in this process shows
// an X server of the test's own (the teacher's screen) to three agent programs, each on its own
// virtual display: a locked one, an unlocked one and one on a safe web page. Full screen holds
// their input as a lock does, a student that stops reading slows nobody else and then gets the
// newest picture, one that comes back gets it again, and the end of the show gives each its
// state back. The window form comes back when the teacher shows again.

#include "tests/e2e/classroom_fixture.h"

#include <QRandomGenerator>

#include <xcb/xcb.h>

using namespace corvela::e2e;

namespace {

constexpr QSize kTeacherScreen(800, 600);
const QString kShownTitle = u"Teacher's screen"_s;

// The colour in the middle of the display's screen.
QColor CentreColour(int display)
{
    const std::unique_ptr<ScreenCapture> capture = CreateScreenCapture(u":%1"_s.arg(display));
    const QRect monitor = capture->primaryMonitor();
    if (monitor.isEmpty())
        return {};
    const ScreenPixels pixels = capture->capture(QRect(monitor.center(), QSize(1, 1)));
    if (pixels.isNull())
        return {};
    return QColor(pixels.data[2], pixels.data[1], pixels.data[0]);
}

// Whether the middle of the display shows white (or black), as a JPEG brings it.
bool ShowsShade(int display, bool white)
{
    const QColor colour = CentreColour(display);
    return colour.isValid() && (white ? colour.lightness() > 240 : colour.lightness() < 15);
}

// Whether another client of the display can take the keyboard now (and lets it go again).
bool KeyboardFree(int display)
{
    xcb_connection_t *connection = xcb_connect(u":%1"_s.arg(display).toLocal8Bit(), nullptr);
    const auto closing = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_grab_keyboard_reply_t *reply =
        xcb_grab_keyboard_reply(connection,
                                xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr);
    const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (free) {
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
    }
    return free;
}

} // namespace

class TestShowClass : public ClassroomFixture
{
    Q_OBJECT

    PageServer m_pages;
    bool m_white = true; // the marker in the middle of the teacher's screen now

    // Noise all over the teacher's screen (much to send), and the marker in the middle.
    void paintTeacher(bool white)
    {
        QRandomGenerator random(white ? 7 : 11);
        for (int i = 0; i < 6000; ++i)
            m_painter->fill(QRect(random.bounded(kTeacherScreen.width()),
                                  random.bounded(kTeacherScreen.height()), 6, 6),
                            random.bounded(2) == 0);
        m_painter->fill(
            QRect(QPoint(kTeacherScreen.width() / 2 - 100, kTeacherScreen.height() / 2 - 100),
                  QSize(200, 200)),
            white);
        m_white = white;
    }

    QList<TComputer *> computers()
    {
        QList<TComputer *> all;
        for (auto &s : m_students)
            all << m_console->find(s->name);
        return all;
    }

    QString shownWindowState(int display) { return windowMapState(display, kShownTitle); }

private slots:
    void initTestCase()
    {
        startTeacherScreen(230, kTeacherScreen);
        QVERIFY(m_pages.listen());
        setUpRoom({u"SH-A"_s, u"SH-B"_s, u"SH-C"_s}, 240, 60);
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(
                m_console->find(s->name) && m_console->canShow(m_console->find(s->name)), 20000);
    }
    void cleanupTestCase() { tearDownRoom(); }

    // A stays locked, B is unlocked, C shows a web page; then all three see the teacher's
    // screen full screen, with their keyboards held, whatever they showed before.
    void fullScreenReachesEveryStudent()
    {
        Student &b = student(1);
        Student &c = student(2);
        m_console->SetUnlocked(m_console->find(b.name), true);
        m_console->StartSafeWeb(m_console->find(c.name),
                                u"http://127.0.0.1:%1/"_s.arg(m_pages.port()));
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(b.display, m_title), u"IsUnMapped"_s, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(showsColour(c.display, PageServer::kColour), 45000);
        QVERIFY(KeyboardFree(b.display));

        paintTeacher(true);
        m_console->ShowToClass(computers(), nullptr, ConsoleCore::ShowMode::FullScreen);
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(ShowsShade(s->display, true), 20000);
        for (auto &s : m_students)
            QVERIFY2(m_console->find(s->name)->Watching, qPrintable(s->name));
        QCOMPARE(ComputerList::StatusText(*m_console->find(b.name)),
                 u"Unlocked, internet disabled, watching the teacher's screen"_s);
        // Held as a lock holds it: no other client gets the keyboard.
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(b.display, m_title), u"IsViewable"_s, 10000);
        QVERIFY(!KeyboardFree(b.display));
        // The screen changes: everyone sees it.
        paintTeacher(false);
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(ShowsShade(s->display, false), 20000);
    }

    // C stops reading (its process paused): A and B keep up with every change, and C, going
    // on, shows the newest picture, having skipped what it missed.
    void stalledStudentSlowsNobody()
    {
        Student &a = student(0);
        Student &c = student(2);
        const qint64 aBefore = bytesRead(*a.agent);
        const qint64 cBefore = bytesRead(*c.agent);
        QVERIFY(::kill(pid_t(c.agent->processId()), SIGSTOP) == 0);
        const auto resume = qScopeGuard([&c] { ::kill(pid_t(c.agent->processId()), SIGCONT); });
        for (int round = 0; round < 24; ++round) {
            paintTeacher(!m_white);
            for (int i = 0; i < 2; ++i)
                QTRY_VERIFY2_WITH_TIMEOUT(ShowsShade(student(i).display, m_white),
                                          qPrintable(student(i).name), 20000);
        }
        ::kill(pid_t(c.agent->processId()), SIGCONT);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsShade(c.display, m_white), 20000);
        QVERIFY(m_console->find(c.name)->online());
        const qint64 aRead = bytesRead(*a.agent) - aBefore;
        const qint64 cRead = bytesRead(*c.agent) - cBefore;
        QVERIFY2(cRead < aRead * 2 / 3, qPrintable(u"A read %1, C %2"_s.arg(aRead).arg(cRead)));
    }

    // An agent that comes back while the show lasts gets it again, at once whole.
    void studentComingBackSeesItAgain()
    {
        Student &a = student(0);
        a.agent->kill();
        a.agent->waitForFinished(5000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->find(a.name)->online(), 10000);
        startAgent(a);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->find(a.name)->online(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsShade(a.display, m_white), 20000);
        QVERIFY(m_console->find(a.name)->Watching);
    }

    // The end of the show: A locked, B unlocked and free again, C on its page.
    void stopGivesEachItsState()
    {
        Student &a = student(0);
        Student &b = student(1);
        Student &c = student(2);
        m_console->StopShowing(computers());
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(b.display, m_title), u"IsUnMapped"_s, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(KeyboardFree(b.display), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(showsColour(c.display, PageServer::kColour), 20000);
        QCOMPARE(windowMapState(a.display, m_title), u"IsViewable"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!ShowsShade(a.display, m_white), 10000);
        for (TComputer *computer : computers())
            QVERIFY(!computer->Watching);
    }

    // C's screen (its web page) shown to A and B: passed on as C streams it.
    void studentScreenToTheOthers()
    {
        Student &a = student(0);
        Student &b = student(1);
        Student &c = student(2);
        TComputer *source = m_console->find(c.name);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->isLive(source), 10000);
        m_console->ShowToClass(computers(), source, ConsoleCore::ShowMode::FullScreen);
        const QColor page(PageServer::kColour);
        const auto showsPage = [&page](int display) {
            const QColor seen = CentreColour(display);
            return seen.isValid() && std::abs(seen.red() - page.red()) < 12 &&
                   std::abs(seen.green() - page.green()) < 12 &&
                   std::abs(seen.blue() - page.blue()) < 12;
        };
        QTRY_VERIFY_WITH_TIMEOUT(showsPage(a.display), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(showsPage(b.display), 20000);
        QCOMPARE(ComputerList::StatusText(*m_console->find(a.name)),
                 u"Locked, watching SH-C's screen"_s);
        QVERIFY(!source->Watching);
        m_console->StopShowing(computers());
        QTRY_VERIFY_WITH_TIMEOUT(!showsPage(a.display), 10000);
        QVERIFY(showsColour(c.display, PageServer::kColour));
    }

    // In a window: each student gets a window of the teacher's screen, which comes back when
    // the teacher shows again after the student put it away; the end of the show takes it.
    void windowComesBackWhenShownAgain()
    {
        Student &b = student(1);
        paintTeacher(!m_white);
        m_console->ShowToClass({m_console->find(b.name)}, nullptr, ConsoleCore::ShowMode::Window);
        QTRY_COMPARE_WITH_TIMEOUT(shownWindowState(b.display), u"IsViewable"_s, 20000);
        QCOMPARE(windowMapState(b.display, m_title), u"IsUnMapped"_s); // not locked
        QVERIFY(KeyboardFree(b.display));
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->find(b.name)->NotResponding, 1000);

        // Put away (unmapped, as a minimised window is), then shown again.
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, u":%1"_s.arg(b.display));
        xdotool.setProcessEnvironment(env);
        xdotool.start(u"xdotool"_s,
                      {u"search"_s, u"--name"_s, kShownTitle, u"windowunmap"_s, u"%@"_s});
        QVERIFY(xdotool.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(shownWindowState(b.display), u"IsUnMapped"_s, 5000);
        m_console->ShowToClass({m_console->find(b.name)}, nullptr, ConsoleCore::ShowMode::Window);
        QTRY_COMPARE_WITH_TIMEOUT(shownWindowState(b.display), u"IsViewable"_s, 10000);

        m_console->StopShowing({m_console->find(b.name)});
        QTRY_COMPARE_WITH_TIMEOUT(shownWindowState(b.display), u"IsUnMapped"_s, 10000);
    }
};

QTEST_MAIN(TestShowClass)
#include "tst_show_class.moc"
