#include "platform/sessions/session_endpoint.h"
#include "wire/protocol.h"

#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;

class TestSessionEndpoint : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { qputenv("CORVELA_RUNTIME_DIR", m_dir.filePath(u"run"_s).toUtf8()); }

    void oneHolderPerName()
    {
        SessionEndpoint first(u"TFCorvela"_s);
        QVERIFY(!SessionEndpoint::isHeld(u"TFCorvela"));
        QVERIFY(first.listen());
        QVERIFY(SessionEndpoint::isHeld(u"TFCorvela"));
        SessionEndpoint second(u"TFCorvela"_s);
        QVERIFY(!second.listen());
        // Another name is another program.
        SessionEndpoint console(kConsoleEndpoint.toString());
        QVERIFY(console.listen());
        first.close();
        QVERIFY(!SessionEndpoint::isHeld(u"TFCorvela"));
        QVERIFY(second.listen());
    }

    // Copies started at the same moment all find nobody answering; one of them gets the
    // endpoint, the others learn that another copy runs.
    void simultaneousStartsHaveOneWinner()
    {
        constexpr int kCopies = 6;
        constexpr int kRounds = 30;
        for (int round = 0; round < kRounds; ++round) {
            QSemaphore ready;
            QSemaphore go;
            QSemaphore tried;
            QSemaphore done;
            std::atomic<int> winners = 0;
            std::vector<std::unique_ptr<QThread>> copies;
            for (int i = 0; i < kCopies; ++i) {
                copies.emplace_back(QThread::create([&] {
                    SessionEndpoint endpoint(u"Race"_s);
                    ready.release();
                    go.acquire();
                    if (endpoint.listen())
                        ++winners;
                    tried.release();
                    done.acquire(); // the winner holds on until every copy has tried
                }));
                copies.back()->start();
            }
            ready.acquire(kCopies);
            go.release(kCopies);
            tried.acquire(kCopies);
            const int won = winners;
            done.release(kCopies);
            for (auto &copy : copies)
                QVERIFY(copy->wait(10000));
            QVERIFY2(won == 1, qPrintable(u"round %1: %2 winners"_s.arg(round).arg(won)));
            QVERIFY(!SessionEndpoint::isHeld(u"Race"));
        }
    }

    void staleSocketIsReplaced()
    {
        QDir().mkpath(SessionEndpointDirectory());
        QFile stale(SessionEndpointPath(u"Stale"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SessionEndpoint endpoint(u"Stale"_s);
        QVERIFY(endpoint.listen());
        QVERIFY(SessionEndpoint::isHeld(u"Stale"));
    }

    void quitRequests()
    {
        if (::geteuid() != 0)
            QSKIP("quit requests are taken from root only");
        SessionEndpoint endpoint(u"Quit"_s);
        QVERIFY(endpoint.listen());
        QSignalSpy requests(&endpoint, &SessionEndpoint::quitRequested);
        const std::int32_t wParam = QuitRequestParameter(0x89ABCDEFu);
        QVERIFY(SessionEndpoint::sendQuitRequest(SessionEndpointPath(u"Quit"), wParam,
                                                 QuitCheckValue(wParam)));
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests[0][0].toInt(), wParam);
        QCOMPARE(requests[0][1].toInt(), QuitCheckValue(wParam));
        QVERIFY(!SessionEndpoint::sendQuitRequest(SessionEndpointPath(u"Nobody"), 1, 2));
    }

    // A request with the right check value from any other account is not taken, even where that
    // account may reach the endpoint (the session's own user, say).
    void quitRequestsFromOthersAreRefused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to send as another account");
        SessionEndpoint endpoint(u"Refuses"_s);
        QVERIFY(endpoint.listen());
        const QString path = SessionEndpointPath(u"Refuses");
        for (const QString &reachable : {m_dir.path(), SessionEndpointDirectory(), path})
            QVERIFY(QFile::setPermissions(reachable, QFile::Permissions(0x7777)));
        QSignalSpy requests(&endpoint, &SessionEndpoint::quitRequested);
        QProcess sender;
        sender.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                    QStringLiteral(QUIT_SENDER), path, u"0"_s, u"0"_s});
        QVERIFY(sender.waitForFinished(10000));
        QCOMPARE(sender.exitStatus(), QProcess::NormalExit);
        QTest::qWait(300);
        QCOMPARE(requests.size(), 0);
        QVERIFY(SessionEndpoint::sendQuitRequest(path, 0, QuitCheckValue(0)));
        QTRY_COMPARE(requests.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSessionEndpoint)
#include "tst_session_endpoint.moc"
