// The teacher's control lines as the agent plays them: positions on the streamed monitor become
// screen positions, lines that do not read are dropped (and logged once), LVFREE lets go of
// everything, and the injector's display connection opens with the first input only.

#include "agent/live_control.h"
#include "platform/desktop/input_injector.h"
#include "wire/protocol.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace corvela;

namespace {

// Records what it is asked to play.
class RecordingInjector : public InputInjector
{
public:
    explicit RecordingInjector(QStringList &played) : m_played(played) {}
    bool isValid() const override { return true; }
    QString errorText() const override { return {}; }
    bool movePointer(QPoint at) override
    {
        m_played << u"move %1,%2"_s.arg(at.x()).arg(at.y());
        return true;
    }
    bool button(int number, bool down) override
    {
        m_played << u"button %1 %2"_s.arg(number).arg(down ? u"down" : u"up");
        return true;
    }
    bool key(quint32 keysym, bool down) override
    {
        m_played << u"key %1 %2"_s.arg(keysym).arg(down ? u"down" : u"up");
        return true;
    }
    void releaseAll() override { m_played << u"release all"_s; }

private:
    QStringList &m_played;
};

} // namespace

class TestLiveControl : public QObject
{
    Q_OBJECT

private slots:
    void linesArePlayed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("played"); // empty: nothing
        QTest::newRow("pointer, monitor at 1920,0")
            << u"LVPTR"_s << u"10;20"_s << u"move 1930,20"_s;
        QTest::newRow("button down") << u"LVBTN"_s << u"3;1"_s << u"button 3 down"_s;
        QTest::newRow("wheel up") << u"LVBTN"_s << u"5;0"_s << u"button 5 up"_s;
        QTest::newRow("key") << u"LVKEY"_s << u"65293;1"_s << u"key 65293 down"_s;
        QTest::newRow("pointer: one number") << u"LVPTR"_s << u"10"_s << QString();
        QTest::newRow("pointer: far out") << u"LVPTR"_s << u"10;99999"_s << QString();
        QTest::newRow("pointer: not numbers") << u"LVPTR"_s << u"a;b"_s << QString();
        QTest::newRow("button 8") << u"LVBTN"_s << u"8;1"_s << QString();
        QTest::newRow("button 0") << u"LVBTN"_s << u"0;1"_s << QString();
        QTest::newRow("button half down") << u"LVBTN"_s << u"1;2"_s << QString();
        QTest::newRow("key 0") << u"LVKEY"_s << u"0;1"_s << QString();
        QTest::newRow("key beyond keysyms") << u"LVKEY"_s << u"4294967295;1"_s << QString();
        QTest::newRow("key with three fields") << u"LVKEY"_s << u"97;1;1"_s << QString();
    }
    void linesArePlayed()
    {
        QFETCH(QString, command);
        QFETCH(QString, argument);
        QFETCH(QString, played);
        QStringList record;
        QStringList log;
        int made = 0;
        LiveControl control(
            [&] {
                ++made;
                return std::make_unique<RecordingInjector>(record);
            },
            [] { return QRect(1920, 0, 1280, 1024); }, [&](const QString &text) { log << text; });
        control.handle(command, argument);
        QCOMPARE(record, played.isEmpty() ? QStringList() : QStringList{played});
        if (played.isEmpty()) {
            // A line that does not read is logged once until control ends, and opens no
            // display connection.
            control.handle(command, argument);
            QCOMPARE(log.size(), 1);
            QCOMPARE(made, 0);
            control.handle(Command::LVFREE.toString(), {});
            control.handle(command, argument);
            QCOMPARE(log.size(), 2);
        } else {
            // LVFREE lets go of what the line pressed.
            control.handle(Command::LVFREE.toString(), {});
            QCOMPARE(record, QStringList({played, u"release all"_s}));
            QCOMPARE(made, 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestLiveControl)
#include "tst_live_control.moc"
