#pragma once
// The live screen stream on the teacher link. After the console's LVSTART, and after each of
// its LVNEXT, the agent sends one update ("LVDATA n" and its body, see agent/live_screen.h) as
// soon as the screen has changed: the console pulls, so a slow link or a busy console lowers
// the rate instead of filling buffers. LVSTART's update carries the whole screen. At most one
// update per kMinIntervalMs; none after LVSTOP or the end of the session.
//
// "LVSTART thumb;W;H" asks for small pictures instead (the room overview): each request is
// answered by "LVTHUMB n" and a JPEG of the screen fitting W x H, once the screen changed
// since the last one and at most one per thumbnail interval.
//
// Writes never wait: while bytes of the last update are still leaving, the next one waits.
// Without the X server's damage reports the screen is looked at every kPollMs.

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
class TeacherLink;

class LiveStreaming : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 33;
    static constexpr int kPollMs = 40;
    static constexpr int kThumbnailIntervalMs = 1000;
    static constexpr int kThumbnailQuality = 75;

    // damage may be nothing or invalid (then the screen is polled).
    LiveStreaming(TeacherLink &link, std::unique_ptr<ScreenCapture> capture,
                  std::unique_ptr<ScreenDamage> damage,
                  std::function<void(const QString &)> logError,
                  int thumbnailIntervalMs = kThumbnailIntervalMs, QObject *parent = nullptr);
    ~LiveStreaming() override;

    void start(const QString &argument = {}); // LVSTART
    void next();                              // LVNEXT
    void stop();                              // LVSTOP, or the session's end

private:
    void trySend();
    // A small picture, when the screen changed since the last one; false when not now.
    bool sendThumbnail(QString *error);
    void waitFor(int ms);

    TeacherLink &m_link;
    std::unique_ptr<ScreenCapture> m_capture;
    std::unique_ptr<ScreenDamage> m_damage;
    std::function<void(const QString &)> m_logError;
    LiveScreen m_screen;
    JpegEncoder m_encoder; // the small pictures
    QTimer m_wait;
    QElapsedTimer m_sinceSent;
    bool m_on = false;
    bool m_asked = false;
    QSize m_thumbnailBox; // small pictures of this size at most; empty: the live updates
    int m_thumbnailIntervalMs;
    bool m_thumbnailDue = true; // the screen changed since the last small picture
    QByteArray m_lastThumbnail;
    QString m_lastError;
};

} // namespace corvela
