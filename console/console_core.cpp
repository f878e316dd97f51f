#include "console/console_core.h"

#include "console/agent_server.h"
#include "console/discovery_responder.h"
#include "platform/events/event_dispatcher.h"
#include "wire/classroom_settings.h"
#include "wire/protocol.h"

#include <QCoreApplication>
#include <QTimer>

#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {
constexpr std::chrono::milliseconds kSocketRoundSpacing{50};
} // namespace

ConsoleCore::Options ConsoleCore::optionsFromSettings(const ConfigStore &config)
{
    const ClassroomSettings classroom = ReadClassroomSettings(config);
    Options options;
    options.port = classroom.port;
    // Classroom mode when the computer holds the classroom key. A key this teacher may not
    // read keeps the console from taking any agent: it never falls back to the plain link.
    if (classroom.keyed()) {
        options.classroomKey = classroom.key.key;
    } else if (classroom.linkBarred()) {
        qWarning("Classroom key unusable: %s", qPrintable(classroom.key.problem));
        options.linkProblem =
            QCoreApplication::translate(
                "TFCorvelaTeacher",
                "The classroom key %1 cannot be read, so no student computer can connect.\n\n"
                "Ask the school's administrator to add your account to the group "
                "corvela-teachers, then log in again.")
                .arg(classroom.keyPath);
    }
    return options;
}

