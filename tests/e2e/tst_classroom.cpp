// A classroom end to end, with real processes: the console core (and the room overview) in this
// process, three agent programs run as an ordinary user (each on its own virtual display, loopback
// address and session), and the filter service with its dry-run back-end. All traffic stays on
// loopback, the web pages of the safe web browser included: this process serves them.

#include "tests/e2e/classroom_fixture.h"

using namespace corvela::e2e;

class TestClassroom : public ClassroomFixture
{
    Q_OBJECT

private slots:
    // These agents offer no live stream: the console watches them with the frames every agent
    // knows (the keyed classroom's agents stream live).
    void initTestCase()
    {
        m_liveStream = false;
        setUpRoom({u"PC-A"_s, u"PC-B"_s, u"PC-C"_s}, 170, 20);
    }
    void cleanupTestCase() { tearDownRoom(); }

    void agentsRegisterAndGetTheirState()
    {
        // New computers: locked, internet blocked.
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(s->name) && m_console->find(s->name)->online(),
                                     20000);
        for (auto &s : m_students)
            QTRY_COMPARE_WITH_TIMEOUT(windowMapState(s->display, m_title), u"IsViewable"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);

        // A second agent in the same session ends at once, silently.
        std::unique_ptr<QProcess> second = launchAgent(student(0));
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(m_console->find(student(0).name)->online());
    }

    void commandsReachTheRightComputer()
    {
        TComputer *a = m_console->find(student(0).name);
        m_console->SetUnlocked(a, true);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(student(0).display, m_title), u"IsUnMapped"_s,
                                  10000);
        QCOMPARE(windowMapState(student(1).display, m_title), u"IsViewable"_s);

        m_console->SetInternetDisabled(a, false);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(), QByteArray("corvelafw dry-run: remove"),
                                  10000);
        m_console->SetInternetDisabled(a, true);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);

        // The teacher's control is refused on the plain link: the pointer stays where it is.
        // (The lock after it shows that the agent has read it: lines are handled in order.)
        const std::optional<QPoint> pointer = pointerAt(student(0).display);
        QVERIFY(pointer && *pointer != QPoint(5, 5));
        m_console->SendCommand(a, Command::LVPTR, u"5;5"_s);
        m_console->SendCommand(a, Command::LVBTN, u"1;1"_s);
        m_console->SendCommand(a, Command::LVBTN, u"1;0"_s);
        m_console->SetUnlocked(a, false);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(student(0).display, m_title), u"IsViewable"_s,
                                  10000);
        QCOMPARE(pointerAt(student(0).display), pointer);
        m_console->SetUnlocked(a, true);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(student(0).display, m_title), u"IsUnMapped"_s,
                                  10000);

        // Keep-alives both ways: the link outlives more than the silence the console allows.
        QTest::qWait(m_console->silenceLimitMs() + kKeepAliveRoundMs);
        QVERIFY(a->online() && m_console->find(student(1).name)->online());
    }

    void consoleRestart()
    {
        m_console->close();
        m_console.reset();
        QTest::qWait(500);
        startConsole();
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(s->name) && m_console->find(s->name)->online(),
                                     15000);
        // The recorded state came back with the list file: A unlocked, B locked.
        QVERIFY(m_console->find(student(0).name)->Unlocked);
        QCOMPARE(windowMapState(student(0).display, m_title), u"IsUnMapped"_s);
        QCOMPARE(windowMapState(student(1).display, m_title), u"IsViewable"_s);
    }

    void agentRestart()
    {
        Student &b = student(1);
        b.agent->kill();
        b.agent->waitForFinished(5000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->find(b.name)->online(), 10000);
        startAgent(b);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->find(b.name)->online(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(b.display, m_title), u"IsViewable"_s, 10000);
    }

    // The room overview gets every screen; closing it stops each agent's frames.
    void roomOverviewWatchesEveryScreen()
    {
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(s->name)->online(), 20000);
        QHash<QString, qsizetype> smallestFrame;
        connect(m_console.get(), &ConsoleCore::frameReceived, this,
                [&smallestFrame](TComputer *computer, const QByteArray &jpeg) {
                    qsizetype &smallest = smallestFrame[computer->Name];
                    smallest = smallest == 0 ? jpeg.size() : std::min(smallest, jpeg.size());
                });
        const auto written = [this] {
            QList<qint64> bytes;
            for (auto &s : m_students)
                bytes << bytesWritten(*s->agent);
            return bytes;
        };

        TFRoomOverview overview(*m_console);
        overview.show();
        for (auto &s : m_students) {
            const TComputer *computer = m_console->find(s->name);
            QTRY_VERIFY_WITH_TIMEOUT(!overview.tile(computer)->picture.isNull(), 30000);
            const QRect box = overview.tile(computer)->pictureBox;
            QVERIFY(std::abs(box.width() * 3 - box.height() * 4) <= 4); // 1024 x 768
        }
        // While sharing, a frame every interval: at least one in 2.25 intervals.
        QList<qint64> before = written();
        QTest::qWait(kFrameIntervalMs * 9 / 4);
        QList<qint64> after = written();
        for (int i = 0; i < int(m_students.size()); ++i)
            QVERIFY2(after[i] - before[i] >= smallestFrame.value(student(i).name),
                     qPrintable(student(i).name));

        overview.close();
        // Then each goes quiet: less than half a frame in 2.25 intervals.
        bool quiet = false;
        for (int round = 0; round < 6 && !quiet; ++round) {
            before = written();
            QTest::qWait(kFrameIntervalMs * 9 / 4);
            after = written();
            quiet = true;
            for (int i = 0; i < int(m_students.size()); ++i)
                quiet = quiet && after[i] - before[i] < smallestFrame.value(student(i).name) / 2;
        }
        QVERIFY(quiet);
        for (auto &s : m_students)
            QVERIFY(!m_console->isWatching(m_console->find(s->name),
                                           ConsoleCore::ScreenWatcher::Overview));
    }

    void quitRequestEndsTheAgent()
    {
        Student &a = student(0);
        // The restarted agent's own requests are through: the block is on.
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);
        const QString endpoint = a.home + u"/run/"_s + kAgentEndpoint;
        QVERIFY(SessionEndpoint::sendQuitRequest(endpoint, 77, 12345)); // wrong check value
        QVERIFY(!a.agent->waitForFinished(1000));
        QVERIFY(SessionEndpoint::sendQuitRequest(endpoint, 77, QuitCheckValue(77)));
        QVERIFY(a.agent->waitForFinished(10000));
        QCOMPARE(a.agent->exitCode(), 0);
        // At its end the agent gave the internet back.
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(), QByteArray("corvelafw dry-run: remove"),
                                  10000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->find(a.name)->online(), 10000);
    }

    // "Safe web browser" on two ticked computers: C, online, shows the page at once; A,
    // offline, gets it with its state when its agent comes.
    void safeWebReachesOnlineAndOfflineComputers()
    {
        PageServer pages;
        QVERIFY(pages.listen());
        Student &a = student(0);
        Student &c = student(2);
        for (auto &s : m_students)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(s->name), 20000);
        if (a.agent && a.agent->state() != QProcess::NotRunning) {
            a.agent->kill();
            a.agent->waitForFinished(5000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_console->find(a.name)->online(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->find(c.name)->online(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(c.display, m_title), u"IsViewable"_s, 10000);
        QVERIFY(!showsColour(c.display, PageServer::kColour));
        // The one filter service stands for every computer here and acts on changes only: the
        // block is put back on through C, so that C's FWSTOP shows.
        m_console->SetInternetDisabled(m_console->find(c.name), true);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);

        m_console->setChecked(m_console->find(a.name), true);
        m_console->setChecked(m_console->find(student(1).name), false);
        m_console->setChecked(m_console->find(c.name), true);
        ScriptedPrompts prompts;
        prompts.address = u"127.0.0.1:%1/"_s.arg(pages.port()); // the console adds http://
        RecordingShell shell;
        RecordingPowerControl power(m_dir.filePath(u"teacher-power.log"_s));
        ConsoleActions actions(*m_console, prompts, shell, power);
        qsizetype logMark = serviceLogSize();
        actions.safeWebBrowser();
        const QString address = u"http://"_s + prompts.address;
        QCOMPARE(prompts.unexpected, QStringList());
        QCOMPARE(shell.opened, QStringList{address});

        // C: internet allowed, the page over the locked screen.
        QTRY_VERIFY_WITH_TIMEOUT(showsColour(c.display, PageServer::kColour), 45000);
        QCOMPARE(windowMapState(c.display, m_title), u"IsViewable"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            serviceActionsSince(logMark).contains(QByteArray("corvelafw dry-run: remove")), 10000);
        QVERIFY(!showsColour(student(1).display, PageServer::kColour));

        // A starts unlocked with internet blocked by the computer's default; the state the
        // console recorded for it then locks it, allows internet and shows the page.
        const QString machine = m_dir.filePath(u"machine-a"_s);
        IniConfigStore store(machine, m_dir.filePath(u"root"_s));
        QVERIFY(store.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(m_classroom)));
        QVERIFY(store.write(ConfigScope::Machine, kProductKey, u"CDefault", qint32(1)));
        QFile::setPermissions(machine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(store.filePath(ConfigScope::Machine),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        QProcessEnvironment unlockedByDefault;
        unlockedByDefault.insert(u"CORVELA_MACHINE_CONFIG_DIR"_s, machine);
        logMark = serviceLogSize();
        a.agent = launchAgent(a, unlockedByDefault);
        QVERIFY(a.agent->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_console->find(a.name)->online(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(showsColour(a.display, PageServer::kColour), 45000);
        QCOMPARE(windowMapState(a.display, m_title), u"IsViewable"_s);
        QTRY_COMPARE_WITH_TIMEOUT(serviceActionsSince(logMark).value(0),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(logMark),
                                  QByteArray("corvelafw dry-run: remove"), 10000);
    }

    // A student who stops the agent keeps its connection open, but the agent says nothing
    // more: the console shows "not responding" after two keep-alive rounds rather than the
    // last state, and the state again as soon as the agent runs on. The agents left running
    // answer all along with their own keep-alive.
    void stoppedAgentIsNotResponding()
    {
        Student &b = student(1);
        TComputer *computer = m_console->find(b.name);
        QTRY_VERIFY_WITH_TIMEOUT(computer->online(), 20000);
        QCOMPARE(ConsoleCore::StatusText(*computer), u"Locked"_s);
        QVERIFY(!computer->NotResponding);
        QList<TComputer *> running;
        for (auto &s : m_students)
            if (s.get() != &b && m_console->find(s->name)->online())
                running << m_console->find(s->name);
        const pid_t pid = pid_t(b.agent->processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QTRY_VERIFY_WITH_TIMEOUT(computer->NotResponding, m_console->silenceLimitMs() + 15000);
        QVERIFY(computer->online());
        QCOMPARE(ConsoleCore::StatusText(*computer), u"not responding"_s);
        QVERIFY(computer->InternetDisabled && !computer->Unlocked); // kept for its return
        for (const TComputer *other : running)
            QVERIFY2(other->online() && !other->NotResponding, qPrintable(other->Name));

        resume.dismiss();
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!computer->NotResponding, 10000);
        QVERIFY(computer->online());
        QCOMPARE(ConsoleCore::StatusText(*computer), u"Locked"_s);
    }
};

QTEST_MAIN(TestClassroom)
#include "tst_classroom.moc"
