// Log-off through the desktop's session manager, on a private session bus of the test's own:
// a dbus-daemon started here, with stand-ins for the session managers that record what they
// are asked. Forced log-offs and the other actions go to the recording fake; nothing here can
// end a real session.

#include "platform/system/linux/logind_power_control.h"
#include "platform/system/power_control.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// Every session manager's object path, so that any one of them can be stood in for.
const QStringList kPaths{u"/org/gnome/SessionManager"_s,
                         u"/Shutdown"_s,
                         u"/KSMServer"_s,
                         u"/org/xfce/SessionManager"_s,
                         u"/org/mate/SessionManager"_s,
                         u"/org/cinnamon/SessionManager"_s};

// Answers every call on its paths, records it as "path interface.member(signature) args",
// and refuses (with an error reply) the calls to the interfaces listed in `refused`.
class SessionManagerStandIn : public QDBusVirtualObject
{
public:
    explicit SessionManagerStandIn(QStringList refused) : m_refused(std::move(refused)) {}

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QStringList arguments;
        const QVariantList values = message.arguments();
        for (const QVariant &value : values)
            arguments << value.toString();
        {
            QMutexLocker lock(&m_mutex);
            m_calls << u"%1 %2.%3(%4) %5"_s.arg(message.path(), message.interface(),
                                                message.member(), message.signature(),
                                                arguments.join(u','));
        }
        connection.send(m_refused.contains(message.interface())
                            ? message.createErrorReply(u"org.example.Refused"_s, u"no"_s)
                            : message.createReply());
        return true;
    }

    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

private:
    QStringList m_refused;
    mutable QMutex m_mutex;
    QStringList m_calls;
};

// The stand-in on a bus connection of its own, served by a thread of its own: the code under
// test waits for the answer on the test's thread.
class SessionDesktop
{
public:
    SessionDesktop(const QString &address, const QStringList &services, const QStringList &refused)
        : m_standIn(refused), m_name(u"session-desktop-%1"_s.arg(++s_count))
    {
        m_thread.start();
        m_standIn.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_standIn,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, m_name);
                m_ready = bus.isConnected();
                for (const QString &path : kPaths)
                    m_ready = m_ready && bus.registerVirtualObject(path, &m_standIn);
                for (const QString &service : services)
                    m_ready = m_ready && bus.registerService(service);
            },
            Qt::BlockingQueuedConnection);
    }
    ~SessionDesktop()
    {
        QMetaObject::invokeMethod(
            &m_standIn, [&] { QDBusConnection::disconnectFromBus(m_name); },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool ready() const { return m_ready; }
    QStringList calls() const { return m_standIn.calls(); }

private:
    static inline int s_count = 0;
    QThread m_thread;
    SessionManagerStandIn m_standIn;
    QString m_name;
    bool m_ready = false;
};

} // namespace

class TestSessionLogOff : public QObject
{
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;
    QTemporaryDir m_dir;