ConsoleCore::ConsoleCore(const ArpTable &arp, Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_list(m_options.listPath, m_options.listReadFrom),
      m_keepAlive(
          m_list, [this](TComputer *computer) { SendCommand(computer, Command::ECHO, {}); },
          m_options.keepAlive),
      m_server(new AgentServer(arp, m_options.limits)), m_liveScreens(new LiveScreens),
      m_discovery(new DiscoveryResponder)
{
    m_network.setObjectName(u"console network"_s);
    m_drawing.setObjectName(u"console live screens"_s);
    m_server->setLiveScreens(m_liveScreens);
    m_liveScreens->moveToThread(&m_drawing);
    connect(m_liveScreens, &LiveScreens::resyncNeeded, m_server, &AgentServer::resyncLive);
    connect(m_liveScreens, &LiveScreens::done, m_server, &AgentServer::liveDone);
    if (!m_options.classroomKey.isEmpty())
        m_server->setClassroomKey(m_options.classroomKey);
    m_server->moveToThread(&m_network);
    m_discovery->moveToThread(&m_network);

    connect(m_server, &AgentServer::firstConnection, this, [this] {
        if (!m_closing)
            emit firstConnection();
    });
    connect(m_server, &AgentServer::untrustedPeer, this,
            [this](const QString &address, const QString &computer, bool keyed) {
                if (!m_closing)
                    emit untrustedComputer(address, computer, keyed);
            });
    connect(m_server, &AgentServer::computerConnected, this, &ConsoleCore::RegisterComputer);
    connect(m_server, &AgentServer::computerDisconnected, this,
            &ConsoleCore::onComputerDisconnected);
    connect(m_server, &AgentServer::respondingChanged, this, &ConsoleCore::onRespondingChanged);
    connect(m_server, &AgentServer::grabChanged, this, &ConsoleCore::onGrabChanged);
    connect(m_server, &AgentServer::lockForcedChanged, this, &ConsoleCore::onLockForcedChanged);
    connect(m_server, &AgentServer::waylandSessionAnnounced, this, [this](const QString &name) {
        TComputer *computer = reportedComputer(name);
        if (!computer || !computer->online() || computer->WaylandSession)
            return;
        computer->WaylandSession = true;
        // Nothing it was asked for of its screen will come.
        m_screens.remove(name);
        m_pullsDue.remove(name);
        updateDecoding(name);
        m_list.refresh(computer);
    });
    connect(m_server, &AgentServer::computerListFull, this, &ConsoleCore::computerListFull);
    connect(&m_keepAlive, &KeepAlive::ticked, this, &ConsoleCore::checkResponding);
    connect(m_server, &AgentServer::screenAnnounced, this, &ConsoleCore::onScreenAnnounced);
    connect(m_server, &AgentServer::showAnnounced, this, [this](const QString &name) {
        if (!reportedComputer(name))
            return;
        m_showCapable.insert(name);
        updateShowRate();
        RefreshList();
    });
    connect(m_server, &AgentServer::showResync, this, [this] {
        // An update the show could not keep: the whole screen again.
        if (m_ownScreen && !m_showTo.isEmpty() && m_showSource.isEmpty())
            QMetaObject::invokeMethod(m_ownScreen, &OwnScreenSource::start, Qt::QueuedConnection);
    });
    connect(m_server, &AgentServer::liveAnnounced, this, [this](const QString &name) {
        m_live.insert(name);
        // Watched already (the overview asked as soon as the computer came, before it said it
        // streams): from frames to the stream.
        TComputer *computer = reportedComputer(name);
        if (computer && m_screens.value(name).watchers != 0) {
            SendCommand(computer, Command::SCSTOP, {});
            startLive(computer);
        }
        // The screen shown to the class is back: its stream again.
        if (computer && isShowing() && name == m_showSource)
            StartScreen(computer, ScreenWatcher::Show);
    });
    connect(m_liveScreens, &LiveScreens::liveUpdateApplied, this,
            &ConsoleCore::onLiveUpdateApplied);
    connect(m_liveScreens, &LiveScreens::liveThumbnailApplied, this, [this](const QString &name) {
        // The agent paces its small pictures itself: the next one, please.
        TComputer *computer = reportedComputer(name);
        if (computer && isWatching(computer, ScreenWatcher::Overview) &&
            !isWatching(computer, ScreenWatcher::Viewer))
            SendCommand(computer, Command::LVNEXT, {});
    });
    connect(m_server, &AgentServer::frameReceived, this,
            [this](const QString &name, const QByteArray &jpeg) {
                if (TComputer *computer = reportedComputer(name))
                    emit frameReceived(computer, jpeg);
            });
    connect(m_liveScreens, &LiveScreens::livePointerChanged, this,
            [this](const QString &name, QPoint position, bool moved, const QImage &shape,
                   QPoint hotspot) {
                TComputer *computer = reportedComputer(name);
                if (computer && isWatching(computer, ScreenWatcher::Viewer))
                    emit pointerChanged(computer, position, moved, shape, hotspot);
            });
    // Frames and live screens alike: only while the watcher still wants them (a picture
    // decoded before the viewer let go is not drawn).
    const auto toViewer = [this](const QString &name, const QImage &image) {
        TComputer *computer = reportedComputer(name);
        if (computer && isWatching(computer, ScreenWatcher::Viewer))
            emit frameDecoded(computer, image);
    };
    const auto toOverview = [this](const QString &name, const QImage &image) {
        TComputer *computer = reportedComputer(name);
        if (computer && isWatching(computer, ScreenWatcher::Overview))
            emit thumbnailDecoded(computer, image);
    };
    connect(m_server, &AgentServer::frameDecoded, this, toViewer);
    connect(m_liveScreens, &LiveScreens::frameDecoded, this, toViewer);
    connect(m_server, &AgentServer::thumbnailDecoded, this, toOverview);
    connect(m_liveScreens, &LiveScreens::thumbnailDecoded, this, toOverview);
}

ConsoleCore::~ConsoleCore()
{
    close();
}

bool ConsoleCore::start()
{
    m_list.load();
    m_started = true;
    m_keepAlive.start();
    // The network thread holds one connection per student computer and waits on epoll
    // rather than polling every socket at every wake-up. (Given only to a thread that
    // runs: one that never starts would not free it.)
    // Keep-alives from a full room arrive as a steady trickle; they are read in rounds
    // rather than one wake-up each. Commands from the window go out at once.
    m_network.setEventDispatcher(CreateScalableEventDispatcher(kSocketRoundSpacing).release());
    m_drawing.start();
    m_network.start();
    if (!m_options.linkProblem.isEmpty()) {
        m_listenError = m_options.linkProblem;
        return false;
    }
    bool listening = false;
    QString error;
    const quint16 port = m_options.port;
    // The addresses the list remembers: a computer reconnecting from its own takes its name
    // back from a stranger that took it first.
    QHash<QString, QString> macs;
    QSet<QString> known;
    for (int i = 0; i < count(); ++i) {
        known.insert(at(i)->Name);
        if (!at(i)->MacAddress.isEmpty())
            macs.insert(at(i)->Name, at(i)->MacAddress);
    }
    QMetaObject::invokeMethod(
        m_server,
        [this, port, &listening, &error, &macs, &known] {
            m_server->setRememberedMacs(std::move(macs));
            m_server->setKnownComputers(std::move(known));
            listening = m_server->listen(port, &error, m_options.listenAddress);
            if (listening)
                m_discovery->start(port);
        },
        Qt::BlockingQueuedConnection);
    if (!listening)
        m_listenError = error;
    return listening;
}

void ConsoleCore::close()
{
    if (m_closing)
        return;
    m_closing = true;
    m_keepAlive.stop();
    m_outbox.clear();
    // The teacher's screen stops being looked at first: it hands its pictures to the network
    // thread's server, which goes next.
    if (OwnScreenSource *own = std::exchange(m_ownScreen, nullptr)) {
        if (m_showThread.isRunning()) {
            QMetaObject::invokeMethod(
                own, [own] { delete own; }, Qt::BlockingQueuedConnection);
            m_showThread.quit();
            m_showThread.wait();
        } else {
            delete own;
        }
    }
    AgentServer *server = std::exchange(m_server, nullptr);
    DiscoveryResponder *discovery = std::exchange(m_discovery, nullptr);
    const auto shutDown = [server, discovery] {
        server->closeAll();
        delete server;
        delete discovery;
    };
    if (m_network.isRunning()) {
        QMetaObject::invokeMethod(server, shutDown, Qt::BlockingQueuedConnection);
        m_network.quit();
        m_network.wait();
    } else {
        shutDown();
    }
    // Then the live screens, once nothing hands them updates any more.
    LiveScreens *live = std::exchange(m_liveScreens, nullptr);
    if (m_drawing.isRunning()) {
        QMetaObject::invokeMethod(
            live, [live] { delete live; }, Qt::BlockingQueuedConnection);
        m_drawing.quit();
        m_drawing.wait();
    } else {
        delete live;
    }
    // No computer is online any more; the list keeps what it knew.
    for (int i = 0; i < count(); ++i) {
        at(i)->Online = false;
        at(i)->forgetConnection();
    }
    if (m_started)
        SaveComputers();
}

TComputer *ConsoleCore::reportedComputer(const QString &name) const
{
    return m_closing ? nullptr : find(name);
}

int ConsoleCore::connectionCount() const
{
    return m_server ? m_server->connectionCount() : 0;
}

bool ConsoleCore::SendCommand(TComputer *computer, QStringView command, QStringView argument)
{
    if (!computer || !computer->online() || m_closing)
        return false;
    m_outbox.append({computer->Name, command.toString(), argument.toString()});
    // Everything sent while handling one event goes to the network thread in one piece.
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, &ConsoleCore::flushOutbox, Qt::QueuedConnection);
    }
    return true;
}

