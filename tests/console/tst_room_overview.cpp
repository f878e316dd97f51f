// The room overview, opened from the console's window, with scripted agents on loopback that
// answer with real JPEG frames.

#include "console/console_core.h"
#include "console/console_window.h"
#include "console/room_overview.h"
#include "images/jpeg_codec.h"
#include "platform/fakes/memory_config_store.h"
#include "platform/network/network.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "resources/corvela_resources.h"
#include "tests/support/console_stand_ins.h"
#include "tests/support/fake_agent.h"
#include "texts/language_modules.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::FakeAgent;
using corvela::testing::freeClassroom;
using corvela::testing::jpegOf;
using corvela::testing::NoArp;
using corvela::testing::NoShell;
using Watcher = ConsoleCore::ScreenWatcher;

namespace {

// How many lines of that command the agent got.
qsizetype received(const FakeAgent &agent, QStringView command)
{
    const QString prefix = command + u' ';
    return std::count_if(agent.lines().cbegin(), agent.lines().cend(),
                         [&prefix](const QString &line) { return line.startsWith(prefix); });
}

bool near(QColor seen, QColor expected)
{
    return std::abs(seen.red() - expected.red()) < 40 &&
           std::abs(seen.green() - expected.green()) < 40 &&
           std::abs(seen.blue() - expected.blue()) < 40;
}

} // namespace

class TestRoomOverview : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    MemoryConfigStore m_config;
    NoArp m_arp;
    NoShell m_shell;
    RecordingPowerControl m_power{QString()};
    std::unique_ptr<LanguageModules> m_languages;
    std::unique_ptr<TFCorvelaTeacher> m_window;
    std::vector<std::unique_ptr<FakeAgent>> m_agents;

    ConsoleCore &core() { return m_window->core(); }
    TComputer *computer(QStringView name) { return core().find(name); }

    // An agent for name, online with its state received; none when it did not get there.
    FakeAgent *connectAgent(const QString &name)
    {
        auto agent = std::make_unique<FakeAgent>();
        if (!agent->connectTo(core().port(), name) ||
            !QTest::qWaitFor([&] { return computer(name) && computer(name)->online(); }, 10000) ||
            !agent->waitForLines(3)) // key, lock state, internet state
            return nullptr;
        m_agents.push_back(std::move(agent));
        return m_agents.back().get();
    }

    // The agent answers the console's SCSTART with its screen and a frame of one colour.
    static void sendScreen(FakeAgent &agent, QColor colour)
    {
        agent.send(Command::SCSTART, u"1024;768");
        const QByteArray jpeg = jpegOf(colour, QSize(1024, 768));
        agent.send(Command::SCDATA, QString::number(jpeg.size()));
        agent.sendRaw(jpeg);
    }

    TFRoomOverview *openOverview()
    {
        m_window->findChild<QAction *>(u"ARoomOverview"_s)->trigger();
        auto *overview = m_window->findChild<TFRoomOverview *>();
        if (overview && !QTest::qWaitForWindowExposed(overview))
            return nullptr;
        return overview;
    }

