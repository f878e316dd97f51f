// The epoll event dispatcher, driven through ordinary Qt objects: the whole test runs on it
// (it is installed before the application object), and the cross-thread cases give a worker
// thread one of its own.

#include "console/console_core.h"
#include "platform/events/event_dispatcher.h"
#include "platform/events/linux/epoll_event_dispatcher.h"
#include "platform/network/network.h"
#include "tests/support/fake_agent.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;
using namespace std::chrono_literals;

namespace {

// Records when each of its timers fired, as (id, ms since the recorder was made).
class TimerRecorder : public QObject
{
public:
    QElapsedTimer clock;
    QList<QPair<int, qint64>> fired;
    TimerRecorder() { clock.start(); }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        fired.append({event->timerId(), clock.elapsed()});
    }
};

// A listening server that keeps the accepted descriptors raw, for notifiers of our own.
class RawServer : public QTcpServer
{
public:
    QList<qintptr> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted << descriptor; }
};

// Connected pairs on loopback: client side and the server's accepted side.
struct Pairs
{
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QTcpSocket *> accepted;

    bool open(int n)
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        const bool all = QTest::qWaitFor(
            [&] {
                while (server.hasPendingConnections())
                    accepted.push_back(server.nextPendingConnection());
                return int(accepted.size()) == n;
            },
            10000);
        return all && std::all_of(clients.begin(), clients.end(), [](const auto &c) {
                   return c->state() == QAbstractSocket::ConnectedState;
               });
    }
};

class Quiet : public ArpTable
{
public:
    QString findMacAddress(const QString &) const override { return {}; }
};

} // namespace

class TestEventDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance()));
    }

    // ---- timers ---------------------------------------------------------------------------

    void singleShotTimersFireInOrderAndNotEarly_data()
    {
        QTest::addColumn<Qt::TimerType>("type");
        QTest::addColumn<int>("scale"); // ms per step
        QTest::newRow("precise") << Qt::PreciseTimer << 15;
        QTest::newRow("coarse") << Qt::CoarseTimer << 60;
    }
    void singleShotTimersFireInOrderAndNotEarly()
    {
        QFETCH(Qt::TimerType, type);
        QFETCH(int, scale);
        QElapsedTimer clock;
        clock.start();
        QList<QPair<int, qint64>> fired;
        for (const int step : {3, 1, 0, 2}) {
            QTimer::singleShot(step * scale, type, this, [&, step] {
                fired.append({step, clock.elapsed()});
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 4, 5000);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(fired[i].first, i);
            QVERIFY2(fired[i].second >= i * scale, qPrintable(QString::number(fired[i].second)));
        }
        // Coarse timers are late by 5 % at most; allow for a loaded machine on top.
        QVERIFY(fired[3].second < 3 * scale + 300);
    }

    void veryCoarseTimerFiresOnAboutTheSecond()
    {
        QElapsedTimer clock;
        clock.start();
        qint64 at = -1;
        QTimer::singleShot(1000, Qt::VeryCoarseTimer, this, [&] { at = clock.elapsed(); });
        QTRY_VERIFY_WITH_TIMEOUT(at >= 0, 5000);
        QVERIFY2(at >= 500 && at < 2000, qPrintable(QString::number(at)));
    }

    void repeatingTimerKeepsItsPace()
    {
        TimerRecorder recorder;
        const int id = recorder.startTimer(20ms, Qt::PreciseTimer);
        QTest::qWait(310);
        recorder.killTimer(id);
        const qsizetype ticks = recorder.fired.size();
        QVERIFY2(ticks >= 8 && ticks <= 16, qPrintable(QString::number(ticks)));
        for (qsizetype k = 0; k < ticks; ++k)
            QVERIFY(recorder.fired[k].second >= (k + 1) * 20); // never ahead of its schedule
        QTest::qWait(60);
        QCOMPARE(recorder.fired.size(), ticks); // nothing after it was stopped
    }

    // Two timers due in the same round: the handler of whichever fires first stops the other,
    // or starts it again with a longer interval (under a new id, or its old one reused). The
    // other must not fire on its old schedule.
    void timerChangedByAnotherInTheSameRound_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("stop") << false;
        QTest::newRow("restart later") << true;
    }
    void timerChangedByAnotherInTheSameRound()
    {
        QFETCH(bool, restart);
        QElapsedTimer clock;
        QTimer timers[2];
        QList<qint64> fired[2];
        qint64 changedAt = -1;
        int changed = -1;
        for (int i = 0; i < 2; ++i) {
            timers[i].setTimerType(Qt::PreciseTimer);
            timers[i].setInterval(30);
            connect(&timers[i], &QTimer::timeout, this, [&, i] {
                fired[i] << clock.elapsed();
                if (changed >= 0)
                    return;
                changed = 1 - i;
                changedAt = clock.elapsed();
                if (restart)
                    timers[changed].start(150);
                else
                    timers[changed].stop();
            });
        }
        clock.start();
        timers[0].start();
        timers[1].start();
        QTest::qWait(restart ? 400 : 110);
        QVERIFY(changed >= 0);
        QVERIFY(fired[1 - changed].size() >= 2); // the one that acted goes on
        if (!restart) {
            QVERIFY(fired[changed].isEmpty());
        } else {
            QVERIFY(!fired[changed].isEmpty());
            QVERIFY2(fired[changed].first() >= changedAt + 150,
                     qPrintable(QString::number(fired[changed].first() - changedAt)));
        }
    }

    void zeroTimersShareTheLoopWithOthers()
    {
        int a = 0;
        int b = 0;
        QTimer zeroA;
        QTimer zeroB;
        zeroA.setInterval(0);
        zeroB.setInterval(0);
        connect(&zeroA, &QTimer::timeout, this, [&] { ++a; });
        connect(&zeroB, &QTimer::timeout, this, [&] { ++b; });
        zeroA.start();
        zeroB.start();
        bool timerFired = false;
        bool postedRan = false;
        QTimer::singleShot(30, Qt::PreciseTimer, this, [&] { timerFired = true; });
        QMetaObject::invokeMethod(
            this, [&] { postedRan = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(timerFired && postedRan, 2000);
        zeroA.stop();
        zeroB.stop();
        QVERIFY(a > 10);
        QVERIFY2(qAbs(a - b) <= 1, qPrintable(u"%1 %2"_s.arg(a).arg(b)));
    }

    void timerApiReportsWhatRuns()
    {
        auto *dispatcher = QAbstractEventDispatcher::instance();
        TimerRecorder recorder;
        const int precise = recorder.startTimer(500ms, Qt::PreciseTimer);
        const int coarse = recorder.startTimer(25s, Qt::CoarseTimer);
        const QList<QAbstractEventDispatcher::TimerInfo> infos =
            dispatcher->registeredTimers(&recorder);
        QCOMPARE(infos.size(), 2);
        for (const auto &info : infos) {
            QCOMPARE(info.interval, info.timerId == precise ? 500 : 25000);
            QCOMPARE(info.timerType, info.timerId == precise ? Qt::PreciseTimer : Qt::CoarseTimer);
        }
        const int left = dispatcher->remainingTime(precise);
        QVERIFY2(left > 300 && left <= 500, qPrintable(QString::number(left)));
        QVERIFY(dispatcher->remainingTime(coarse) > 20000);
        recorder.killTimer(precise);
        QCOMPARE(dispatcher->remainingTime(precise), -1);
        QVERIFY(dispatcher->unregisterTimers(&recorder));
        QVERIFY(dispatcher->registeredTimers(&recorder).isEmpty());
    }

    // moveToThread hands the running timers over through registeredTimers().
    void timersFollowAnObjectToAnotherThread()
    {
        QThread worker;
        worker.setEventDispatcher(CreateScalableEventDispatcher().release());
        worker.start();
        auto *timer = new QTimer;
        timer->setInterval(10);
        std::atomic<int> ticks = 0;
        std::atomic<bool> onWorker = true;
        connect(timer, &QTimer::timeout, timer, [&] {
            onWorker = onWorker && QThread::currentThread() == &worker;
            ++ticks;
        });
        timer->start();
        timer->moveToThread(&worker);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 3000);
        QVERIFY(onWorker);
        QMetaObject::invokeMethod(
            timer, [timer] { delete timer; }, Qt::BlockingQueuedConnection);
        worker.quit();
        QVERIFY(worker.wait(3000));
    }

    // ---- sockets --------------------------------------------------------------------------

    void manyTcpConnectionsEcho()
    {
        const int n = 64;
        Pairs pairs;
        QVERIFY(pairs.open(n));
        for (QTcpSocket *server : pairs.accepted)
            connect(server, &QTcpSocket::readyRead, server,
                    [server] { server->write(server->readAll()); });
        int echoed = 0;
        for (int i = 0; i < n; ++i) {
            QTcpSocket *client = pairs.clients[std::size_t(i)].get();
            const QByteArray line = "hello " + QByteArray::number(i) + '\n';
            connect(client, &QTcpSocket::readyRead, client, [client, line, &echoed] {
                if (client->canReadLine() && client->readLine() == line)
                    ++echoed;
            });
            client->write(line);
        }
        QTRY_COMPARE_WITH_TIMEOUT(echoed, n, 10000);
    }

    // Read and write notifiers on one descriptor: megabytes both ways fill the socket
    // buffers, so writing waits for the write notifier while reading goes on.
    void largeTransferBothWays()
    {
        Pairs pairs;
        QVERIFY(pairs.open(1));
        QTcpSocket &a = *pairs.clients.front();
        QTcpSocket &b = *pairs.accepted.front();
        const QByteArray payload(8 * 1024 * 1024, 'x');
        QByteArray atA;
        QByteArray atB;
        connect(&a, &QTcpSocket::readyRead, this, [&] { atA += a.readAll(); });
        connect(&b, &QTcpSocket::readyRead, this, [&] { atB += b.readAll(); });
        a.write(payload);
        b.write(payload);
        QTRY_VERIFY_WITH_TIMEOUT(atA.size() == payload.size() && atB.size() == payload.size(),
                                 20000);
        QCOMPARE(atA, payload);
        QCOMPARE(atB, payload);
    }

    void udpDatagramsOnLoopback()
    {
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        QUdpSocket sender;
        QList<QByteArray> got;
        connect(&receiver, &QUdpSocket::readyRead, this, [&] {
            while (receiver.hasPendingDatagrams())
                got << receiver.receiveDatagram().data();
        });
        for (int i = 0; i < 20; ++i)
            sender.writeDatagram(QByteArray::number(i), QHostAddress::LocalHost,
                                 receiver.localPort());
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 20, 5000);
        QCOMPARE(got.first(), QByteArray("0"));
    }

    // Several descriptors ready in one round; the first handler disables or deletes the
    // other notifiers. None of them may be activated after that.
    void notifiersTurnedOffByAnotherHandler_data()
    {
        QTest::addColumn<bool>("deleteThem");
        QTest::newRow("disabled") << false;
        QTest::newRow("deleted") << true;
    }
    void notifiersTurnedOffByAnotherHandler()
    {
        QFETCH(bool, deleteThem);
        RawServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const int n = 4;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.accepted.size(), qsizetype(n), 5000);
        for (auto &client : clients) {
            QVERIFY(client->waitForConnected(5000));
            client->write("x");
            QVERIFY(client->waitForBytesWritten(5000));
        }
        QThread::msleep(50); // every accepted side now has a byte waiting

        std::vector<QPointer<QSocketNotifier>> notifiers;
        int activations = 0;
        for (const qintptr fd : std::as_const(server.accepted)) {
            auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            notifiers.emplace_back(notifier);
            connect(notifier, &QSocketNotifier::activated, this, [&, notifier] {
                ++activations;
                notifier->setEnabled(false); // the byte stays unread
                for (auto &other : notifiers) {
                    if (other && other != notifier) {
                        if (deleteThem)
                            delete other.data();
                        else
                            other->setEnabled(false);
                    }
                }
            });
        }
        QTest::qWait(100);
        QCOMPARE(activations, 1);

        for (auto &notifier : notifiers)
            delete notifier.data();
        for (const qintptr fd : std::as_const(server.accepted)) {
            QTcpSocket owner; // closes the raw descriptor
            owner.setSocketDescriptor(fd);
        }
    }

    // Every accepted socket gets data in the same round; the first one to read deletes all
    // the others. Deleted sockets must not be touched again.
    void socketsDeletedInsideAnothersReadyRead()
    {
        const int n = 8;
        Pairs pairs;
        QVERIFY(pairs.open(n));
        std::vector<QPointer<QTcpSocket>> accepted(pairs.accepted.begin(), pairs.accepted.end());
        int reads = 0;
        for (QTcpSocket *socket : pairs.accepted) {
            connect(socket, &QTcpSocket::readyRead, this, [&, socket] {
                ++reads;
                socket->readAll();
                for (auto &other : accepted) {
                    if (other && other != socket)
                        delete other.data();
                }
            });
        }
        for (auto &client : pairs.clients) {
            client->write("ping");
            QVERIFY(client->waitForBytesWritten(5000));
        }
        QThread::msleep(50);
        QTest::qWait(100);
        QCOMPARE(reads, 1);
        QCOMPARE(std::count_if(accepted.begin(), accepted.end(),
                               [](const auto &s) { return !s.isNull(); }),
                 1);
        for (auto &client : pairs.clients) // the peers of the deleted ones see them go
            if (client->state() != QAbstractSocket::UnconnectedState)
                QVERIFY(client->waitForDisconnected(100) || client->bytesAvailable() == 0);
    }

    // ---- posted events, nesting, waking ---------------------------------------------------

    void postedEventsAndDeferredDeletes()
    {
        QStringList order;
        for (int i = 0; i < 5; ++i)
            QMetaObject::invokeMethod(
                this, [&, i] { order << QString::number(i); }, Qt::QueuedConnection);
        QPointer<QObject> doomed = new QObject;
        doomed->deleteLater();
        QVERIFY(doomed);
        QTRY_VERIFY_WITH_TIMEOUT(doomed.isNull() && order.size() == 5, 2000);
        QCOMPARE(order.join(u','), u"0,1,2,3,4"_s);
    }

    // A repeating timer's handler runs a nested loop: sockets, other timers and posted events
    // go on inside it, the timer itself is not re-entered, and it keeps going afterwards.
    void nestedEventLoopInsideATimer()
    {
        Pairs pairs;
        QVERIFY(pairs.open(1));
        QTcpSocket *server = pairs.accepted.front();
        QByteArray received;
        connect(server, &QTcpSocket::readyRead, this, [&] { received += server->readAll(); });

        QTimer repeating;
        repeating.setTimerType(Qt::PreciseTimer);
        repeating.setInterval(10);
        int ticks = 0;
        int ticksInside = -1;
        bool postedInside = false;
        connect(&repeating, &QTimer::timeout, this, [&] {
            if (++ticks != 1)
                return;
            QEventLoop nested;
            QMetaObject::invokeMethod(
                this, [&] { postedInside = true; }, Qt::QueuedConnection);
            pairs.clients.front()->write("inside");
            QTimer::singleShot(120, &nested, &QEventLoop::quit);
            nested.exec();
            ticksInside = ticks - 1;
        });
        repeating.start();
        QTRY_VERIFY_WITH_TIMEOUT(ticksInside >= 0 && ticks >= ticksInside + 4, 3000);
        repeating.stop();
        QCOMPARE(ticksInside, 0);
        QVERIFY(postedInside);
        QCOMPARE(received, QByteArray("inside"));
    }

    // A loop blocked with nothing to do is woken promptly by work posted from another thread,
    // in both directions.
    void queuedCallFromAnotherThreadWakesABlockedLoop()
    {
        QThread worker;
        worker.setEventDispatcher(CreateScalableEventDispatcher().release());
        worker.start();
        QObject onWorker;
        onWorker.moveToThread(&worker);

        QEventLoop loop;
        QElapsedTimer clock;
        std::atomic<qint64> sentAt = -1;
        std::atomic<qint64> ranAt = -1;
        clock.start();
        std::thread poster([&] {
            std::this_thread::sleep_for(100ms);
            sentAt = clock.elapsed();
            // Into the worker's idle loop, whose handler calls back into ours.
            QMetaObject::invokeMethod(
                &onWorker,
                [&] {
                    QMetaObject::invokeMethod(
                        &loop,
                        [&] {
                            ranAt = clock.elapsed();
                            loop.quit();
                        },
                        Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit); // only a guard
        loop.exec();
        poster.join();
        QVERIFY(ranAt >= 0);
        QVERIFY2(ranAt - sentAt < 500, qPrintable(QString::number(ranAt - sentAt)));
        worker.quit(); // interrupts the worker's blocked loop
        QVERIFY(worker.wait(2000));
    }

    // Wake-ups from other threads while the loop drains the earlier ones are never lost: a
    // thread keeps posting to the worker, and each time a quit must end its loop.
    void wakeUpsRacingTheDrainAreNotLost()
    {
        for (int round = 0; round < 200; ++round) {
            QThread worker;
            worker.setEventDispatcher(CreateScalableEventDispatcher().release());
            worker.start();
            QObject onWorker;
            onWorker.moveToThread(&worker);
            std::atomic<bool> posting = true;
            std::atomic<bool> posterDone = false;
            std::atomic<int> served = 0;
            std::thread poster([&] {
                while (posting)
                    QMetaObject::invokeMethod(
                        &onWorker, [&] { ++served; }, Qt::QueuedConnection);
                posterDone = true;
            });
            // Posts race the quit until the loop has ended, not the thread's end: Qt wakes a
            // thread's dispatcher after letting go of the lock its end deletes it under.
            QObject::connect(&worker, &QThread::finished, [&] {
                posting = false;
                while (!posterDone)
                    std::this_thread::yield();
            });
            while (served < 20 + round)
                std::this_thread::yield();
            worker.quit();
            const bool ended = worker.wait(5000);
            posting = false;
            poster.join();
            if (!ended) {
                worker.terminate();
                worker.wait();
            }
            QVERIFY2(ended, qPrintable(u"round %1: the quit was lost"_s.arg(round)));
            // Events posted after the loop ended die with the object.
        }
    }

    // With a spacing between socket rounds, a socket that was just served waits for the rest
    // of the spacing, while work posted from another thread is served at once; nothing read
    // is lost.
    void spacedSocketRoundsServePostedWorkAtOnce()
    {
        constexpr qint64 spacingMs = 300;
        QThread worker;
        worker.setEventDispatcher(
            CreateScalableEventDispatcher(std::chrono::milliseconds(spacingMs)).release());
        worker.start();
        QObject onWorker;
        onWorker.moveToThread(&worker);
        int fds[2] = {-1, -1};
        QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);

        QElapsedTimer clock;
        clock.start();
        QMutex mutex;
        QList<qint64> readAt;
        QByteArray received;
        qint64 postedAt = -1;
        QSocketNotifier *notifier = nullptr;
        QMetaObject::invokeMethod(
            &onWorker,
            [&] {
                notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read);
                connect(notifier, &QSocketNotifier::activated, notifier, [&] {
                    char buffer[16];
                    const ssize_t n = read(fds[0], buffer, sizeof buffer);
                    QMutexLocker lock(&mutex);
                    if (n > 0)
                        received.append(buffer, n);
                    readAt << clock.elapsed();
                });
            },
            Qt::BlockingQueuedConnection);
        const auto reads = [&] {
            QMutexLocker lock(&mutex);
            return readAt.size();
        };

        QCOMPARE(write(fds[1], "a", 1), 1);
        QTRY_COMPARE_WITH_TIMEOUT(reads(), 1, 5000);
        QCOMPARE(write(fds[1], "b", 1), 1);
        QMetaObject::invokeMethod(
            notifier,
            [&] {
                QMutexLocker lock(&mutex);
                postedAt = clock.elapsed();
            },
            Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(reads(), 2, 5000);
        {
            QMutexLocker lock(&mutex);
            QCOMPARE(received, "ab");
            QVERIFY(postedAt >= 0);
            QVERIFY2(postedAt < readAt[1],
                     qPrintable(u"posted %1, read %2"_s.arg(postedAt).arg(readAt[1])));
            QVERIFY2(readAt[1] - readAt[0] >= spacingMs - 5,
                     qPrintable(u"rounds %1 ms apart"_s.arg(readAt[1] - readAt[0])));
        }
        QMetaObject::invokeMethod(
            notifier, [notifier] { delete notifier; }, Qt::BlockingQueuedConnection);
        worker.quit();
        QVERIFY(worker.wait(2000));
        close(fds[0]);
        close(fds[1]);
    }

    void interruptEndsABlockingRound()
    {
        auto *dispatcher = QAbstractEventDispatcher::instance();
        QElapsedTimer clock;
        clock.start();
        std::thread interrupter([dispatcher] {
            std::this_thread::sleep_for(50ms);
            dispatcher->interrupt();
        });
        QTimer guard;
        guard.start(5000);
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        interrupter.join();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // Rounds that leave out socket notifiers or timers neither deliver them nor spin on them.
    void excludedSourcesWaitTheirTurn()
    {
        Pairs pairs;
        QVERIFY(pairs.open(1));
        QTcpSocket *server = pairs.accepted.front();
        QSignalSpy readable(server, &QTcpSocket::readyRead);
        pairs.clients.front()->write("data");
        QVERIFY(pairs.clients.front()->waitForBytesWritten(2000));
        QThread::msleep(30);

        auto *dispatcher = QAbstractEventDispatcher::instance();
        bool fired = false;
        QTimer::singleShot(60, Qt::PreciseTimer, this, [&] { fired = true; });
        QElapsedTimer clock;
        clock.start();
        while (!fired && clock.elapsed() < 2000)
            dispatcher->processEvents(QEventLoop::ExcludeSocketNotifiers |
                                      QEventLoop::WaitForMoreEvents);
        QVERIFY(fired);
        QCOMPARE(readable.size(), 0);

        bool due = false;
        QTimer zero; // a real timer (a zero single shot with a functor is a posted call)
        zero.setSingleShot(true);
        connect(&zero, &QTimer::timeout, this, [&] { due = true; });
        zero.start(0);
        dispatcher->processEvents(QEventLoop::X11ExcludeTimers);
        QVERIFY(!due);
        QTRY_VERIFY(due);
        QTRY_COMPARE(readable.size(), 1);
    }

    // ---- the console on it ----------------------------------------------------------------

    void consoleCoreServesAgents()
    {
        QTemporaryDir dir;
        Quiet arp;
        ConsoleCore::Options options;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::AnyIPv4, 0));
            options.port = probe.serverPort();
        }
        options.listPath = dir.filePath(u"corvelateacher.ini"_s);
        ConsoleCore core(arp, options);
        QVERIFY(core.start());
        std::vector<std::unique_ptr<corvela::testing::FakeAgent>> agents;
        for (int i = 0; i < 5; ++i) {
            agents.push_back(std::make_unique<corvela::testing::FakeAgent>());
            QVERIFY(agents.back()->connectTo(core.port(), u"PC%1"_s.arg(i)));
        }
        for (auto &agent : agents) {
            QVERIFY(agent->waitForLines(3));
            QCOMPARE(agent->commands(), (QStringList{u"LOGOUT "_s, u"FWSTART "_s}));
        }
        QTRY_COMPARE(core.count(), 5);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setEventDispatcher(CreateScalableEventDispatcher().release());
    QCoreApplication app(argc, argv);
    TestEventDispatcher test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_event_dispatcher.moc"
