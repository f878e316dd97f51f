#pragma once
// The live screen stream on the teacher link. After the console's LVSTART, and after each of
// its LVNEXT, the agent sends one update ("LVDATA n" and its body, see agent/live_screen.h) as
// soon as the screen has changed: the console pulls, so a slow link or a busy console lowers
// the rate instead of filling buffers. LVSTART's update carries the whole screen. At most one
// update per kMinIntervalMs, and no more bytes than kMaxBytesPerSecond: after a large update
// the next waits as long as its bytes take at that rate (a screen that changes everywhere
// goes at a lower rate rather than taking the whole network). None after LVSTOP or the end of
// the session.
//
// "LVSTART thumb;W;H" asks for small pictures instead (the room overview): each request is
// answered by "LVTHUMB n" and a JPEG of the screen fitting W x H, once the screen changed
// since the last one and at most one per thumbnail interval.
//
// Writes never wait: while bytes of the last update are still leaving, the next one waits.
// Without the X server's damage reports the screen is looked at every kPollMs. The pointer's
// position, which the server does not report, is asked for every kPointerPollMs while an
// update is asked for, or every kRestingPointerPollMs once it has stood still for
// kPointerRestMs (a still desktop costs next to nothing; the first move shows a little later).

#include "agent/live_screen.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>

namespace corvela {

class ScreenCapture;
class ScreenDamage;
class ScreenPointer;
class TeacherLink;

class LiveStreaming : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 25;
    static constexpr qint64 kMaxBytesPerSecond = 3'000'000; // 24 Mbit/s
    static constexpr int kPollMs = 40;
    static constexpr int kPointerPollMs = 40;
    static constexpr int kRestingPointerPollMs = 200;
    static constexpr int kPointerRestMs = 2000;
    static constexpr int kThumbnailIntervalMs = 1000;
    static constexpr int kThumbnailQuality = 75;

    // damage may be nothing or invalid (then the screen is polled); pointer may be nothing
    // or invalid (then the updates carry no pointer).
    LiveStreaming(TeacherLink &link, std::unique_ptr<ScreenCapture> capture,
                  std::unique_ptr<ScreenDamage> damage, std::unique_ptr<ScreenPointer> pointer,
                  std::function<void(const QString &)> logError,
                  int thumbnailIntervalMs = kThumbnailIntervalMs, QObject *parent = nullptr);
    ~LiveStreaming() override;

    void start(const QString &argument = {}); // LVSTART
    void next();                              // LVNEXT
    void stop();                              // LVSTOP, or the session's end

    // Where the streamed monitor is on the screen (as of the last update; empty before).
    QRect monitor() const { return m_screen.monitor(); }

private:
    void trySend();
    // A small picture, when the screen changed since the last one; false when not now.
    bool sendThumbnail(QString *error);
    void waitFor(int ms);

    TeacherLink &m_link;
    std::unique_ptr<ScreenCapture> m_capture;
    std::unique_ptr<ScreenDamage> m_damage;
    std::unique_ptr<ScreenPointer> m_pointer;
    std::function<void(const QString &)> m_logError;
    LiveScreen m_screen;
    JpegEncoder m_encoder; // the small pictures
    QTimer m_wait;
    QElapsedTimer m_sinceSent;
    qint64 m_spacingMs = 0; // how long after the last update the next may go
    bool m_on = false;
    bool m_asked = false;
    bool m_reported = false; // the X server reported a change since the last look
    QSize m_thumbnailBox;    // small pictures of this size at most; empty: the live updates
    int m_thumbnailIntervalMs;
    bool m_thumbnailDue = true; // the screen changed since the last small picture
    QByteArray m_lastThumbnail;
    QString m_lastError;
};

} // namespace corvela
