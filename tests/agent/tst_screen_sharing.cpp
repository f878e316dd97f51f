// Screen sharing with real pictures: the X11 capture on virtual X servers of the test's own
// (with and without MIT-SHM, with a server that cannot attach our segment, with a primary
// monitor that does not start at the origin), the agent program sending frames to a console
// of the test's own on loopback, a resolution change under Xephyr, and the agent's frame
// sending against a console that stops reading.

#include "agent/screen_sharing.h"
#include "agent/teacher_link.h"
#include "images/jpeg_codec.h"
#include "platform/desktop/screen_capture.h"
#include "platform/fakes/fake_screen_capture.h"
#include "platform/system/linux/ini_config_store.h"
#include "tests/support/agent_program.h"
#include "tests/support/fake_console.h"
#include "tests/support/virtual_display.h"
#include "wire/line_channel.h"
#include "wire/protocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <numeric>
#include <random>

#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;

using corvela::testing::FakeConsole;
using corvela::testing::StartXServer;
using corvela::testing::XServer;

namespace {

const QString kPatternProgram = QStringLiteral(SCREEN_PATTERN);
const QString kAgentProgram = QStringLiteral(AGENT_PROGRAM);

// The four-colour picture of screen_pattern over the top-left width x height of the display.
std::unique_ptr<QProcess> ShowPattern(const QString &display, int width, int height)
{
    auto pattern = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    pattern->setProcessEnvironment(environment);
    pattern->start(kPatternProgram, {QString::number(width), QString::number(height)});
    if (!pattern->waitForStarted(5000) ||
        !QTest::qWaitFor([&] { return pattern->canReadLine(); }, 20000))
        return nullptr;
    return pattern;
}

bool RunTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(program, arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// How many of the pattern's quadrants show their colour at their centres: 4 is the pattern,
// 0 something else.
int PatternQuadrants(const QImage &image, int tolerance)
{
    const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                             qRgb(255, 255, 255)};
    int matching = 0;
    for (int q = 0; q < 4; ++q) {
        const QPoint centre(image.width() / 4 + (q % 2) * image.width() / 2,
                            image.height() / 4 + (q / 2) * image.height() / 2);
        matching += Near(image.pixel(centre), colours[q], tolerance) ? 1 : 0;
    }
    return matching;
}

QImage ImageOf(const ScreenPixels &pixels)
{
    // B, G, R, X in memory is RGB32 on this little-endian machine.
    return QImage(pixels.data, pixels.width, pixels.height, pixels.stride, QImage::Format_RGB32)
        .copy();
}

QImage Decode(const QByteArray &jpeg)
{
    JpegDecoder decoder;
    return decoder.decode(jpeg);
}

// The agents of this test send their frames at this interval (the program's own is 2 s): the
// rhythm is the same, and the checks that nothing arrives wait half as long.
constexpr int kFrameIntervalMs = 1000;

} // namespace

