#pragma once
// The console's core: the computer list on the GUI thread, the agent server and the
// discovery answer on a network thread of their own, and the keep-alive. The list hears of
// the agents through queued signals and gives them commands through queued calls; the
// window is a view of the list.

#include "console/agent_server.h"
#include "console/computer_list.h"
#include "console/keep_alive.h"
#include "console/show_source.h"
#include "platform/network/network.h"

#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThread>

namespace corvela {

class ArpTable;
class ConfigStore;
class DiscoveryResponder;

class ConsoleCore : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        quint16 port = 55000;
        QString listPath;       // the computer list file
        QString listReadFrom;   // read at start when listPath does not exist yet
        quint16 wakeUpPort = 9; // where magic packets go
        QHostAddress broadcast = BroadcastAddress();
        KeepAlive::Intervals keepAlive;
        AgentServerLimits limits;
        // Classroom mode: the classroom key (kClassroomKeyBytes); empty for the plain link.
        QByteArray classroomKey;
        // Why the console may not take agents at all (a key file it cannot read): start()
        // then does not listen, and listenError() says this.
        QString linkProblem;
        // Where agents connect: every IPv4 address (tests and demos may give one of their own).
        QHostAddress listenAddress{QHostAddress::AnyIPv4};
        // The X display shown as the teacher's screen (empty: the program's own, $DISPLAY).
        QString showDisplay;
    };

    // The options the computer's settings give: the classroom's port, and its key (classroom
    // mode), or why no agent may connect (a key file this teacher cannot read).
    static Options optionsFromSettings(const ConfigStore &config);

    ConsoleCore(const ArpTable &arp, Options options, QObject *parent = nullptr);
    ~ConsoleCore() override;

    // Loads the list, then starts the network thread with the TCP listener and the
    // discovery socket. False when the TCP port could not be opened (listenError() says
    // why); the console then works without listening.
    bool start();
    QString listenError() const { return m_listenError; }
    quint16 port() const { return m_options.port; }
    bool classroomMode() const { return !m_options.classroomKey.isEmpty(); }
    // The window's close: every connection is closed, the network thread ends and the list
    // is saved; what the connections still report is ignored. Idempotent.
    void close();

    // The list.
    ComputerList &list() { return m_list; }
    int count() const { return m_list.count(); }
    TComputer *at(int index) const { return m_list.at(index); }
    int indexOf(const TComputer *computer) const { return m_list.indexOf(computer); }
    TComputer *find(QStringView name) const { return m_list.find(name); }
    QList<TComputer *> checkedComputers() const { return m_list.checkedComputers(); }
    void setChecked(TComputer *computer, bool checked) { m_list.setChecked(computer, checked); }
    int keepAliveInterval() const { return m_keepAlive.interval(); }
    // An online computer whose agent has sent nothing for this long shows as not responding.
    int silenceLimitMs() const { return m_keepAlive.silenceLimitMs(); }
    // Open agent connections, named or not.
    int connectionCount() const;
    // Writes of the list file so far (successful or not).
    int saveCount() const { return m_list.saveCount(); }

    // Sends one line to the computer's agent (in order with every other line for it). False
    // when the computer is offline.
    bool SendCommand(TComputer *computer, QStringView command, QStringView argument);
    // Writes the list now (atomically: a failed write keeps the previous file).
    bool SaveComputers() { return m_list.save(); }
    // Saves once the current action has finished.
    void requestSave() { m_list.requestSave(); }
    void RemoveComputer(TComputer *computer);
    void RefreshList() { m_list.refresh(); }

    // Per-computer commands: each records the state, sends it when online, and saves.
    void SetUnlocked(TComputer *computer, bool unlocked);
    void SetInternetDisabled(TComputer *computer, bool disabled);
    void StartSafeWeb(TComputer *computer, const QString &address);
    void Reboot(TComputer *computer);
    void ShutDown(TComputer *computer);
    void Sleep(TComputer *computer);
    bool SendWakeUp(TComputer *computer);

    // The overview, alone watching a live screen, takes an update at most this often.
    static constexpr int kOverviewPullMs = 1000;

    // Screens. Each watcher asks a computer's agent for its screen (SCSTART) and lets it go
    // again; the agent stops sending (SCSTOP) once no watcher wants the screen any more. The
    // viewer's SCSTART answers set the viewer up; frames are decoded on the network thread,
    // at full size for the viewer and at thumbnail scale for the overview.
    // Show: the computer's screen is shown to the class (see ShowToClass()).
    enum class ScreenWatcher : quint8 { Viewer = 1, Overview = 2, Show = 4 };
    // SCSTART for the watcher. False (nothing sent) when the computer is offline.
    bool StartScreen(TComputer *computer, ScreenWatcher watcher);
    // The watcher lets the screen go; SCSTOP when the computer is online and no other watcher
    // still wants it.
    void StopScreen(TComputer *computer, ScreenWatcher watcher);
    // Whether the watcher wants the computer's screen (since its StartScreen, until its
    // StopScreen or the computer's connection ends).
    bool isWatching(const TComputer *computer, ScreenWatcher watcher) const;
    // Whether the computer's agent streams its screen live (said so on this connection).
    bool isLive(const TComputer *computer) const
    {
        return computer && m_live.contains(computer->Name);
    }
    // The box thumbnails are decoded for (the DCT scale whose picture still fills it); empty
    // for none.
    void setThumbnailSize(QSize size);

    static QString StatusText(const TComputer &computer)
    {
        return ComputerList::StatusText(computer);
    }

    // Showing a screen to the class: the teacher's own, or a student computer's. The
    // computers shown to get it full screen (inside their lock: keyboard and mouse held) or in
    // a window; each of them that is offline gets it when it connects, until StopShowing().
    enum class ShowMode { FullScreen, Window };
    // Shows the screen of source (null: the teacher's own) to the computers given (the source
    // itself left out); the computers shown to before keep watching. Another source or mode
    // than the show's of now starts it afresh on everyone.
    void ShowToClass(const QList<TComputer *> &computers, TComputer *source, ShowMode mode);
    // The computers given stop watching (each then shows what the teacher last asked of its
    // lock); the show ends with the last of them.
    void StopShowing(const QList<TComputer *> &computers);
    bool isShowing() const { return !m_showTo.isEmpty(); }
    // Whether the computer is among those shown to (until StopShowing()).
    bool isShownTo(const TComputer *computer) const
    {
        return computer && m_showTo.contains(computer->Name);
    }
    // Whether the computer's agent can show a screen (said so on this connection).
    bool canShow(const TComputer *computer) const
    {
        return computer && m_showCapable.contains(computer->Name);
    }
    // Whose screen is shown: empty for the teacher's own.
    QString showSource() const { return m_showSource; }
    // What the class may take of the teacher's network while a screen is shown (students
    // beyond it wait their turn and skip what they missed), and what one student gets at most:
    // the pace the screen is taken at, whatever the number of students.
    static constexpr qint64 kShowRoomBytesPerSecond = 5'000'000;  // 40 Mbit/s
    static constexpr qint64 kShowStudentBytesPerSecond = 375'000; // 3 Mbit/s