private slots:
    void initTestCase()
    {
        InitConsoleResources();
        m_languages =
            std::make_unique<LanguageModules>(m_config, QCoreApplication::applicationFilePath());
        m_config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(freeClassroom(41)));
    }

    void init()
    {
        QFile::remove(m_dir.filePath(u"list.ini"_s));
        ConsoleCore::Options options = ConsoleCore::optionsFromSettings(m_config);
        options.listPath = m_dir.filePath(u"list.ini"_s);
        m_window = std::make_unique<TFCorvelaTeacher>(
            std::make_unique<ConsoleCore>(m_arp, options),
            ConsoleServices{m_config, m_shell, m_power, *m_languages, u"2.1.8.28"_s, {}});
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        m_agents.clear();
    }

    // Tiles for the ticked computers only; ticking and unticking adds and removes them, and a
    // computer that comes online (again) is asked for its screen.
    void tilesFollowTicksAndConnections()
    {
        core().list().findOrInsert(u"PC3"_s); // offline
        FakeAgent *pc1 = connectAgent(u"PC1"_s);
        FakeAgent *pc2 = connectAgent(u"PC2"_s);
        QVERIFY(pc1 && pc2);
        core().setChecked(computer(u"PC2"), false);

        TFRoomOverview *overview = openOverview();
        QVERIFY(overview);
        QCOMPARE(overview->computers(), (QList{computer(u"PC1"), computer(u"PC3")}));
        QTRY_COMPARE(received(*pc1, Command::SCSTART), 1);
        const auto offline = overview->tile(computer(u"PC3"));
        QCOMPARE(offline->status, u"Offline"_s);
        QVERIFY(offline->picture.isNull());

        core().setChecked(computer(u"PC2"), true);
        QCOMPARE(overview->computers(),
                 (QList{computer(u"PC1"), computer(u"PC2"), computer(u"PC3")}));
        QTRY_COMPARE(received(*pc2, Command::SCSTART), 1);

        core().setChecked(computer(u"PC1"), false);
        QCOMPARE(overview->computers(), (QList{computer(u"PC2"), computer(u"PC3")}));
        QTRY_COMPARE(received(*pc1, Command::SCSTOP), 1);

        // PC3 comes online: it joins with its state.
        FakeAgent *pc3 = connectAgent(u"PC3"_s);
        QVERIFY(pc3);
        QTRY_COMPARE(received(*pc3, Command::SCSTART), 1);
        QCOMPARE(overview->tile(computer(u"PC3"))->status, u"Locked"_s);

        // Sharing ends with the connection: PC2's next one is asked again.
        pc2->socket().disconnectFromHost();
        QTRY_COMPARE(overview->tile(computer(u"PC2"))->status, u"Offline"_s);
        QVERIFY(pc2->connectTo(core().port(), u"PC2"_s));
        QTRY_COMPARE(received(*pc2, Command::SCSTART), 2); // lines of both connections
        QCOMPARE(received(*pc1, Command::SCSTART), 1);
    }

    // Pictures arrive in their tiles, at thumbnail scale; the grid keeps the screens'
    // proportions when the window changes size; a computer that goes offline loses its
    // picture; a double click asks the console's window for the remote desktop.
    void picturesInTiles()
    {
        FakeAgent *pc1 = connectAgent(u"PC1"_s);
        FakeAgent *pc2 = connectAgent(u"PC2"_s);
        QVERIFY(pc1 && pc2);
        TFRoomOverview *overview = openOverview();
        QVERIFY(overview);
        QTRY_COMPARE(received(*pc1, Command::SCSTART), 1);
        QTRY_COMPARE(received(*pc2, Command::SCSTART), 1);
        sendScreen(*pc1, Qt::red);
        sendScreen(*pc2, Qt::blue);
        TComputer *a = computer(u"PC1");
        TComputer *b = computer(u"PC2");
        QTRY_VERIFY(!overview->tile(a)->picture.isNull() && !overview->tile(b)->picture.isNull());

        const auto checkLayout = [&] {
            const auto ta = overview->tile(a);
            const auto tb = overview->tile(b);
            QVERIFY(overview->rect().contains(ta->rect) && overview->rect().contains(tb->rect));
            QVERIFY(!ta->rect.intersects(tb->rect));
            QVERIFY(ta->rect.contains(ta->pictureBox));
            const QSize box = ta->pictureBox.size();
            QVERIFY2(std::abs(double(box.width()) / box.height() - 4.0 / 3.0) < 0.02,
                     qPrintable(u"%1 x %2"_s.arg(box.width()).arg(box.height())));
            // Decoded smaller than the screen, but still filling the box.
            const QSize picture = ta->picture.size();
            QVERIFY(picture.width() < 1024 && picture.width() >= box.width());
            const QImage shown = overview->grab().toImage();
            QVERIFY(near(shown.pixelColor(ta->pictureBox.center()), Qt::red));
            QVERIFY(near(shown.pixelColor(tb->pictureBox.center()), Qt::blue));
        };
        checkLayout();
        // A small window: smaller tiles, and thumbnails decoded smaller for them.
        const QRect before = overview->tile(a)->pictureBox;
        const int decodedWidth = overview->tile(a)->picture.width();
        overview->resize(overview->minimumSize());
        QTRY_VERIFY(overview->tile(a)->pictureBox.width() < before.width());
        // The new size reaches the network thread as a queued call: a frame read before it is
        // still decoded at the old scale. Frames keep coming, as an agent's do, until one
        // shows the new one.
        const auto decodedSmaller = [&] {
            return overview->tile(a)->picture.width() < decodedWidth &&
                   overview->tile(b)->picture.width() < decodedWidth;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                sendScreen(*pc1, Qt::red);
                sendScreen(*pc2, Qt::blue);
                return QTest::qWaitFor(decodedSmaller, 500);
            },
            10000));
        checkLayout();

        QList<TComputer *> requested;
        connect(m_window.get(), &TFCorvelaTeacher::remoteDesktopRequested, this,
                [&requested](TComputer *computer) { requested << computer; });
        QTest::mouseDClick(overview, Qt::LeftButton, {}, overview->tile(b)->rect.center());
        QCOMPARE(requested, QList{b});

        pc1->socket().disconnectFromHost();
        QTRY_COMPARE(overview->tile(a)->status, u"Offline"_s);
        QVERIFY(overview->tile(a)->picture.isNull());
        const QImage shown = overview->grab().toImage();
        QVERIFY(!near(shown.pixelColor(overview->tile(a)->pictureBox.center()), Qt::red));
    }

    // A computer in a Wayland session: its tile says so in its own colour with its glyph, its
    // screen is never asked for, and a double click on it says why the viewer does not open.
    void waylandSessionTile()
    {
        FakeAgent *pc1 = connectAgent(u"PC1"_s);
        QVERIFY(pc1);
        pc1->send(Command::HEADLESS, u"wayland");
        TComputer *a = computer(u"PC1");
        QTRY_VERIFY(a->WaylandSession);
        TFRoomOverview *overview = openOverview();
        QVERIFY(overview);
        QTRY_COMPARE(overview->tile(a)->status,
                     u"Wayland session: cannot lock or show the screen"_s);
        const QRect box = overview->tile(a)->pictureBox;
        const QImage shown = overview->grab().toImage();
        QVERIFY(near(shown.pixelColor(box.topLeft() + QPoint(4, 4)), QColor(191, 227, 227)));
        // The glyph's dark frame, in the middle of the box.
        int dark = 0;
        for (int x = box.left(); x <= box.right(); ++x)
            dark += shown.pixelColor(x, box.center().y()).lightness() < 100;
        QVERIFY(dark > 0);

        QList<TComputer *> requested;
        connect(m_window.get(), &TFCorvelaTeacher::remoteDesktopRequested, this,
                [&requested](TComputer *computer) { requested << computer; });
        QStringList messages;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto *message = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                messages << message->text();
                message->accept();
            }
        });
        answer.start(20);
        QTest::mouseDClick(overview, Qt::LeftButton, {}, overview->tile(a)->rect.center());
        QCOMPARE(messages, QStringList{u"PC1 is in a Wayland session, where its screen cannot be "
                                       "shown."_s});
        QVERIFY(requested.isEmpty());
        QCOMPARE(received(*pc1, Command::SCSTART), 0);
    }

    // Closing lets go of each screen the overview asked for; the one the viewer still watches
    // keeps coming. Opening again asks again.
    void closingLetsTheScreensGo_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close box") << false;
        QTest::newRow("Escape") << true;
    }
    void closingLetsTheScreensGo()
    {
        QFETCH(bool, escape);
        core().list().findOrInsert(u"PC3"_s); // offline
        FakeAgent *pc1 = connectAgent(u"PC1"_s);
        FakeAgent *pc2 = connectAgent(u"PC2"_s);
        QVERIFY(pc1 && pc2);
        TComputer *a = computer(u"PC1");
        TComputer *b = computer(u"PC2");
        QVERIFY(core().StartScreen(b, Watcher::Viewer));
        TFRoomOverview *overview = openOverview();
        QVERIFY(overview);
        QTRY_COMPARE(received(*pc1, Command::SCSTART), 1);
        QTRY_COMPARE(received(*pc2, Command::SCSTART), 2);

        if (escape)
            QTest::keyClick(overview, Qt::Key_Escape);
        else
            QVERIFY(overview->close());
        QVERIFY(!overview->isVisible());
        // Lines go out in order: once the LOGIN is there, an SCSTOP would have been too.
        core().SetUnlocked(a, true);
        core().SetUnlocked(b, true);
        QTRY_COMPARE(received(*pc1, Command::LOGIN), 1);
        QTRY_COMPARE(received(*pc2, Command::LOGIN), 1);
        QCOMPARE(received(*pc1, Command::SCSTOP), 1);
        QCOMPARE(received(*pc2, Command::SCSTOP), 0);
        QVERIFY(!core().isWatching(a, Watcher::Overview));
        QVERIFY(core().isWatching(b, Watcher::Viewer));

        QCOMPARE(openOverview(), overview);
        QTRY_COMPARE(received(*pc1, Command::SCSTART), 2);
        QCOMPARE(overview->computers().size(), 3);
    }
};

QTEST_MAIN(TestRoomOverview)
#include "tst_room_overview.moc"