    QString recordPath() const { return m_dir.filePath(u"power.log"_s); }
    QByteArray recorded() const
    {
        QFile file(recordPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::unique_ptr<SessionPowerControl> power() const
    {
        return std::make_unique<SessionPowerControl>(
            std::make_unique<RecordingPowerControl>(recordPath()));
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            if (qEnvironmentVariable("CI") == u"true")
                QFAIL("dbus-daemon is missing (scripts/install-deps installs it)");
            QSKIP("needs dbus-daemon (scripts/install-deps installs it)");
        }
        m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        QVERIFY(m_daemon.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // The code under test takes the session bus from the environment. Before anything
        // asks it to log off, make sure that bus is this private one and not the desktop's.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        const SessionDesktop marker(m_address, {u"org.example.PrivateBusMarker"_s}, {});
        QVERIFY(marker.ready());
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(bus.interface()->isServiceRegistered(u"org.example.PrivateBusMarker"_s).value());
    }

    void cleanupTestCase()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

    void init() { QFile::remove(recordPath()); }

    void logOffAsksTheSessionManager_data()
    {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QStringList>("refused"); // interfaces answering with an error
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("GNOME") << QStringList{u"org.gnome.SessionManager"_s} << QStringList()
                               << QStringList{u"/org/gnome/SessionManager "
                                              "org.gnome.SessionManager.Logout(u) 1"_s};
        QTest::newRow("Plasma") << QStringList{u"org.kde.Shutdown"_s, u"org.kde.ksmserver"_s}
                                << QStringList()
                                << QStringList{u"/Shutdown org.kde.Shutdown.logout() "_s};
        QTest::newRow("older Plasma")
            << QStringList{u"org.kde.ksmserver"_s} << QStringList()
            << QStringList{u"/KSMServer org.kde.KSMServerInterface.logout(iii) 0,0,0"_s};
        QTest::newRow("Xfce") << QStringList{u"org.xfce.SessionManager"_s} << QStringList()
                              << QStringList{u"/org/xfce/SessionManager "
                                             "org.xfce.Session.Manager.Logout(bb) false,true"_s};
        QTest::newRow("MATE") << QStringList{u"org.mate.SessionManager"_s} << QStringList()
                              << QStringList{u"/org/mate/SessionManager "
                                             "org.mate.SessionManager.Logout(u) 1"_s};
        QTest::newRow("Cinnamon") << QStringList{u"org.cinnamon.SessionManager"_s} << QStringList()
                                  << QStringList{u"/org/cinnamon/SessionManager "
                                                 "org.cinnamon.SessionManager.Logout(u) 1"_s};
        QTest::newRow("one refuses, the next takes it")
            << QStringList{u"org.gnome.SessionManager"_s, u"org.cinnamon.SessionManager"_s}
            << QStringList{u"org.gnome.SessionManager"_s}
            << QStringList{
                   u"/org/gnome/SessionManager org.gnome.SessionManager.Logout(u) 1"_s,
                   u"/org/cinnamon/SessionManager org.cinnamon.SessionManager.Logout(u) 1"_s};
    }
    void logOffAsksTheSessionManager()
    {
        QFETCH(QStringList, services);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, calls);
        const SessionDesktop desktop(m_address, services, refused);
        QVERIFY(desktop.ready());
        QVERIFY(power()->LogOff(false));
        QCOMPARE(desktop.calls(), calls);
        QCOMPARE(recorded(), QByteArray()); // logind is not involved
    }

    // Without a session manager that takes it, a log-off fails rather than turning into a
    // forced one; force goes to logind (here the recording fake) directly, as do the
    // machine's power actions.
    void forceAndOtherActions_data()
    {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("record");
        const QStringList gnome{u"org.gnome.SessionManager"_s};
        const int logOff = int(PowerAction::LogOff);
        QTest::newRow("no session manager")
            << QStringList() << QStringList() << logOff << false << false << QByteArray();
        QTest::newRow("every one refuses")
            << gnome << gnome << logOff << false << false << QByteArray();
        QTest::newRow("no session manager, forced")
            << QStringList() << QStringList() << logOff << true << true
            << QByteArray("LogOff force=1\n");
        QTest::newRow("forced") << gnome << QStringList() << logOff << true << true
                                << QByteArray("LogOff force=1\n");
        QTest::newRow("restart") << gnome << QStringList() << int(PowerAction::Restart) << false
                                 << true << QByteArray("Restart force=0\n");
        QTest::newRow("hibernate") << gnome << QStringList() << int(PowerAction::Hibernate) << true
                                   << true << QByteArray("Hibernate force=1\n");
    }
    void forceAndOtherActions()
    {
        QFETCH(QStringList, services);
        QFETCH(QStringList, refused);
        QFETCH(int, action);
        QFETCH(bool, force);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, record);
        const SessionDesktop desktop(m_address, services, refused);
        QVERIFY(desktop.ready());
        QCOMPARE(power()->request(PowerAction(action), force), accepted);
        QCOMPARE(recorded(), record);
        if (force || action != int(PowerAction::LogOff))
            QCOMPARE(desktop.calls(), QStringList()); // the session manager is not asked
    }
};

QTEST_GUILESS_MAIN(TestSessionLogOff)
#include "tst_session_logoff.moc"
