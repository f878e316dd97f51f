/*
 * Drives the console's main window inside the test process, built on a ConsoleCore with in-memory
 * settings, while fake agents connect over loopback. Each test makes a fresh window through
 * makeWindow, which reads the options from m_config and points the list file into a temporary
 * folder, and init deletes that file before every test. The shared m_config and m_languages
 * outlive each test, so tests that change the window state, the language or the environment put it
 * back when they end. Modal boxes are answered by timers polling the active modal widget, because
 * a modal box blocks the call that opened it.
 */
#include "console/about_dialog.h"
#include "console/console_core.h"
#include "console/console_window.h"
#include "platform/fakes/memory_config_store.h"
#include "platform/network/network.h"
#include "platform/system/config_store.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "resources/corvela_resources.h"
#include "tests/support/console_stand_ins.h"
#include "tests/support/fake_agent.h"
#include "texts/language_modules.h"
#include "wire/classroom_key.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::FakeAgent;
using corvela::testing::freeClassroom;
using corvela::testing::NoArp;
using corvela::testing::NoShell;

class TestConsoleWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    MemoryConfigStore m_config;
    NoArp m_arp;
    NoShell m_shell;
    RecordingPowerControl m_power{QString()};
    // Created in initTestCase because it needs the application's path; tests that switch the
    // language go back to English through a scope guard.
    std::unique_ptr<LanguageModules> m_languages;

    // The window takes ownership of a new core; the version string feeds the caption, as
    // captionAndAbout checks.
    std::unique_ptr<TFCorvelaTeacher> makeWindow(const QString &version = u"2.1.8.28"_s)
    {
        ConsoleCore::Options options = ConsoleCore::optionsFromSettings(m_config);
        // Only the list path is overridden, so every window here reads and writes list.ini in
        // m_dir.
        options.listPath = m_dir.filePath(u"list.ini"_s);
        return std::make_unique<TFCorvelaTeacher>(
            std::make_unique<ConsoleCore>(m_arp, options),
            ConsoleServices{m_config, m_shell, m_power, *m_languages, version, {}});
    }