void ConsoleCore::flushOutbox()
{
    m_flushPosted = false;
    if (m_outbox.isEmpty() || !m_server)
        return;
    QMetaObject::invokeMethod(
        m_server, [server = m_server, lines = std::exchange(m_outbox, {})] { server->send(lines); },
        Qt::QueuedConnection);
}

bool ConsoleCore::StartScreen(TComputer *computer, ScreenWatcher watcher)
{
    // (A Wayland session has no screen its agent could show.)
    if (!computer || !computer->online() || computer->WaylandSession || m_closing)
        return false;
    ScreenWatch &watch = m_screens[computer->Name];
    watch.watchers |= quint8(watcher);
    updateDecoding(computer->Name);
    // A live stream starts again with the whole screen, for the watcher that just came.
    if (m_live.contains(computer->Name)) {
        startLive(computer);
        return true;
    }
    watch.answersDue.append(watcher);
    return SendCommand(computer, Command::SCSTART, {});
}

void ConsoleCore::StopScreen(TComputer *computer, ScreenWatcher watcher)
{
    if (!computer || m_closing)
        return;
    const auto it = m_screens.find(computer->Name);
    if (it != m_screens.end()) {
        it->watchers &= quint8(~quint8(watcher));
        it->answersDue.removeAll(watcher);
        if (it->watchers == 0 && it->answersDue.isEmpty())
            m_screens.erase(it);
    }
    updateDecoding(computer->Name);
    const bool watched =
        m_screens.contains(computer->Name) && m_screens.value(computer->Name).watchers != 0;
    if (!watched)
        SendCommand(computer, m_live.contains(computer->Name) ? Command::LVSTOP : Command::SCSTOP,
                    {});
    else if (watcher != ScreenWatcher::Overview && m_live.contains(computer->Name))
        startLive(computer); // as the others watching now want it (the overview: small pictures)
}

