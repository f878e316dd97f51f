// The lock against a student who kills it or covers it, as an installed student computer runs
// it: the real filter service (as root, dry-run filter) runs the real agent and its cover under
// the agent's own account (daemon here) in a session written as logind writes one, on an Xvfb
// at 1920x1080 with openbox. The benchmark's own X clients play the student:
//
//   1. a kill: XKillClient on the lock's window, then the time until the screen is covered
//      again (by the cover or the lock) and until the agent's own lock is back on top;
//   2. a kill loop: the top-most window of ours killed every few milliseconds for a while;
//      the share of samples in which the whole root window is covered by one of ours, and the
//      CPU that the agent's account used meanwhile (agents and cover, as a share of one core);
//   3. a raise loop: a full-screen override-redirect window of the student's raised over and
//      over; the share of samples in which ours is on top.
//
//   bench_lock_tamper [--kills N] [--seconds N]
//
// Needs root (it runs the service) and the account daemon; says so and measures nothing
// otherwise.

#include "platform/system/config_store.h"
#include "platform/system/linux/ini_config_store.h"
#include "tests/support/virtual_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

// Xlib last: its macros would clash with Qt's names.
#include "tests/support/top_window.h"

using namespace Qt::StringLiterals;
using namespace corvela;
using namespace corvela::testing;

