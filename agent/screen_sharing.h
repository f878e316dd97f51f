#pragma once
// Screen sharing: on the teacher's SCSTART the agent announces the size of its primary
// monitor, sends a picture of it at once and then one every 2 seconds (the interval the
// constructor is given), each an `SCDATA n` line
// followed by the n bytes of a JPEG picture, until SCSTOP or the end of the connection.
//
// The monitor's size is read anew for every frame, so a resolution change shows in the next
// picture (whose JPEG header carries the size); SCSTART is not sent again for it. One encoder
// and one capture buffer serve every frame of the program's run.
//
// Writes never wait: a frame goes into the connection's buffer, and a tick that finds bytes
// still waiting there (the network is slower than the frames) is skipped instead of queueing
// another frame behind them. Capture and encoding errors go to the log; the next tick tries
// again.

#include "images/jpeg_codec.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace corvela {

class ScreenCapture;
class TeacherLink;

class ScreenSharing : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 2000;
    static constexpr int kQuality = 90;

    // Frames go to link, one every intervalMs; errors of capturing and encoding to logError.
    ScreenSharing(TeacherLink &link, std::unique_ptr<ScreenCapture> capture,
                  std::function<void(const QString &)> logError, int intervalMs = kIntervalMs,
                  QObject *parent = nullptr);
    ~ScreenSharing() override;

    // Answers "SCSTART width;height", starts the rhythm (a running one keeps its beat) and
    // sends a frame at once.
    void StartScreenSharing();
    // No more frames until the next StartScreenSharing().
    void StopScreenSharing();
    // One frame now, unless the previous one is still waiting to leave.
    void SendScreenFrame();

private:
    void reportError(const QString &text);

    TeacherLink &m_link;
    std::unique_ptr<ScreenCapture> m_capture;
    std::function<void(const QString &)> m_logError;
    JpegEncoder m_encoder;
    QTimer m_timer;
    QString m_lastError; // logged once while the same error repeats every tick
};

} // namespace corvela
