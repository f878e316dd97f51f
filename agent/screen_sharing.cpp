#include "agent/screen_sharing.h"

#include "agent/teacher_link.h"
#include "platform/desktop/screen_capture.h"
#include "wire/protocol.h"

using namespace Qt::StringLiterals;

namespace corvela {

ScreenSharing::ScreenSharing(TeacherLink &link, std::unique_ptr<ScreenCapture> capture,
                             std::function<void(const QString &)> logError, int intervalMs,
                             QObject *parent)
    : QObject(parent), m_link(link), m_capture(std::move(capture)), m_logError(std::move(logError))
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ScreenSharing::SendScreenFrame);
}

ScreenSharing::~ScreenSharing() = default;

void ScreenSharing::StartScreenSharing()
{
    const QRect monitor = m_capture->primaryMonitor();
    m_link.SendCommand(Command::SCSTART, u"%1;%2"_s.arg(monitor.width()).arg(monitor.height()));
    if (!m_timer.isActive())
        m_timer.start();
    SendScreenFrame();
}

void ScreenSharing::StopScreenSharing()
{
    m_timer.stop();
}

void ScreenSharing::SendScreenFrame()
{
    if (m_link.state() != TeacherLink::State::Connected)
        return;
    // Whatever is still waiting after a flush waits for the network: the previous frame has
    // not left yet, and another one would only queue behind it.
    m_link.flush();
    if (m_link.bytesToWrite() > 0)
        return;

    const QRect monitor = m_capture->primaryMonitor();
    const ScreenPixels pixels = monitor.isEmpty() ? ScreenPixels{} : m_capture->capture(monitor);
    if (pixels.isNull()) {
        reportError(u"Screen capture failed: %1"_s.arg(m_capture->errorText()));
        return;
    }
    const QByteArrayView jpeg =
        m_encoder.encode(pixels.data, pixels.width, pixels.height, pixels.stride, kQuality);
    if (jpeg.isEmpty()) {
        reportError(u"Screen frame not encoded: %1"_s.arg(m_encoder.errorText()));
        return;
    }
    m_lastError.clear();
    m_link.SendCommand(Command::SCDATA, QString::number(jpeg.size()));
    m_link.SendStream(jpeg);
    m_link.flush();
}

void ScreenSharing::reportError(const QString &text)
{
    if (text == m_lastError)
        return;
    m_lastError = text;
    if (m_logError)
        m_logError(text);
}

} // namespace corvela
