// The lock screen on a real X server (run under xvfb-run): the window covers the screen,
// says when it is up, holds the keyboard against other clients, pushes a foreign window back
// behind itself (one of a screen saver's class too: only the X server's own saver counts), and
// gives everything back when unlocked.

#include "agent/lock_screen.h"
#include "platform/desktop/lock_guard.h"
#include "platform/system/power_control.h"
#include "resources/corvela_resources.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

const QString kProbe = QString::fromUtf8(CORVELA_LOCK_PROBE);

QString RunProbeGrab()
{
    QProcess probe;
    probe.start(kProbe, {u"grab"_s});
    if (!probe.waitForFinished(10000))
        return u"probe did not finish"_s;
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// xwininfo's view of a window: "IsViewable" or "IsUnMapped", and its geometry.
QString WindowInfo(const QStringList &select)
{
    QProcess info;
    info.start(u"xwininfo"_s, select);
    info.waitForFinished(5000);
    return QString::fromUtf8(info.readAllStandardOutput());
}

bool ProbeIsOnScreen()
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return screen.pixelColor(100, 50) == QColor(Qt::green);
}

} // namespace

class TestLockScreenX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
        InitAgentResources();
        m_guard = CreateLockGuard();
        m_form = std::make_unique<TFCorvela>(m_power, *m_guard, false);
    }

    void lockCoversScreenAndHoldsKeyboard()
    {
        QSignalSpy shown(m_form.get(), &TFCorvela::lockShownChanged);
        m_form->LockScreen();
        const QString id = QString::number(m_form->winId());
        QTRY_VERIFY_WITH_TIMEOUT(WindowInfo({u"-id"_s, id}).contains(u"IsViewable"_s), 5000);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QString info = WindowInfo({u"-id"_s, id});
        QVERIFY2(info.contains(u"Absolute upper-left X:  %1\n"_s.arg(screen.x())) &&
                     info.contains(u"Absolute upper-left Y:  %1\n"_s.arg(screen.y())) &&
                     info.contains(u"Width: %1\n"_s.arg(screen.width())) &&
                     info.contains(u"Height: %1\n"_s.arg(screen.height())),
                 qPrintable(info));
        QTRY_VERIFY_WITH_TIMEOUT(m_guard->isEngaged(), 2000);
        QCOMPARE(RunProbeGrab(), u"grab=0"_s);
        QVERIFY(m_guard->foregroundIsOwnProcess());
        // Up once it is on the screen, said once.
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 2000);
        QCOMPARE(shown.at(0).at(0).toBool(), true);
        // Alt+F4 and the window manager's close end up here: refused.
        QVERIFY(!m_form->close());
        QVERIFY(m_form->isVisible());
    }

    void foreignWindowPushedBack()
    {
        QProcess probe;
        probe.start(kProbe, {u"front"_s});
        QVERIFY(probe.waitForReadyRead(10000));
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("shown"));
        QVERIFY(WindowInfo({u"-name"_s, u"corvela-probe"_s}).contains(u"IsViewable"_s));
        // The lock comes back in front on its own after a while.
        QTRY_VERIFY_WITH_TIMEOUT(!ProbeIsOnScreen(), 10000);
        // Still mapped, only behind the lock.
        QVERIFY(WindowInfo({u"-name"_s, u"corvela-probe"_s}).contains(u"IsViewable"_s));
        probe.kill();
        probe.waitForFinished();
    }

    // A window that calls itself a screen saver is a window like any other: only the X
    // server's own saver counts.
    void screenSaverClassNoExcuse()
    {
        QProcess probe;
        probe.start(kProbe, {u"-name"_s, u"xscreensaver"_s, u"front"_s});
        QVERIFY(probe.waitForReadyRead(10000));
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("shown"));
        QVERIFY(!m_guard->foregroundIsScreenSaver());
        QTRY_VERIFY_WITH_TIMEOUT(!ProbeIsOnScreen(), 2000);
        QVERIFY(WindowInfo({u"-name"_s, u"corvela-probe"_s}).contains(u"IsViewable"_s));
        QVERIFY(m_guard->isEngaged());
        probe.kill();
        probe.waitForFinished();
    }

    // The X server's own saver counts: the lock does not fight it, but keeps the grabs.
    void serverSaverGrabsKept()
    {
        QCOMPARE(QProcess::execute(u"xset"_s, {u"s"_s, u"activate"_s}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_guard->foregroundIsScreenSaver(), 2000);
        m_form->reassertLock();
        QVERIFY(m_guard->isEngaged());
        QCOMPARE(RunProbeGrab(), u"grab=0"_s);
        QCOMPARE(QProcess::execute(u"xset"_s, {u"s"_s, u"reset"_s}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_guard->foregroundIsScreenSaver(), 2000);
        QVERIFY(m_guard->isEngaged());
    }

    void unlockReleases()
    {
        QSignalSpy shown(m_form.get(), &TFCorvela::lockShownChanged);
        m_form->UnlockScreen();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toBool(), false);
        QVERIFY(!m_guard->isEngaged());
        const QString id = QString::number(m_form->winId());
        QTRY_VERIFY_WITH_TIMEOUT(WindowInfo({u"-id"_s, id}).contains(u"IsUnMapped"_s), 5000);
        QCOMPARE(RunProbeGrab(), u"grab=1"_s);
        // Locking again takes the keyboard again.
        m_form->LockScreen();
        QTRY_VERIFY_WITH_TIMEOUT(m_guard->isEngaged(), 2000);
        QCOMPARE(RunProbeGrab(), u"grab=0"_s);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 2000);
        QCOMPARE(shown.at(1).at(0).toBool(), true);
        m_form->UnlockScreen();
    }

    void cleanupTestCase() { m_form.reset(); }

private:
    RecordingPowerControl m_power;
    std::unique_ptr<LockGuard> m_guard;
    std::unique_ptr<TFCorvela> m_form;
};

QTEST_MAIN(TestLockScreenX11)
#include "tst_lock_screen_x11.moc"