bool ConsoleCore::isWatching(const TComputer *computer, ScreenWatcher watcher) const
{
    if (!computer)
        return false;
    const auto it = m_screens.constFind(computer->Name);
    return it != m_screens.cend() && (it->watchers & quint8(watcher)) != 0;
}

void ConsoleCore::setThumbnailSize(QSize size)
{
    if (size == m_thumbnailSize)
        return;
    m_thumbnailSize = size;
    // Live computers the overview alone watches take small pictures of the new size.
    for (auto it = m_screens.cbegin(); it != m_screens.cend(); ++it)
        if (it->watchers == quint8(ScreenWatcher::Overview) && m_live.contains(it.key()))
            if (TComputer *computer = find(it.key()))
                startLive(computer);
    if (m_server)
        QMetaObject::invokeMethod(
            m_server, [server = m_server, size] { server->setThumbnailSize(size); },
            Qt::QueuedConnection);
}

void ConsoleCore::updateDecoding(const QString &name)
{
    if (!m_server)
        return;
    const quint8 watchers = m_screens.value(name).watchers;
    const FrameDecoding decoding{(watchers & quint8(ScreenWatcher::Viewer)) != 0,
                                 (watchers & quint8(ScreenWatcher::Overview)) != 0};
    QMetaObject::invokeMethod(
        m_server, [server = m_server, name, decoding] { server->setDecoding(name, decoding); },
        Qt::QueuedConnection);
    updateSocketRounds();
}

void ConsoleCore::updateSocketRounds()
{
    // While the viewer watches a screen its stream is pulled update by update: the network
    // thread answers at once rather than in the rounds that spare it with many idle agents.
    // So does a show to the class.
    const bool viewing =
        !m_showTo.isEmpty() ||
        std::any_of(m_screens.cbegin(), m_screens.cend(), [](const ScreenWatch &w) {
            return (w.watchers & quint8(ScreenWatcher::Viewer)) != 0;
        });
    if (!m_server || viewing == m_socketsAtOnce)
        return;
    m_socketsAtOnce = viewing;
    QMetaObject::invokeMethod(
        m_server,
        [viewing] {
            SetSocketRoundSpacing(QThread::currentThread()->eventDispatcher(),
                                  viewing ? std::chrono::milliseconds(0) : kSocketRoundSpacing);
        },
        Qt::QueuedConnection);
}