namespace {

const QString kAgentProgram = QStringLiteral(AGENT_PROGRAM);

// CPU ticks of the processes of the account, and those that the service has reaped (its
// children's times).
qint64 AccountTicks(uid_t account, qint64 service)
{
    qint64 ticks = 0;
    const QDir proc(u"/proc"_s);
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        struct stat status = {};
        if (::stat(QFile::encodeName(proc.filePath(pid)).constData(), &status) != 0 ||
            status.st_uid != account)
            continue;
        QFile file(proc.filePath(pid) + u"/stat"_s);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields[11].toLongLong() + fields[12].toLongLong();
    }
    QFile file(u"/proc/%1/stat"_s.arg(service));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray stat = file.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 14)
            ticks += fields[13].toLongLong() + fields[14].toLongLong();
    }
    return ticks;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int IntOption(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int kills = IntOption(arguments, u"--kills"_s, 20);
    const int seconds = IntOption(arguments, u"--seconds"_s, 20);
    const passwd *daemon = ::getpwnam("daemon");
    if (::geteuid() != 0 || !daemon) {
        std::printf("bench_lock_tamper: needs root and the account daemon; nothing measured\n");
        return 0;
    }
    const uid_t account = daemon->pw_uid;

    QTemporaryDir dir;
    const auto path = [&dir](const QString &name) {
        return dir.filePath(name);
    };
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    QDir().mkpath(path(u"sessions"_s));
    QDir().mkpath(path(u"root"_s));
    QDir().mkpath(path(u"machine"_s));
    IniConfigStore(path(u"machine"_s), path(u"user"_s))
        .write(ConfigScope::Machine, kProductKey, u"CDefault", 2);
    ::chmod(QFile::encodeName(path(u"machine/settings.reg"_s)).constData(), 0644);

    const std::unique_ptr<testing::XServer> x =
        testing::StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"1920x1080x24"_s});
    if (!x) {
        std::printf("bench_lock_tamper: no Xvfb\n");
        return 1;
    }
    QProcessEnvironment xEnvironment = QProcessEnvironment::systemEnvironment();
    xEnvironment.insert(u"DISPLAY"_s, x->name());
    QProcess windowManager;
    const bool openbox = !QStandardPaths::findExecutable(u"openbox"_s).isEmpty();
    if (openbox) {
        windowManager.setProcessEnvironment(xEnvironment);
        windowManager.setStandardErrorFile(QProcess::nullDevice());
        windowManager.start(u"openbox"_s, {});
        windowManager.waitForStarted();
    }
    QProcess leader;
    leader.setProcessEnvironment(xEnvironment);
    leader.start(u"sleep"_s, {u"3600"_s});
    leader.waitForStarted();
    {
        QFile session(path(u"sessions/c7"_s));
        session.open(QIODevice::WriteOnly);
        session.write(u"UID=65534\nUSER=nobody\nACTIVE=1\nSTATE=active\nREMOTE=0\nTYPE=x11\n"
                      "CLASS=user\nDISPLAY=%1\nLEADER=%2\n"_s.arg(x->name())
                          .arg(leader.processId())
                          .toUtf8());
    }

    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList settings = {u"CORVELA_FILTER_BACKEND=dry-run"_s,
                                  u"CORVELA_LOGIN_SESSIONS_DIR="_s + path(u"sessions"_s),
                                  u"CORVELA_AGENT_ACCOUNT=daemon"_s,
                                  u"CORVELA_AGENT_PROGRAM="_s + kAgentProgram,
                                  u"CORVELA_INSTALL_ROOT="_s + path(u"root"_s),
                                  u"CORVELA_MACHINE_CONFIG_DIR="_s + path(u"machine"_s),
                                  u"CORVELA_POWER=record"_s,
                                  u"CORVELA_POWER_LOG="_s + path(u"power.log"_s),
                                  u"CORVELA_LOCAL_ADDRESS=127.0.0.7"_s,
                                  u"CORVELA_BROADCAST_ADDRESS=127.255.255.255"_s,
                                  u"XAUTHORITY="_s,
                                  u"DISPLAY="_s};
    for (const QString &setting : settings)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    service.setProcessEnvironment(environment);
    service.setStandardOutputFile(path(u"service.log"_s));
    service.setStandardErrorFile(path(u"service.log"_s), QIODevice::Append);
    service.start(QStringLiteral(CORVELAFW_PATH), {});
    if (!service.waitForStarted(5000)) {
        std::printf("bench_lock_tamper: the service did not start\n");
        return 1;
    }

    Display *display = XOpenDisplay(x->name().toLocal8Bit().constData());
    Display *student = XOpenDisplay(x->name().toLocal8Bit().constData());
    if (!display || !student)
        return 1;
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    const auto lockOnTop = [&] {
        const TopWindow top = TopWindowOf(display);
        return top.lock && top.covering;
    };
    if (!QTest::qWaitFor(lockOnTop, 20000)) {
        std::printf("bench_lock_tamper: the lock never came up\n");
        return 1;
    }
    QTest::qWait(1000);

    // 1. Single kills.
    std::vector<double> coveredAgain;
    std::vector<double> lockAgain;
    for (int i = 0; i < kills; ++i) {
        const TopWindow before = TopWindowOf(display);
        XKillClient(student, before.window);
        XSync(student, False);
        QElapsedTimer since;
        since.start();
        double covered = -1;
        // The killed client's windows are gone once the server has answered: whatever covers
        // from now on is new (even where its number is the old one: the server hands a freed
        // client's numbers out again).
        while (since.elapsed() < 10000) {
            const TopWindow now = TopWindowOf(display);
            if (covered < 0 && now.ours && now.covering)
                covered = double(since.nsecsElapsed()) / 1e6;
            if (now.lock && now.covering) {
                if (covered < 0)
                    covered = double(since.nsecsElapsed()) / 1e6;
                lockAgain.push_back(double(since.nsecsElapsed()) / 1e6);
                break;
            }
            QTest::qWait(1);
        }
        coveredAgain.push_back(covered < 0 ? 10000 : covered);
        QTest::qWait(300);
    }
    std::printf("kill of the lock, %d times: covered again after %.1f ms (median; max %.1f); "
                "the agent's own lock back after %.0f ms (median; max %.0f)\n",
                kills, Median(coveredAgain),
                *std::max_element(coveredAgain.begin(), coveredAgain.end()), Median(lockAgain),
                lockAgain.empty() ? 0.0 : *std::max_element(lockAgain.begin(), lockAgain.end()));

    // 2. The kill loop.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const qint64 ticksBefore = AccountTicks(account, service.processId());
    int samples = 0;
    int covered = 0;
    int killed = 0;
    QElapsedTimer loop;
    loop.start();
    qint64 nextKill = 0;
    while (loop.elapsed() < seconds * 1000) {
        if (loop.elapsed() >= nextKill) {
            const TopWindow top = TopWindowOf(student);
            if (top.ours) {
                XKillClient(student, top.window);
                XSync(student, False);
                ++killed;
            }
            nextKill = loop.elapsed() + 10;
        }
        ++samples;
        covered += TopWindowOf(display).coveredByUs() ? 1 : 0;
        QTest::qWait(1);
    }
    const qint64 ticksAfter = AccountTicks(account, service.processId());
    std::printf("kill loop, %d s, %d kills: covered in %.1f %% of %d samples (goal: at least "
                "95 %%); the agent's account used %.0f %% of a core meanwhile\n",
                seconds, killed, 100.0 * covered / std::max(1, samples), samples,
                100.0 * double(ticksAfter - ticksBefore) / double(ticksPerSecond) / seconds);
    QTest::qWait(2000);
    (void)QTest::qWaitFor(lockOnTop, 10000);

    // 3. The raise loop: a student's full-screen override-redirect window raised over and over.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(student, DefaultScreen(student));
    const Window root = DefaultRootWindow(student);
    XWindowAttributes rootAttributes{};
    XGetWindowAttributes(student, root, &rootAttributes);
    const Window cover = XCreateWindow(
        student, root, 0, 0, unsigned(rootAttributes.width), unsigned(rootAttributes.height), 0,
        CopyFromParent, InputOutput, nullptr, CWOverrideRedirect | CWBackPixel, &attributes);
    XClassHint hint{};
    char name[] = "student";
    hint.res_name = name;
    hint.res_class = name;
    XSetClassHint(student, cover, &hint);
    XMapRaised(student, cover);
    XSync(student, False);
    samples = 0;
    covered = 0;
    loop.restart();
    while (loop.elapsed() < seconds * 1000) {
        XRaiseWindow(student, cover);
        XSync(student, False);
        ++samples;
        covered += TopWindowOf(display).coveredByUs() ? 1 : 0;
        QTest::qWait(1);
    }
    std::printf("raise loop, %d s: ours on top in %.1f %% of %d samples (goal: at least 95 %%)\n",
                seconds, 100.0 * covered / std::max(1, samples), samples);
    XDestroyWindow(student, cover);
    XCloseDisplay(student);
    XCloseDisplay(display);

    service.terminate();
    if (!service.waitForFinished(10000))
        service.kill();
    leader.kill();
    leader.waitForFinished();
    if (openbox) {
        windowManager.terminate();
        windowManager.waitForFinished();
    }
    return 0;
}