signals:
    void firstConnection(); // hide the waiting panel
    // Classroom mode: a computer without the classroom's key tried to take part and was
    // refused (see AgentServer::untrustedPeer).
    void untrustedComputer(const QString &address, const QString &computer, bool keyed);
    // A new computer was refused: the list holds its most computers.
    void computerListFull(int computers);
    // The answer to the viewer's SCSTART: the computer's screen is width x height.
    void viewerSetUp(corvela::TComputer *computer, int width, int height);
    // Every SCSTART answer, whoever asked.
    void screenAnnounced(corvela::TComputer *computer, int width, int height);
    // Every frame as it came (JPEG), from a computer whose screen was asked for.
    void frameReceived(corvela::TComputer *computer, const QByteArray &jpeg);
    // A frame of a computer the viewer watches, decoded at full size.
    void frameDecoded(corvela::TComputer *computer, const QImage &image);
    // A frame of a computer the overview watches, decoded at thumbnail scale.
    void thumbnailDecoded(corvela::TComputer *computer, const QImage &image);
    // The pointer of a live computer the viewer watches (see AgentServer::livePointerChanged).
    void pointerChanged(corvela::TComputer *computer, QPoint position, bool moved,
                        const QImage &shape, QPoint hotspot);

private:
    // A connection speaks for the computer now: it gets the computer's state.
    void RegisterComputer(const QString &name, const QString &mac);
    void onComputerDisconnected(const QString &name);
    // At each keep-alive tick: the network thread looks for agents that have gone silent.
    void checkResponding();
    void onRespondingChanged(const QString &name, bool responding);
    void onGrabChanged(const QString &name, bool held);
    void onLockForcedChanged(const QString &name, int times);
    // The entry an agent's report is about; none once the console closes.
    TComputer *reportedComputer(const QString &name) const;
    void flushOutbox();
    // Tells the network thread how to decode the computer's frames, after its watchers.
    void updateDecoding(const QString &name);
    // Tells the network thread how soon to serve its sockets, after the viewer's watch.
    void updateSocketRounds();
    void onScreenAnnounced(const QString &name, int width, int height);
    // A live update was drawn: the viewer's size when it is new, and the pull of the next one
    // (at once for the viewer, after kOverviewPullMs for the overview alone).
    void onLiveUpdateApplied(const QString &name, QSize screen, bool sized);
    // LVSTART for the computer's live stream as its watchers want it now: the whole stream
    // for the viewer, small pictures of the thumbnail size for the overview alone.
    void startLive(TComputer *computer);
    // Who watches, as the list shows it, and the show's pace.
    void updateShowRate();

    Options m_options;
    ComputerList m_list;
    KeepAlive m_keepAlive;
    QThread m_network;
    QThread m_drawing;                      // the live screens' decoding
    QThread m_showThread;                   // the teacher's own screen, when shown
    OwnScreenSource *m_ownScreen = nullptr; // lives on m_showThread
    AgentServer *m_server;                  // lives on m_network
    LiveScreens *m_liveScreens;             // lives on m_drawing
    DiscoveryResponder *m_discovery;        // lives on m_network
    QList<OutgoingLine> m_outbox;           // lines not yet handed to the network thread
    // Who wants each computer's screen, and whose SCSTART answers are still to come (in the
    // order they were asked), by computer name. Forgotten when the connection ends.
    struct ScreenWatch
    {
        quint8 watchers = 0;
        QList<ScreenWatcher> answersDue;
    };
    QHash<QString, ScreenWatch> m_screens;
    // Computers that stream their screens live (said LIVE 1 on their connection), and those
    // whose next update the overview pulls after a while.
    QSet<QString> m_live;
    QSet<QString> m_pullsDue;
    QSize m_thumbnailSize;
    // The show: the computers shown to, whose screen, how; the agents that can show.
    QSet<QString> m_showTo;
    QString m_showSource;
    ShowMode m_showMode = ShowMode::FullScreen;
    QSet<QString> m_showCapable;
    bool m_flushPosted = false;
    bool m_socketsAtOnce = false; // the network thread serves its sockets without rounds
    bool m_started = false;
    bool m_closing = false;
    QString m_listenError;
};

} // namespace corvela
