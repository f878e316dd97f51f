#pragma once
// A live screen stream, sent where its sink takes it: the agent's teacher link, or the class
// the console shows its screen to. After start() (the console's LVSTART), and after each
// next() (LVNEXT), one update ("LVDATA n" and its body, see screens/live_screen.h) goes to the
// sink as soon as the screen has changed: the receiver pulls, so a slow link or a busy console
// lowers the rate instead of filling buffers. The first update carries the whole screen. At
// most one update per kMinIntervalMs, and no more bytes than maxBytesPerSecond(): after a large
// update the next waits as long as its bytes take at that rate (a screen that changes
// everywhere goes at a lower rate rather than taking the whole network). None after stop(), or
// once the sink is closed.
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

#include "screens/live_screen.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QStringView>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace corvela {

class ScreenCapture;
class ScreenDamage;
class ScreenPointer;

// Where a live stream's updates go.
class LiveSink
{
public:
    virtual ~LiveSink() = default;
    // Whether anything can go now; false ends the stream (the link is gone).
    virtual bool isOpen() const = 0;
    // Bytes handed over and not gone yet, after handing on what can go now: the next update
    // waits while there are any.
    virtual qint64 backlog() = 0;
    // One update: LVDATA and its body, or LVTHUMB and a small picture.
    virtual void send(QStringView command, const QByteArray &body) = 0;
};

class LiveStreaming : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 25;
    static constexpr qint64 kMaxBytesPerSecond = 3'000'000; // 24 Mbit/s, unless set
    static constexpr int kPollMs = 40;
    static constexpr int kPointerPollMs = 40;
    static constexpr int kRestingPointerPollMs = 200;
    static constexpr int kPointerRestMs = 2000;
    static constexpr int kThumbnailIntervalMs = 1000;
    static constexpr int kThumbnailQuality = 75;

    // damage may be nothing or invalid (then the screen is polled); pointer may be nothing
    // or invalid (then the updates carry no pointer).
    LiveStreaming(LiveSink &sink, std::unique_ptr<ScreenCapture> capture,
                  std::unique_ptr<ScreenDamage> damage, std::unique_ptr<ScreenPointer> pointer,
                  std::function<void(const QString &)> logError,
                  int thumbnailIntervalMs = kThumbnailIntervalMs, QObject *parent = nullptr);
    ~LiveStreaming() override;

    void start(const QString &argument = {}); // LVSTART
    void next();                              // LVNEXT
    void stop();                              // LVSTOP, or the session's end

    // Where the streamed monitor is on the screen (as of the last update; empty before).
    QRect monitor() const { return m_screen.monitor(); }
    // The bytes a second the updates may take at most (at least 1).
    void setMaxBytesPerSecond(qint64 bytes) { m_maxBytesPerSecond = std::max<qint64>(1, bytes); }
    qint64 maxBytesPerSecond() const { return m_maxBytesPerSecond; }

private:
    void trySend();
    // A small picture, when the screen changed since the last one; false when not now.
    bool sendThumbnail(QString *error);
    void waitFor(int ms);

    LiveSink &m_sink;
    std::unique_ptr<ScreenCapture> m_capture;
    std::unique_ptr<ScreenDamage> m_damage;
    std::unique_ptr<ScreenPointer> m_pointer;
    std::function<void(const QString &)> m_logError;
    LiveScreen m_screen;
    JpegEncoder m_encoder; // the small pictures
    QTimer m_wait;
    QElapsedTimer m_sinceSent;
    qint64 m_spacingMs = 0; // how long after the last update the next may go
    qint64 m_maxBytesPerSecond = kMaxBytesPerSecond;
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
