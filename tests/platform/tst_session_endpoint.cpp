#include "platform/session_endpoint.h"
#include "shared/protocol.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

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
};

QTEST_GUILESS_MAIN(TestSessionEndpoint)
#include "tst_session_endpoint.moc"
