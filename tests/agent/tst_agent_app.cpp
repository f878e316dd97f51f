// The agent's start and end with fakes of the system around it, offscreen.

#include "agent/agent_app.h"
#include "agent/lock_screen.h"
#include "agent/service_client.h"
#include "platform/fakes/fake_desktop_wallpaper.h"
#include "platform/fakes/fake_lock_guard.h"
#include "platform/fakes/fake_proxy_settings.h"
#include "platform/fakes/fake_service_manager.h"
#include "platform/fakes/memory_config_store.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "resources/corvela_resources.h"
#include "tests/support/service_recorder.h"
#include "wire/line_cipher.h"
#include "wire/line_framer.h"
#include "wire/protocol.h"
#include "wire/text_fields.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::ServiceRecorder;

namespace {

class NoShell : public Shell
{
public:
    bool openWithShell(const QString &) override { return true; }
};

} // namespace

class TestAgentApp : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    MemoryConfigStore m_config;
    RecordingPowerControl m_power{QString()};
    FakeLockGuard m_guard;
    FakeDesktopWallpaper m_wallpaper;
    FakeProxySettings m_proxy{u"proxy.school:3128"_s};
    FakeServiceManager m_services;
    NoShell m_shell;

    std::unique_ptr<AgentApplication> makeAgent(ServiceRecorder &recorder,
                                                bool administrator = false, bool resumed = false)
    {
        // An agent that resumes is one the filter service runs.
        auto agent = std::make_unique<AgentApplication>(AgentServices{
            m_config, m_power, m_guard, m_wallpaper, m_proxy, m_services, m_shell,
            m_dir.filePath(u"corvela"_s), u"PC-TEST"_s, false, administrator, resumed, resumed});
        agent->service().setEndpoint(u"127.0.0.1"_s, recorder.port());
        return agent;
    }

private slots:
    void initTestCase()
    {
        InitAgentResources();
        // The agent's discovery requests stay on loopback, also when run by hand.
        qputenv("CORVELA_BROADCAST_ADDRESS", "127.255.255.255");
    }

    void defaultState_data()
    {
        QTest::addColumn<int>("cdefault"); // -1: no value
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("request");
        QTest::newRow("none: locked") << -1 << true << u"FWSTOP "_s;
        QTest::newRow("0: unlocked") << 0 << false << u"FWSTOP "_s;
        QTest::newRow("1: unlocked, internet blocked") << 1 << false << u"FWSTART 3128;3128"_s;
        QTest::newRow("2: locked") << 2 << true << u"FWSTOP "_s;
        QTest::newRow("7: like 0") << 7 << false << u"FWSTOP "_s;
    }
    void defaultState()
    {
        QFETCH(int, cdefault);
        QFETCH(bool, locked);
        QFETCH(QString, request);
        m_config.remove(ConfigScope::Machine, kProductKey, u"CDefault");
        if (cdefault >= 0)
            m_config.write(ConfigScope::Machine, kProductKey, u"CDefault", qint32(cdefault));
        ServiceRecorder recorder;
        {
            auto agent = makeAgent(recorder);
            agent->start();
            QVERIFY(agent->form().isVisible()); // every start shows the lock first
            QTRY_COMPARE(recorder.commands().size(), 1);
            QCOMPARE(recorder.commands()[0], request);
            QTRY_COMPARE(agent->form().isVisible(), locked);
            QCOMPARE(agent->form().statusText().trimmed(), u"* Offline *"_s);
        }
        // However the agent ends, the internet is given back.
        QTRY_COMPARE(recorder.commands().size(), 2);
        QCOMPARE(recorder.commands()[1], u"FWSTOP "_s);
    }

    // Started again by the filter service after an end nobody asked for: locked whatever the
    // default state, the block left as the service keeps it, also at an end that asks to be
    // started again; and no program of the tray's started under the agent's account.
    void resumedAgent()
    {
        m_config.write(ConfigScope::Machine, kProductKey, u"CDefault", qint32(0));
        ServiceRecorder recorder;
        {
            auto agent = makeAgent(recorder, false, true);
            agent->start();
            QTest::qWait(300);
            QVERIFY(agent->form().isVisible());
            QVERIFY(recorder.commands().isEmpty());
            const QSystemTrayIcon *tray = agent->findChild<QSystemTrayIcon *>();
            QVERIFY(tray && !tray->contextMenu());
            agent->keepBlockAtEnd();
        }
        QTest::qWait(200);
        QVERIFY(recorder.commands().isEmpty());
        m_config.remove(ConfigScope::Machine, kProductKey, u"CDefault");

        // The agent in the student's own session offers the product's page in its tray.
        auto agent = makeAgent(recorder);
        const QSystemTrayIcon *tray = agent->findChild<QSystemTrayIcon *>();
        QVERIFY(tray && tray->contextMenu() && !tray->contextMenu()->actions().isEmpty());
    }

    void administratorWithoutRunningService()
    {
        ServiceRecorder recorder;
        {
            auto agent = makeAgent(recorder, true);
            agent->start();
            QTest::qWait(200);
        }
        QTest::qWait(100);
        QVERIFY(recorder.commands().isEmpty()); // no request is ever sent
        m_services.running.insert(u"Corvela"_s);
        {
            auto agent = makeAgent(recorder, true);
            agent->start();
            QTRY_COMPARE(recorder.commands().size(), 1);
        }
        m_services.running.clear();
    }

    void settingsFileAndLog()
    {
        QFile settings(m_dir.filePath(u"corvela.ini"_s));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("shutdown = disable\r\n");
        settings.close();
        ServiceRecorder recorder;
        auto agent = makeAgent(recorder);
        agent->start();
        QTRY_VERIFY(recorder.commands().size() == 1);
        QWidget *menuButton = agent->form().findChild<QWidget *>(u"SBShutdownMenu"_s);
        QVERIFY(menuButton && !menuButton->isVisibleTo(&agent->form()));
        QFile::remove(settings.fileName());

        // The log lies beside the program when the folder is writable.
        QCOMPARE(agent->log().fileName(), m_dir.filePath(u"corvela.log"_s));
        QCOMPARE(agent->applicationTitle(), u"Corvela "_s); // a file without a version
    }

    void quitRequestNeedsTheCheckValue()
    {
        ServiceRecorder recorder;
        auto agent = makeAgent(recorder);
        agent->start();
        QTRY_COMPARE(recorder.commands().size(), 1);
        bool quit = false;
        QTimer::singleShot(0, [&] {
            agent->quitRequest(5, QuitCheckValue(5) + 1);
            QTimer::singleShot(50, [&] { QCoreApplication::exit(1); });
        });
        QCOMPARE(QCoreApplication::exec(), 1); // ignored: the loop ran on
        QTimer::singleShot(0, [&] {
            agent->quitRequest(5, QuitCheckValue(5));
            quit = true;
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(quit);
    }
};

QTEST_MAIN(TestAgentApp)
#include "tst_agent_app.moc"