private slots:
    // Each test starts without a list file, so a window begins with an empty list unless the test
    // writes one first.
    void init() { QFile::remove(m_dir.filePath(u"list.ini"_s)); }

    void initTestCase()
    {
        InitConsoleResources();
        qputenv("CORVELA_BROADCAST_ADDRESS", "127.255.255.255"); // wake-up stays on loopback
        m_languages =
            std::make_unique<LanguageModules>(m_config, QCoreApplication::applicationFilePath());
        // Written once, before any window exists, so every core built from m_config reads the same
        // classroom.
        m_config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(freeClassroom(37)));
    }

    void captionAndAbout()
    {
        QCOMPARE(makeWindow()->windowTitle(), u"Corvela - Teacher 2.1"_s);
        QCOMPARE(makeWindow(QString())->windowTitle(), u"Corvela - Teacher "_s);
        QCOMPARE(TFAbout(u"2.1.8.28"_s).versionText(), u"Version 2.1.8.28"_s);
    }

    void windowSettings()
    {
        m_config.write(ConfigScope::User, kProductKey, u"WindowState", qint32(0));
        m_config.write(ConfigScope::User, kProductKey, u"Top", qint32(5000)); // below the screen
        m_config.write(ConfigScope::User, kProductKey, u"Left", qint32(30));
        m_config.write(ConfigScope::User, kProductKey, u"Width", qint32(700));
        m_config.write(ConfigScope::User, kProductKey, u"Height", qint32(400));
        m_config.write(ConfigScope::User, kProductKey, u"SafeWebLastURL", u"http://a/"_s);
        {
            auto window = makeWindow();
            // Top 5000 lies below the screen, so the window is placed at y 0, while Left 30 and
            // the stored size are kept.
            QCOMPARE(window->pos(), QPoint(30, 0));
            QCOMPARE(window->size(), QSize(700, 400));
            QCOMPARE(window->actions().SafeWebLastURL(), u"http://a/"_s);
            window->move(40, 50);
            window->actions().setSafeWebLastURL(u"http://b/"_s);
            // FormClose writes the position and the address back; Top then reads 50, from the
            // move.
            window->FormClose();
        }
        QCOMPARE(m_config.readInteger(ConfigScope::User, kProductKey, u"Top"), 50);
        QCOMPARE(m_config.readString(ConfigScope::User, kProductKey, u"SafeWebLastURL"),
                 u"http://b/"_s);

        // A maximized window stores only its state, and comes back without the address.
        m_config.write(ConfigScope::User, kProductKey, u"WindowState", qint32(2));
        {
            auto window = makeWindow();
            QCOMPARE(window->actions().SafeWebLastURL(), QString());
            window->showInStoredState();
            // showInStoredState applies WindowState 2 as maximized; QTRY retries because the state
            // may take effect only after further events.
            QTRY_VERIFY(window->isMaximized());
        }
        // Closing while maximized keeps WindowState 2 and leaves the address stored earlier
        // untouched.
        QCOMPARE(m_config.readInteger(ConfigScope::User, kProductKey, u"WindowState"), 2);
        QCOMPARE(m_config.readString(ConfigScope::User, kProductKey, u"SafeWebLastURL"),
                 u"http://b/"_s);
        // Put back so later tests get a normal window.
        m_config.write(ConfigScope::User, kProductKey, u"WindowState", qint32(0));
    }

    // A list that did not load: the teacher is asked once at start; "No" keeps the file as
    // it is for the whole run, "Yes" replaces it and keeps the old one as .bak.
    void damagedListIsReplacedOnlyWhenTheTeacherAgrees_data()
    {
        QTest::addColumn<bool>("agree");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }
    void damagedListIsReplacedOnlyWhenTheTeacherAgrees()
    {
        QFETCH(bool, agree);
        const QString path = m_dir.filePath(u"list.ini"_s);
        // A readable first line followed by bytes that do not parse.
        const QByteArray damaged("PC1;;0;-1;;\r\n\x01\x02garbage\r\n");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        QFile::remove(path + u".bak"_s);
        QStringList asked;
        QTimer answer;
        // Polls every 20 ms for the question and answers it; collecting the texts lets the test
        // count how often the teacher was asked.
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked << box->text();
                box->button(agree ? QMessageBox::Yes : QMessageBox::No)->click();
            }
        });
        answer.start(20);
        auto window = makeWindow();
        window->show();
        // The question comes once the window is shown, and its text names the file.
        QTRY_COMPARE(asked.size(), 1);
        QVERIFY(asked[0].contains(path));
        // The readable first line still loads, so PC1 is in the list either way.
        QCOMPARE(window->core().count(), 1);
        // Gives closing something to save: with Unlocked set, PC1's third field turns from 0 to
        // -1.
        window->core().SetUnlocked(window->core().find(u"PC1"), true);
        window->close();
        window.reset();
        // Closing does not ask a second time.
        QCOMPARE(asked.size(), 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (agree) {
            QCOMPARE(file.readAll(), QByteArray("PC1;;-1;-1;;\r\n"));
            QFile backup(path + u".bak"_s);
            QVERIFY(backup.open(QIODevice::ReadOnly));
            QCOMPARE(backup.readAll(), damaged);
        } else {
            // After "No" the file stays byte for byte as written, without PC1's change.
            QCOMPARE(file.readAll(), damaged);
        }
    }

    void shortcutsReachTheActions()
    {
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->core().list().findOrInsert(u"PC1"_s);
        window->core().list().findOrInsert(u"PC2"_s);
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier); // Select none
        QVERIFY(window->core().checkedComputers().isEmpty());
        QTest::keyClick(window.get(), Qt::Key_I, Qt::ControlModifier); // Invert selection
        QCOMPARE(window->core().checkedComputers().size(), 2);
        QTest::keyClick(window.get(), Qt::Key_U, Qt::ControlModifier); // Unlock
        QVERIFY(window->core().find(u"PC1")->Unlocked && window->core().find(u"PC2")->Unlocked);
        // Remove (Del) the focused offline computer: it asks first.
        QTimer::singleShot(0, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Yes)->click();
        });
        QTest::keyClick(window.get(), Qt::Key_Delete);
        // Only the focused computer is removed; the other one stays.
        QCOMPARE(window->core().count(), 1);
    }

    void shortcutTable_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QKeySequence>("keys");
        // Action object names and the key sequence each must answer to; every pair becomes one
        // data row named after its action.
        const std::pair<const char16_t *, QKeySequence> table[] = {
            {u"AUnlock", QKeySequence(u"Ctrl+U"_s)},
            {u"ALock", QKeySequence(u"Ctrl+L"_s)},
            {u"AFWStart", QKeySequence(u"Ctrl+D"_s)},
            {u"AFWStop", QKeySequence(u"Ctrl+E"_s)},
            {u"ASafeWebBrowser", QKeySequence(u"Ctrl+W"_s)},
            {u"ASelectAll", QKeySequence(u"Ctrl+A"_s)},
            {u"ASelectNone", QKeySequence(u"Ctrl+O"_s)},
            {u"AInvertSelection", QKeySequence(u"Ctrl+I"_s)},
            {u"AControlPanel", QKeySequence(u"Ctrl+T"_s)},
            {u"AReboot", QKeySequence(u"Ctrl+Alt+R"_s)},
            {u"AShutdown", QKeySequence(u"Ctrl+Alt+S"_s)},
            {u"AWakeUp", QKeySequence(u"Ctrl+Alt+W"_s)},
            {u"ASleep", QKeySequence(u"Ctrl+Alt+E"_s)},
            {u"ALogoff", QKeySequence(u"Ctrl+Alt+L"_s)},
            {u"ARemove", QKeySequence(u"Del"_s)},
            {u"ARemoteDesktop", QKeySequence(u"Ctrl+M"_s)},
            {u"ARoomOverview", QKeySequence(u"Ctrl+R"_s)},
            {u"AAbout", QKeySequence(u"F1"_s)},
        };
        for (const auto &[action, keys] : table)
            QTest::newRow(QString::fromUtf16(action).toUtf8().constData())
                << QString::fromUtf16(action) << keys;
    }
    void shortcutTable()
    {
        QFETCH(QString, action);
        QFETCH(QKeySequence, keys);
        // An empty list: the actions that need ticked computers do nothing; the ones that ask
        // or show something get their box closed.
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QAction *target = window->findChild<QAction *>(action);
        QVERIFY(target);
        QSignalSpy triggered(target, &QAction::triggered);
        // Closes any box or menu an action opens so the key sequence returns; without it a modal
        // action would block the test.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
        });
        closer.start(20);
        QTest::keySequence(window.get(), keys);
        // Exactly one trigger: the shortcut is neither lost nor delivered twice.
        QTRY_COMPARE(triggered.size(), 1);
    }

    void waitingPanelGoesWithTheFirstAgent()
    {
        auto window = makeWindow();
        window->show();
        // PWait is visible while no agent has joined.
        QWidget *wait = window->findChild<QWidget *>(u"PWait"_s);
        QVERIFY(wait && wait->isVisible());
        FakeAgent agent;
        QVERIFY(agent.connectTo(window->core().port(), u"PC7"_s));
        QTRY_VERIFY(!wait->isVisible());
        QVERIFY(agent.waitForLines(3));
        // The focused entry is the first one added to the empty list.
        const auto *list = window->findChild<QListView *>(u"CLBComputers"_s);
        // Adding to an empty list makes that entry the current row.
        QCOMPARE(list->currentIndex().row(), 0);
    }

    // Every tool button shows its whole label at the window's own size, in each language: each
    // line of it within the button's contents, below the icon.
    void toolButtonLabelsFit_data()
    {
        QTest::addColumn<quint32>("locale");
        QTest::addColumn<QString>("unlock"); // proves the language is in use
        QTest::newRow("English") << kLocaleEnglish << u"Unlock computer"_s;
        QTest::newRow("Czech") << kLocaleCzech << u"Odemknout počítač"_s;
    }
    void toolButtonLabelsFit()
    {
        QFETCH(quint32, locale);
        QFETCH(QString, unlock);
        // Removing the stored geometry lets the window open at its own default size.
        for (const auto *name : {u"Top", u"Left", u"Width", u"Height"})
            m_config.remove(ConfigScope::User, kProductKey, QStringView(name));
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        m_languages->switchLanguage(locale);
        const auto restore = qScopeGuard([this] { m_languages->switchLanguage(kLocaleEnglish); });
        // Proves the switch reached the actions before anything is measured.
        QCOMPARE(window->findChild<QAction *>(u"AUnlock"_s)->text(), unlock);

        const auto *panel = window->findChild<QWidget *>(u"PControl"_s);
        const QList<QToolButton *> buttons = panel->findChildren<QToolButton *>();
        QVERIFY(!buttons.isEmpty());
        for (const QToolButton *button : buttons) {
            const QString label = button->text();
            const QString what = button->objectName() + u": "_s + label;
            QVERIFY2(!label.isEmpty(), qPrintable(what));
            // Each button lies wholly inside the panel's contents.
            QVERIFY2(panel->contentsRect().contains(button->geometry()), qPrintable(what));
            const int frame =
                button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            // The style's frame width is taken off every side, so the label must fit inside the
            // frame as well.
            const QRect contents = button->contentsRect().adjusted(frame, frame, -frame, -frame);
            const QFontMetrics metrics(button->font());
            // Labels break into lines at newline characters; each line's width and the summed
            // height are checked. With, say, a 32-pixel icon and 15-pixel lines, a two-line label
            // needs 32 + 4 + 30 = 66 pixels.
            const QStringList lines = label.split(u'\n');
            for (const QString &line : lines)
                QVERIFY2(metrics.horizontalAdvance(line) <= contents.width(), qPrintable(what));
            // The icon, 4 pixels, then the lines.
            const int height =
                button->iconSize().height() + 4 + int(lines.size()) * metrics.height();
            QVERIFY2(height <= contents.height(), qPrintable(what));
        }
    }

    // The list paints what its computers report, in the teacher's language: a lock screen that
    // cannot hold the input puts the amber warning mark after the entry and the warning in its
    // tooltip until GRAB 1; an agent gone silent reads "not responding".
    void listShowsWhatTheAgentsReport()
    {
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        m_languages->switchLanguage(kLocaleCzech);
        const auto restore = qScopeGuard([this] { m_languages->switchLanguage(kLocaleEnglish); });
        FakeAgent agent;
        QVERIFY(agent.connectTo(window->core().port(), u"PC1"_s));
        QTRY_VERIFY(window->core().find(u"PC1") && window->core().find(u"PC1")->online());
        TComputer *pc1 = window->core().find(u"PC1");
        auto *list = window->findChild<QListView *>(u"CLBComputers"_s);
        const QModelIndex row = list->model()->index(window->core().indexOf(pc1), 0);
        // Counts pixels of the exact amber 255, 190, 0 in the row's painted rectangle: none
        // without the mark, more than 20 with it.
        const auto warningPixels = [&] {
            const QImage image = list->viewport()->grab(list->visualRect(row)).toImage();
            int amber = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    amber += image.pixelColor(x, y) == QColor(255, 190, 0) ? 1 : 0;
            return amber;
        };
        QCOMPARE(warningPixels(), 0);
        // Without a warning the row reads the name, two spaces and the state in Czech.
        QCOMPARE(row.data(Qt::DisplayRole).toString(), u"PC1  (Zamčen)"_s);

        // GRAB 0 from the agent sets GrabLost and brings the mark and tooltip; GRAB 1 clears them
        // again.
        agent.send(Command::GRAB, u"0");
        QTRY_VERIFY(pc1->GrabLost);
        QTRY_VERIFY(warningPixels() > 20);
        QCOMPARE(row.data(Qt::ToolTipRole).toString(),
                 u"Zamykací obrazovka nedrží klávesnici a myš"_s);
        agent.send(Command::GRAB, u"1");
        QTRY_VERIFY(!pc1->GrabLost);
        QTRY_COMPARE(warningPixels(), 0);

        // Set directly and repainted through RefreshList, without waiting for the agent to fall
        // silent.
        pc1->NotResponding = true;
        window->core().RefreshList();
        QCOMPARE(row.data(Qt::DisplayRole).toString(), u"PC1  (neodpovídá)"_s);
    }

    // Classroom mode: a computer that comes without the key is named under the list, in the
    // teacher's language, and does not join it. A key the teacher may not read keeps the
    // console from taking agents at all, and says why.
    void classroomModeNamesTheRefused()
    {
        const QString machine = m_dir.filePath(u"machine"_s);
        QVERIFY(QDir().mkpath(machine));
        // Runs when the test ends and leaves the variable unset for every later test.
        const auto restoreDir = qScopeGuard([] { qunsetenv("CORVELA_MACHINE_CONFIG_DIR"); });
        qputenv("CORVELA_MACHINE_CONFIG_DIR", QFile::encodeName(machine));
        {
            QFile key(machine + u"/classroom.key"_s);
            QVERIFY(key.open(QIODevice::WriteOnly));
            // A fresh key in the machine folder turns classroom mode on for windows made after it.
            key.write(FormatClassroomKey(NewClassroomKey()));
        }
        {
            auto window = makeWindow();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            m_languages->switchLanguage(kLocaleCzech);
            const auto restore =
                qScopeGuard([this] { m_languages->switchLanguage(kLocaleEnglish); });
            auto *notice = window->findChild<QLabel *>(u"LRefused"_s);
            QVERIFY(notice && !notice->isVisible());
            FakeAgent plain;
            QVERIFY(plain.connectTo(window->core().port(), u"PC9"_s));
            QTRY_VERIFY(notice->isVisible());
            QCOMPARE(notice->text(),
                     u"Odmítnuto, bez klíče této třídy: PC9 (127.0.0.1, bez klíče)"_s);
            // The refused agent is not listed, and the waiting panel stays.
            QCOMPARE(window->core().count(), 0);
            QVERIFY(window->findChild<QWidget *>(u"PWait"_s)->isVisible());
        }

        // A key file the console cannot use (here: a folder in its place).
        QVERIFY(QFile::remove(machine + u"/classroom.key"_s));
        QVERIFY(QDir().mkpath(machine + u"/classroom.key"_s));
        QStringList shown;
        QTimer answer;
        // Accepts the box the window shows about the unusable key.
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown << box->text();
                box->accept();
            }
        });
        answer.start(20);
        auto window = makeWindow();
        window->show();
        QTRY_COMPARE(shown.size(), 1);
        // The message names corvela-teachers and the key's full path.
        QVERIFY(shown[0].contains(u"corvela-teachers"_s));
        QVERIFY(shown[0].contains(machine + u"/classroom.key"_s));
        FakeAgent plain;
        // With the key unusable, the console takes no agents at all: the connection fails.
        QVERIFY(!plain.connectTo(window->core().port(), u"PC9"_s));
    }

    void languageChoiceRestarts()
    {
        auto window = makeWindow();
        // PC1 is changed in memory only, so the file can hold it only if choosing a language saves
        // the list.
        TComputer *pc1 = window->core().list().findOrInsert(u"PC1"_s);
        pc1->Unlocked = true;
        pc1->InternetDisabled = false;
        window->findChild<QAction *>(u"Czech1"_s)->trigger();
        QVERIFY(window->restartRequested());
        QCOMPARE(m_languages->readOverride(ConfigScope::User), u"csy"_s);
        QFile list(m_dir.filePath(u"list.ini"_s));
        QVERIFY(list.open(QIODevice::ReadOnly));
        // Unlocked true and InternetDisabled false come out as -1 and 0 in the third and fourth
        // fields.
        QCOMPARE(list.readAll(), QByteArray("PC1;;-1;0;;\r\n"));
    }
};

QTEST_MAIN(TestConsoleWindow)
#include "tst_console_window.moc"