void ConsoleCore::onScreenAnnounced(const QString &name, int width, int height)
{
    TComputer *computer = reportedComputer(name);
    if (!computer)
        return;
    emit screenAnnounced(computer, width, height);
    // Answers come in the order they were asked. One the viewer asked for sets it up; so does
    // one nobody here asked for (the agent's own), as it always has.
    bool forViewer = true;
    const auto it = m_screens.find(name);
    if (it != m_screens.end() && !it->answersDue.isEmpty())
        forViewer = it->answersDue.takeFirst() == ScreenWatcher::Viewer;
    if (forViewer)
        emit viewerSetUp(computer, width, height);
}

void ConsoleCore::ShowToClass(const QList<TComputer *> &computers, TComputer *source, ShowMode mode)
{
    if (m_closing || !m_server)
        return;
    const QString sourceName = source ? source->Name : QString();
    const bool fresh = m_showTo.isEmpty() || sourceName != m_showSource || mode != m_showMode;
    QStringList names;
    for (const TComputer *computer : computers)
        if (computer != source)
            names << computer->Name;
    // A new screen, or a new way to show it: everyone watching gets it afresh.
    if (fresh)
        for (const QString &name : std::as_const(m_showTo))
            if (name != sourceName && !names.contains(name))
                names << name;
    if (!m_showTo.isEmpty() && sourceName != m_showSource) {
        m_showTo.remove(sourceName);
        // The screen shown before is let go.
        if (TComputer *before = find(m_showSource))
            StopScreen(before, ScreenWatcher::Show);
        else if (m_showSource.isEmpty() && m_ownScreen)
            QMetaObject::invokeMethod(m_ownScreen, &OwnScreenSource::stop, Qt::QueuedConnection);
    }
    m_showSource = sourceName;
    m_showMode = mode;
    for (const QString &name : std::as_const(names))
        m_showTo.insert(name);
    const QString argument =
        (mode == ShowMode::FullScreen ? u"full;"_s : u"window;"_s) + sourceName;
    flushOutbox(); // after the lines asked for before
    QMetaObject::invokeMethod(
        m_server,
        [server = m_server, names, argument, fresh, sourceName] {
            server->startShow(names, argument, fresh, sourceName);
        },
        Qt::QueuedConnection);
    // A student's screen comes as its live stream; the network thread passes it on as it came.
    if (fresh && source)
        StartScreen(source, ScreenWatcher::Show);
    if (fresh && sourceName.isEmpty() && !m_ownScreen) {
        const QString display = m_options.showDisplay.isEmpty() ? qEnvironmentVariable("DISPLAY")
                                                                : m_options.showDisplay;
        m_ownScreen = new OwnScreenSource(display, [server = m_server](const QByteArray &body) {
            QMetaObject::invokeMethod(
                server, [server, body] { server->publishShow(body); }, Qt::QueuedConnection);
        });
        m_showThread.setObjectName(u"console show"_s);
        m_ownScreen->moveToThread(&m_showThread);
        m_showThread.start();
    }
    // (The pace reaches the source before it starts.)
    updateShowRate();
    if (fresh && sourceName.isEmpty())
        QMetaObject::invokeMethod(m_ownScreen, &OwnScreenSource::start, Qt::QueuedConnection);
    updateSocketRounds();
    RefreshList();
}

void ConsoleCore::StopShowing(const QList<TComputer *> &computers)
{
    if (m_closing || !m_server)
        return;
    QStringList names;
    for (const TComputer *computer : computers)
        if (m_showTo.remove(computer->Name))
            names << computer->Name;
    if (names.isEmpty())
        return;
    flushOutbox();
    QMetaObject::invokeMethod(
        m_server, [server = m_server, names] { server->stopShow(names); }, Qt::QueuedConnection);
    if (m_showTo.isEmpty()) {
        if (TComputer *source = find(m_showSource))
            StopScreen(source, ScreenWatcher::Show);
        m_showSource.clear();
        if (m_ownScreen)
            QMetaObject::invokeMethod(m_ownScreen, &OwnScreenSource::stop, Qt::QueuedConnection);
    }
    updateShowRate();
    updateSocketRounds();
    RefreshList();
}