class TestScreenSharing : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_run = 0;

    // The agent program, run the way a student runs it, on display, talking to console.
    std::unique_ptr<QProcess> startAgent(const QString &display, const FakeConsole &console,
                                         const QString &address)
    {
        QProcessEnvironment interval;
        interval.insert(u"CORVELA_FRAME_INTERVAL_MS"_s, QString::number(kFrameIntervalMs));
        return testing::StartAgentProgram(
            {kAgentProgram, m_dir.filePath(u"student%1"_s.arg(++m_run)), display,
             u"PC-SCREEN%1"_s.arg(m_run), address, qint32(console.classroom()),
             QProcess::ForwardedChannels, interval});
    }

    static void stop(std::unique_ptr<QProcess> &process)
    {
        if (!process)
            return;
        process->terminate();
        if (!process->waitForFinished(10000))
            process->kill();
        process->waitForFinished(5000);
        process.reset();
    }

    // The student computer of the program tests: a screen with the pattern, and the agent.
    std::unique_ptr<XServer> m_screen;
    std::unique_ptr<QProcess> m_pattern;
    std::unique_ptr<FakeConsole> m_console;
    std::unique_ptr<QProcess> m_agent;
    qint64 m_sharingSince = 0;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            QSKIP("Xvfb is missing (xvfb): no screen to capture");
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
    }

    void cleanupTestCase()
    {
        stop(m_agent);
        stop(m_pattern);
        m_screen.reset();
    }

    // The capture on servers that offer MIT-SHM, do not offer it, or cannot attach our
    // segment (the server sits in an IPC namespace of its own, as in some sandboxes).
    void capturesTheScreen_data()
    {
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QString>("method"); // empty: the server's format is refused
        const QStringList xvfb{u"Xvfb"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s};
        QTest::newRow("MIT-SHM") << xvfb << u"MIT-SHM"_s;
        QTest::newRow("no MIT-SHM")
            << xvfb + QStringList{u"-extension"_s, u"MIT-SHM"_s} << u"XGetImage"_s;
        QTest::newRow("segment not attachable")
            << QStringList(QStringList{u"unshare"_s, u"--ipc"_s} + xvfb) << u"XGetImage"_s;
        QTest::newRow("16-bit colour")
            << QStringList{u"Xvfb"_s, u"-screen"_s, u"0"_s, u"640x480x16"_s} << QString();
    }
    void capturesTheScreen()
    {
        QFETCH(QStringList, server);
        QFETCH(QString, method);
        if (server.first() == u"unshare" && ::geteuid() != 0)
            QSKIP("needs root for an IPC namespace of the server's own");
        const auto x = StartXServer(server);
        QVERIFY(x);
        const std::unique_ptr<ScreenCapture> capture = CreateScreenCapture(x->name());
        QCOMPARE(capture->primaryMonitor(), QRect(0, 0, 640, 480));
        if (method.isEmpty()) {
            QVERIFY(capture->capture(QRect(0, 0, 640, 480)).isNull());
            QVERIFY2(capture->errorText().contains(u"not supported"),
                     qPrintable(capture->errorText()));
            return;
        }
        auto pattern = ShowPattern(x->name(), 640, 480);
        QVERIFY(pattern);

        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT(
            (picture = ImageOf(capture->capture(QRect(0, 0, 640, 480)))).size() ==
                    QSize(640, 480) &&
                PatternQuadrants(picture, 0) == 4,
            10000);
        QCOMPARE(capture->method(), method);
        // A smaller area (a segment of another size) and back: the white quadrant alone,
        // then the whole picture again.
        const QImage corner = ImageOf(capture->capture(QRect(320, 240, 320, 240)));
        QCOMPARE(corner.size(), QSize(320, 240));
        QCOMPARE(corner.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(corner.pixel(319, 239), qRgb(255, 255, 255));
        QCOMPARE(PatternQuadrants(ImageOf(capture->capture(QRect(0, 0, 640, 480))), 0), 4);
        QCOMPARE(capture->method(), method);
        stop(pattern);
    }

    // Two monitors side by side, the primary one on the right: only that one, from its own
    // top-left corner.
    void capturesThePrimaryMonitorOnly()
    {
        if (QStandardPaths::findExecutable(u"xrandr"_s).isEmpty())
            QSKIP("xrandr is missing (x11-xserver-utils): no monitors can be defined");
        const auto x = StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s});
        QVERIFY(x);
        auto pattern = ShowPattern(x->name(), 640, 480);
        QVERIFY(pattern);
        QVERIFY(RunTool(u"xrandr"_s, {u"-display"_s, x->name(), u"--setmonitor"_s, u"LEFT"_s,
                                      u"320/85x480/127+0+0"_s, u"none"_s}));
        QVERIFY(RunTool(u"xrandr"_s, {u"-display"_s, x->name(), u"--setmonitor"_s, u"*RIGHT"_s,
                                      u"320/85x480/127+320+0"_s, u"none"_s}));
        const std::unique_ptr<ScreenCapture> capture = CreateScreenCapture(x->name());
        QTRY_COMPARE_WITH_TIMEOUT(capture->primaryMonitor(), QRect(320, 0, 320, 480), 10000);
        QImage right;
        QTRY_VERIFY_WITH_TIMEOUT(
            (right = ImageOf(capture->capture(capture->primaryMonitor()))).size() ==
                    QSize(320, 480) &&
                right.pixel(0, 0) == qRgb(0, 255, 0),
            10000);
        QCOMPARE(right.pixel(319, 0), qRgb(0, 255, 0));
        QCOMPARE(right.pixel(0, 479), qRgb(255, 255, 255));
        QCOMPARE(right.pixel(319, 479), qRgb(255, 255, 255));
        stop(pattern);
    }

    // The agent program from here on: a 640 x 480 screen with the pattern, the agent started
    // as a student starts it (locked), and the console of the test.
    void answersAndSendsAFrameAtOnce()
    {
        m_screen = StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s});
        QVERIFY(m_screen);
        m_pattern = ShowPattern(m_screen->name(), 640, 480);
        QVERIFY(m_pattern);
        m_console = std::make_unique<FakeConsole>();
        QVERIFY(m_console->listen());
        m_agent = startAgent(m_screen->name(), *m_console, u"127.0.0.61"_s);
        QVERIFY(m_agent);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->isConnected(), 30000);

        m_sharingSince = m_console->now();
        m_console->send(Command::SCSTART);
        QTRY_COMPARE_WITH_TIMEOUT(m_console->answers.size(), 1, 10000);
        QCOMPARE(m_console->answers[0].size, u"640;480"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_console->frames.size(), 1, 10000);
        // At once, not at the first tick.
        QVERIFY(m_console->frames[0].at - m_console->answers[0].at < kFrameIntervalMs / 2);
        const QImage frame = Decode(m_console->frames[0].jpeg);
        QCOMPARE(frame.size(), QSize(640, 480));
        // The agent starts locked: the lock screen covers the pattern.
        QCOMPARE(PatternQuadrants(frame, 24), 0);
    }

    void keepsTheRhythm()
    {
        QVERIFY(m_console && m_console->isConnected());
        // One frame at once and one every interval: 3 within 3.5 intervals, never 5 within 1.5.
        const int in7 = kFrameIntervalMs * 7 / 2;
        const int in3 = kFrameIntervalMs * 3 / 2;
        QTRY_VERIFY_WITH_TIMEOUT(m_console->now() - m_sharingSince > in7, 10000);
        const auto within = [this](qint64 ms) {
            return std::count_if(
                m_console->frames.cbegin(), m_console->frames.cend(),
                [&](const FakeConsole::Frame &frame) { return frame.at - m_sharingSince <= ms; });
        };
        QVERIFY2(within(in7) >= 3, qPrintable(u"%1 frames in %2 ms"_s.arg(within(in7)).arg(in7)));
        QVERIFY2(within(in3) < 5, qPrintable(u"%1 frames in %2 ms"_s.arg(within(in3)).arg(in3)));
        QCOMPARE(m_console->answers.size(), 1);
    }

    void framesShowTheDesktopWhenUnlocked()
    {
        QVERIFY(m_console && m_console->isConnected());
        const qint64 since = m_console->now();
        m_console->send(Command::LOGIN);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<FakeConsole::Frame> frames = m_console->framesSince(since);
                return !frames.isEmpty() && PatternQuadrants(Decode(frames.last().jpeg), 24) == 4;
            }(),
            10000);
        QCOMPARE(Decode(m_console->frames.last().jpeg).size(), QSize(640, 480));

        // Locked again: the lock screen is what the teacher sees.
        const qint64 locked = m_console->now();
        m_console->send(Command::LOGOUT);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<FakeConsole::Frame> frames = m_console->framesSince(locked);
                return !frames.isEmpty() && PatternQuadrants(Decode(frames.last().jpeg), 24) == 0;
            }(),
            10000);
    }

    void startWhileSharingAnswersAgain()
    {
        QVERIFY(m_console && m_console->isConnected());
        const qsizetype answers = m_console->answers.size();
        // Right after a tick's frame, so that the next tick is an interval away: a frame within
        // half an interval of the answer is the extra one.
        const qsizetype frames = m_console->frames.size();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->frames.size() > frames, 5000);
        m_console->send(Command::SCSTART);
        QTRY_COMPARE_WITH_TIMEOUT(m_console->answers.size(), answers + 1, 10000);
        const FakeConsole::Answer answer = m_console->answers.last();
        QCOMPARE(answer.size, u"640;480"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->framesSince(answer.at).isEmpty(), 10000);
        QVERIFY(m_console->framesSince(answer.at).first().at - answer.at < kFrameIntervalMs / 2);
    }

    void stopAndReconnection()
    {
        QVERIFY(m_console && m_console->isConnected());
        m_console->send(Command::SCSTOP);
        // A frame may have been on its way when SCSTOP arrived; after that, none for more than
        // two intervals.
        QTest::qWait(kFrameIntervalMs);
        const qsizetype stopped = m_console->frames.size();
        QTest::qWait(kFrameIntervalMs * 9 / 4);
        QCOMPARE(m_console->frames.size(), stopped);

        // Sharing again, then the connection ends: the agent finds the console again, but
        // sends no frames until it is asked anew.
        m_console->send(Command::SCSTART);
        QTRY_COMPARE_WITH_TIMEOUT(m_console->frames.size(), stopped + 1, 10000);
        const int connections = m_console->connections;
        m_console->dropConnection();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->connections > connections && m_console->isConnected(),
                                 30000);
        const qint64 reconnected = m_console->now();
        QTest::qWait(kFrameIntervalMs * 5 / 2);
        QVERIFY(m_console->framesSince(reconnected).isEmpty());
        const qsizetype answers = m_console->answers.size();
        m_console->send(Command::SCSTART);
        QTRY_COMPARE_WITH_TIMEOUT(m_console->answers.size(), answers + 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->framesSince(reconnected).isEmpty(), 10000);

        stop(m_agent);
        stop(m_pattern);
        m_screen.reset();
        m_console.reset();
    }

    // Xvfb keeps its size; Xephyr (shown inside an Xvfb) changes it through RandR. Frames
    // follow the new size; the agent does not announce it again.
    void resolutionChange()
    {
        for (const QString &tool : {u"Xephyr"_s, u"xrandr"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(tool + u" is missing (xserver-xephyr, x11-xserver-utils): no "
                                        "screen whose size can change"_s));
        const auto host = StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s});
        QVERIFY(host);
        const auto nested = StartXServer(
            {u"Xephyr"_s, u"-screen"_s, u"1280x1024"_s, u"-resizeable"_s}, host->name());
        QVERIFY(nested);
        FakeConsole console;
        QVERIFY(console.listen());
        auto agent = startAgent(nested->name(), console, u"127.0.0.62"_s);
        QVERIFY(agent);
        QTRY_VERIFY_WITH_TIMEOUT(console.isConnected(), 30000);
        console.send(Command::SCSTART);
        QTRY_COMPARE_WITH_TIMEOUT(console.frames.size(), 1, 10000);
        QCOMPARE(console.answers.value(0).size, u"1280;1024"_s);
        QCOMPARE(Decode(console.frames[0].jpeg).size(), QSize(1280, 1024));

        QVERIFY(RunTool(u"xrandr"_s, {u"-display"_s, nested->name(), u"-s"_s, u"1024x768"_s}));
        const qint64 resized = console.now();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<FakeConsole::Frame> frames = console.framesSince(resized);
                return !frames.isEmpty() && Decode(frames.last().jpeg).size() == QSize(1024, 768);
            }(),
            15000);
        QCOMPARE(console.answers.size(), 1);
        stop(agent);
    }

    // In this process, against a console that stops reading: a frame that cannot leave holds
    // back the next ones instead of queueing them, and what was sent arrives whole once the
    // network moves again. Capture errors are logged (once while they repeat) and the next
    // tick tries again.
    void slowNetworkAndErrors()
    {
        FakeConsole console;
        QVERIFY(console.listen());
        TeacherLink::Options options;
        options.port = console.port();
        options.computerName = u"PC-SLOW"_s;
        options.bindAddress = QHostAddress(u"127.0.0.63"_s);
        options.localAddresses = [] {
            return QList<QHostAddress>{QHostAddress(u"127.0.0.63"_s)};
        };
        options.broadcast = QHostAddress::LocalHost;
        options.tickMs = 3600 * 1000; // no keep-alives in between
        TeacherLink link(options);
        auto capture = std::make_unique<FakeScreenCapture>();
        FakeScreenCapture &screen = *capture;
        // Noise: frames of a few megabytes, which back up after a couple.
        screen.screen = QImage(1280, 1024, QImage::Format_RGB32);
        for (int y = 0; y < screen.screen.height(); ++y)
            QRandomGenerator(quint32(y))
                .fillRange(reinterpret_cast<quint32 *>(screen.screen.scanLine(y)),
                           screen.screen.width());
        QStringList log;
        ScreenSharing sharing(link, std::move(capture),
                              [&log](const QString &text) { log << text; });
        QVERIFY(link.activate());
        link.tick();
        QTRY_VERIFY_WITH_TIMEOUT(console.isConnected(), 10000);
        QTRY_COMPARE(link.state(), TeacherLink::State::Connected);

        console.pauseReading();
        for (int i = 0; i < 30; ++i) {
            sharing.SendScreenFrame();
            QTest::qWait(30);
        }
        const qint64 waiting = link.bytesToWrite();
        QVERIFY2(waiting > 0, "the frames never backed up");
        QVERIFY2(screen.captures < 30, "no tick was skipped");

        console.resumeReading();
        QTRY_COMPARE_WITH_TIMEOUT(console.frames.size(), screen.captures, 20000);
        qsizetype largest = 0;
        for (const FakeConsole::Frame &frame : console.frames) {
            QCOMPARE(Decode(frame.jpeg).size(), QSize(1280, 1024));
            largest = std::max(largest, frame.jpeg.size());
        }
        // No more than one frame (and its line) waited in the buffer.
        QVERIFY2(waiting <= largest + 100,
                 qPrintable(u"%1 bytes waited, frames up to %2"_s.arg(waiting).arg(largest)));
        QTRY_COMPARE(link.bytesToWrite(), 0);

        // The network moves again: every tick sends. A failing capture is logged once
        // while it repeats, and the next tick after it sends again.
        screen.screen = QImage(64, 48, QImage::Format_RGB32);
        screen.screen.fill(Qt::blue);
        const qsizetype before = console.frames.size();
        screen.failure = u"the display is busy"_s;
        sharing.SendScreenFrame();
        sharing.SendScreenFrame();
        QCOMPARE(log, QStringList{u"Screen capture failed: the display is busy"_s});
        screen.failure.clear();
        sharing.SendScreenFrame();
        QTRY_COMPARE(console.frames.size(), before + 1);
        QVERIFY(Near(Decode(console.frames.last().jpeg).pixel(32, 24), qRgb(0, 0, 255), 8));
        QCOMPARE(log.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestScreenSharing)
#include "tst_screen_sharing.moc"
