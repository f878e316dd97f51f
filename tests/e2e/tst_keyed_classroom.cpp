// A classroom in classroom mode, end to end with real processes: the console and two agent
// programs hold the classroom key and work as a plain classroom does (registration, lock,
// internet, a screen frame, the safe web browser); the teacher's control reaches a student's
// session (the pointer moves, text is typed into a terminal) and a lock reaches the computer
// while its live stream runs; the teacher's screen is shown to a student over the keyed link;
// a third computer without the key, in the same room, is refused and named to the teacher as
// such.

#include "tests/e2e/classroom_fixture.h"
#include "wire/classroom_key.h"

#include <QSignalSpy>

using namespace corvela::e2e;

class TestKeyedClassroom : public ClassroomFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The teacher's screen, all white.
        startTeacherScreen(290, QSize(640, 480));
        m_painter->fill(QRect(0, 0, 640, 480), true);
        m_classroomKey = NewClassroomKey();
        const QString plainMachine = m_dir.filePath(u"machine-plain"_s);
        const auto prepareMachine = [this, plainMachine](const QString &machine) {
            // The room's settings without the key, for the computer that lacks it.
            QDir().mkpath(plainMachine);
            QFile::copy(machine + u"/settings.reg"_s, plainMachine + u"/settings.reg"_s);
            QFile::setPermissions(plainMachine, QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther);
            QFile::setPermissions(plainMachine + u"/settings.reg"_s,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
            // The key as a student computer keeps it: 0640, readable by the agents' group.
            const QString keyPath = machine + u"/classroom.key"_s;
            QFile key(keyPath);
            QVERIFY(key.open(QIODevice::WriteOnly));
            key.write(FormatClassroomKey(m_classroomKey));
            key.close();
            QCOMPARE(::chown(QFile::encodeName(keyPath).constData(), 0, 65534), 0);
            QVERIFY(QFile::setPermissions(keyPath,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        };
        const auto prepareStudent = [plainMachine](Student &s) {
            if (s.name == u"PC-P3")
                s.machine = plainMachine;
        };
        setUpRoom({u"PC-K1"_s, u"PC-K2"_s, u"PC-P3"_s}, 270, 40, prepareMachine, prepareStudent);
    }
    void cleanupTestCase() { tearDownRoom(); }

    void keyedComputersWorkEndToEnd()
    {
        Student &k1 = student(0);
        Student &k2 = student(1);
        for (int i = 0; i < 2; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(m_console->find(student(i).name) &&
                                         m_console->find(student(i).name)->online(),
                                     20000);
        // New computers: locked, internet blocked.
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(k1.display, m_title), u"IsViewable"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(k2.display, m_title), u"IsViewable"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(),
                                  QByteArray("corvelafw dry-run: install 80 443"), 10000);

        TComputer *a = m_console->find(k1.name);
        m_console->SetUnlocked(a, true);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(k1.display, m_title), u"IsUnMapped"_s, 10000);
        QCOMPARE(windowMapState(k2.display, m_title), u"IsViewable"_s);
        m_console->SetInternetDisabled(a, false);
        QTRY_COMPARE_WITH_TIMEOUT(lastServiceAction(), QByteArray("corvelafw dry-run: remove"),
                                  10000);

        // The live stream through the keyed link: the whole screen, drawn at full size.
        QTRY_VERIFY(m_console->isLive(a));
        QSignalSpy frames(m_console.get(), &ConsoleCore::frameDecoded);
        QVERIFY(m_console->StartScreen(a, ConsoleCore::ScreenWatcher::Viewer));
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 15000);
        QCOMPARE(frames[0][0].value<TComputer *>(), a);
        QCOMPARE(frames[0][1].value<QImage>().size(), QSize(1024, 768));
        m_console->StopScreen(a, ConsoleCore::ScreenWatcher::Viewer);

        // The safe web browser on the other one, over its lock screen.
        PageServer pages;
        QVERIFY(pages.listen());
        m_console->StartSafeWeb(m_console->find(k2.name),
                                u"http://127.0.0.1:%1/"_s.arg(pages.port()));
        QTRY_VERIFY_WITH_TIMEOUT(showsColour(k2.display, PageServer::kColour), 45000);
        QVERIFY(!showsColour(k1.display, PageServer::kColour));
    }

    void controlAndCommandsWhileStreaming()
    {
        Student &k1 = student(0);
        TComputer *a = m_console->find(k1.name);
        QVERIFY(a && a->online() && a->Unlocked);
        // A terminal on the student's screen that writes out the line typed into it.
        const QString typed = m_dir.filePath(u"typed.txt"_s);
        QProcess terminal;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, u":%1"_s.arg(k1.display));
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        terminal.setProcessEnvironment(env);
        terminal.start(u"xterm"_s,
                       {u"-u8"_s, u"-geometry"_s, u"80x10+100+100"_s, u"-e"_s, u"sh"_s, u"-c"_s,
                        u"touch \"$0.ready\"; read line; printf %s \"$line\" > \"$0\""_s, typed});
        QVERIFY(terminal.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed + u".ready"_s), 15000);

        QSignalSpy frames(m_console.get(), &ConsoleCore::frameDecoded);
        QVERIFY(m_console->StartScreen(a, ConsoleCore::ScreenWatcher::Viewer));
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 15000);
        // Without a window manager the keyboard goes where the pointer is: over the terminal.
        m_console->SendCommand(a, Command::LVPTR, u"300;150"_s);
        QTRY_COMPARE_WITH_TIMEOUT(pointerAt(k1.display), std::optional<QPoint>(QPoint(300, 150)),
                                  10000);
        const QString text = u"Kůň úpěl @ 1+1=2"_s;
        for (const char32_t character : text.toUcs4()) {
            const quint32 keysym =
                character < 0x100 ? quint32(character) : 0x01000000u | quint32(character);
            m_console->SendCommand(a, Command::LVKEY, u"%1;1"_s.arg(keysym));
            m_console->SendCommand(a, Command::LVKEY, u"%1;0"_s.arg(keysym));
        }
        m_console->SendCommand(a, Command::LVKEY, u"65293;1"_s); // Return
        m_console->SendCommand(a, Command::LVKEY, u"65293;0"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed), 15000);
        QFile file(typed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), text);
        m_console->SendCommand(a, Command::LVFREE, {});

        // A lock and an unlock reach the computer while its stream runs, and it runs on.
        m_console->SetUnlocked(a, false);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(k1.display, m_title), u"IsViewable"_s, 10000);
        const qsizetype before = frames.size();
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > before, 10000); // the lock screen, streamed
        m_console->SetUnlocked(a, true);
        QTRY_COMPARE_WITH_TIMEOUT(windowMapState(k1.display, m_title), u"IsUnMapped"_s, 10000);
        m_console->StopScreen(a, ConsoleCore::ScreenWatcher::Viewer);
        terminal.kill();
        terminal.waitForFinished(5000);
    }

    // The teacher's screen reaches a student over the keyed link, and goes again.
    void teachersScreenShownOverTheKeyedLink()
    {
        Student &k2 = student(1);
        TComputer *b = m_console->find(k2.name);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->canShow(b), 20000);
        // White as a JPEG brings it.
        const auto white = [&k2] {
            const std::unique_ptr<ScreenCapture> capture =
                CreateScreenCapture(u":%1"_s.arg(k2.display));
            const ScreenPixels pixel = capture->capture(QRect(512, 384, 1, 1));
            return !pixel.isNull() && pixel.data[0] > 240 && pixel.data[1] > 240 &&
                   pixel.data[2] > 240;
        };
        QVERIFY(!white());
        m_console->ShowToClass({b}, nullptr, ConsoleCore::ShowMode::FullScreen);
        QTRY_VERIFY_WITH_TIMEOUT(white(), 20000);
        m_console->StopShowing({b});
        QTRY_VERIFY_WITH_TIMEOUT(!white(), 10000);
    }

    // The computer without the key stays out of the list, locked, and is named to the teacher.
    void mixedRoomShowsTheUntrustedComputer()
    {
        Student &p3 = student(2);
        QSignalSpy untrusted(m_console.get(), &ConsoleCore::untrustedComputer);
        QTRY_VERIFY_WITH_TIMEOUT(!untrusted.isEmpty(), 20000);
        QCOMPARE(untrusted[0], (QVariantList{p3.address, p3.name, false}));
        QVERIFY(!m_console->find(p3.name));
        QCOMPARE(windowMapState(p3.display, m_title), u"IsViewable"_s);
        QVERIFY(m_console->find(student(0).name)->online());
    }
};

QTEST_MAIN(TestKeyedClassroom)
#include "tst_keyed_classroom.moc"