void ConsoleCore::updateShowRate()
{
    for (int i = 0; i < count(); ++i) {
        TComputer *computer = at(i);
        computer->Watching = m_showTo.contains(computer->Name) && canShow(computer);
        computer->WatchedScreen = m_showSource;
    }
    // The screen is taken at one student's pace whatever the number of students (its cost
    // stays the same); the room's share of the network is kept by the network thread, where
    // students beyond it wait their turn and skip what they missed.
    if (m_server)
        QMetaObject::invokeMethod(
            m_server,
            [server = m_server] {
                server->setShowRates(kShowStudentBytesPerSecond, kShowRoomBytesPerSecond);
            },
            Qt::QueuedConnection);
    if (m_ownScreen)
        QMetaObject::invokeMethod(
            m_ownScreen,
            [own = m_ownScreen] { own->setMaxBytesPerSecond(kShowStudentBytesPerSecond); },
            Qt::QueuedConnection);
}

void ConsoleCore::startLive(TComputer *computer)
{
    if (!computer->online())
        return;
    m_pullsDue.remove(computer->Name);
    if (isWatching(computer, ScreenWatcher::Viewer) || isWatching(computer, ScreenWatcher::Show) ||
        m_thumbnailSize.isEmpty())
        SendCommand(computer, Command::LVSTART, {});
    else
        SendCommand(computer, Command::LVSTART,
                    u"thumb;%1;%2"_s.arg(m_thumbnailSize.width()).arg(m_thumbnailSize.height()));
}

void ConsoleCore::onLiveUpdateApplied(const QString &name, QSize screen, bool sized)
{
    TComputer *computer = reportedComputer(name);
    if (!computer)
        return;
    if (sized) {
        emit screenAnnounced(computer, screen.width(), screen.height());
        if (isWatching(computer, ScreenWatcher::Viewer))
            emit viewerSetUp(computer, screen.width(), screen.height());
    }
    // The viewer has its picture (frameDecoded came first): the next one, please.
    if (isWatching(computer, ScreenWatcher::Viewer)) {
        SendCommand(computer, Command::LVNEXT, {});
    } else if (isWatching(computer, ScreenWatcher::Overview) && !m_pullsDue.contains(name)) {
        m_pullsDue.insert(name);
        QTimer::singleShot(kOverviewPullMs, this, [this, name] {
            if (!m_pullsDue.remove(name))
                return;
            TComputer *again = reportedComputer(name);
            if (again && isWatching(again, ScreenWatcher::Overview))
                SendCommand(again, Command::LVNEXT, {});
        });
    }
}

void ConsoleCore::RegisterComputer(const QString &name, const QString &mac)
{
    if (m_closing)
        return;
    TComputer *computer = m_list.findOrInsert(name);
    computer->Online = true;
    // A new connection has just spoken, and its lock screen holds the input until it says
    // otherwise.
    computer->forgetConnection();
    if (!mac.isEmpty()) {
        computer->MacAddress = mac;
        QMetaObject::invokeMethod(
            m_server, [server = m_server, name, mac] { server->rememberMac(name, mac); },
            Qt::QueuedConnection);
    }
    SendCommand(computer, computer->Unlocked ? Command::LOGIN : Command::LOGOUT, {});
    SendCommand(computer, computer->InternetDisabled ? Command::FWSTART : Command::FWSTOP, {});
    if (!computer->SafeWebURL.isEmpty())
        SendCommand(computer, Command::SAFEWEB, computer->SafeWebURL);
    RefreshList();
    requestSave();
}

void ConsoleCore::onComputerDisconnected(const QString &name)
{
    if (m_closing)
        return;
    if (TComputer *computer = find(name)) {
        computer->Online = false;
        computer->forgetConnection();
    }
    // Sharing ends with the connection; the network thread forgets its decoding too.
    m_screens.remove(name);
    m_live.remove(name);
    if (m_showCapable.remove(name))
        updateShowRate();
    m_pullsDue.remove(name);
    updateSocketRounds();
    requestSave();
    RefreshList();
}

void ConsoleCore::checkResponding()
{
    if (!m_server || m_closing)
        return;
    // Lines are stamped where they arrive; only the computers whose state changed come back.
    QMetaObject::invokeMethod(
        m_server,
        [server = m_server, limit = qint64(silenceLimitMs())] { server->checkSilence(limit); },
        Qt::QueuedConnection);
}

void ConsoleCore::onRespondingChanged(const QString &name, bool responding)
{
    TComputer *computer = reportedComputer(name);
    if (!computer || !computer->online() || computer->NotResponding == !responding)
        return;
    computer->NotResponding = !responding;
    m_list.refresh(computer);
}

void ConsoleCore::onGrabChanged(const QString &name, bool held)
{
    TComputer *computer = reportedComputer(name);
    if (!computer || !computer->online() || computer->GrabLost == !held)
        return;
    computer->GrabLost = !held;
    m_list.refresh(computer);
}

void ConsoleCore::onLockForcedChanged(const QString &name, int times)
{
    TComputer *computer = reportedComputer(name);
    if (!computer || !computer->online() || computer->LockForced == times)
        return;
    computer->LockForced = times;
    m_list.refresh(computer);
}

void ConsoleCore::RemoveComputer(TComputer *computer)
{
    if (indexOf(computer) < 0)
        return;
    // Lines already sent go out first; then its connection ends and no connection that
    // once named it speaks for it any more.
    flushOutbox();
    if (m_server)
        QMetaObject::invokeMethod(
            m_server, [server = m_server, name = computer->Name] { server->dropComputer(name); },
            Qt::QueuedConnection);
    m_screens.remove(computer->Name);
    m_list.remove(computer);
    requestSave();
    RefreshList();
}

void ConsoleCore::SetUnlocked(TComputer *computer, bool unlocked)
{
    computer->Unlocked = unlocked;
    SendCommand(computer, unlocked ? Command::LOGIN : Command::LOGOUT, {});
    requestSave();
    RefreshList();
}

void ConsoleCore::SetInternetDisabled(TComputer *computer, bool disabled)
{
    computer->InternetDisabled = disabled;
    SendCommand(computer, disabled ? Command::FWSTART : Command::FWSTOP, {});
    requestSave();
    RefreshList();
}

void ConsoleCore::StartSafeWeb(TComputer *computer, const QString &address)
{
    computer->Unlocked = false;
    computer->InternetDisabled = false;
    computer->SafeWebURL = address;
    SendCommand(computer, Command::LOGOUT, {});
    SendCommand(computer, Command::FWSTOP, {});
    SendCommand(computer, Command::SAFEWEB, address);
    requestSave();
    RefreshList();
}

void ConsoleCore::Reboot(TComputer *computer)
{
    SendCommand(computer, Command::REBOOT, {});
}

void ConsoleCore::ShutDown(TComputer *computer)
{
    SendCommand(computer, Command::SHUTDOWN, {});
}

void ConsoleCore::Sleep(TComputer *computer)
{
    SendCommand(computer, Command::SUSPEND, {});
}

bool ConsoleCore::SendWakeUp(TComputer *computer)
{
    const std::optional<QByteArray> address = ParseMacAddress(computer->MacAddress);
    if (!address)
        return false;
    const QByteArray packet = BuildMagicPacket(*address);
    // Sent from an ephemeral port: binding the wake-up port itself would need root.
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        return false;
    bool sent = true;
    for (int i = 0; i < 3; ++i)
        sent = socket.writeDatagram(packet, m_options.broadcast, m_options.wakeUpPort) ==
                   packet.size() &&
               sent;
    return sent;
}

} // namespace corvela
