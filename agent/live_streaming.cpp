#include "agent/live_streaming.h"

#include "agent/teacher_link.h"
#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "wire/protocol.h"

namespace corvela {

LiveStreaming::LiveStreaming(TeacherLink &link, std::unique_ptr<ScreenCapture> capture,
                             std::unique_ptr<ScreenDamage> damage,
                             std::function<void(const QString &)> logError, QObject *parent)
    : QObject(parent), m_link(link), m_capture(std::move(capture)), m_damage(std::move(damage)),
      m_logError(std::move(logError)), m_screen(*m_capture, m_damage.get())
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &LiveStreaming::trySend);
    if (m_damage)
        connect(m_damage.get(), &ScreenDamage::damaged, this, &LiveStreaming::trySend);
}

LiveStreaming::~LiveStreaming() = default;

void LiveStreaming::start()
{
    m_on = true;
    m_screen.reset();
    next();
}

void LiveStreaming::next()
{
    if (!m_on)
        return;
    m_asked = true;
    trySend();
}

void LiveStreaming::stop()
{
    m_on = false;
    m_asked = false;
    m_wait.stop();
}

void LiveStreaming::waitFor(int ms)
{
    if (!m_wait.isActive() || m_wait.remainingTime() > ms)
        m_wait.start(ms);
}

void LiveStreaming::trySend()
{
    if (!m_on || !m_asked)
        return;
    if (m_link.state() != TeacherLink::State::Connected) {
        stop();
        return;
    }
    if (m_sinceSent.isValid() && m_sinceSent.elapsed() < kMinIntervalMs) {
        waitFor(int(kMinIntervalMs - m_sinceSent.elapsed()));
        return;
    }
    m_link.flush();
    if (m_link.bytesToWrite() > 0) {
        waitFor(5);
        return;
    }
    QString error;
    const std::optional<QByteArray> update = m_screen.nextUpdate(&error);
    if (!update) {
        if (!error.isEmpty() && error != m_lastError && m_logError)
            m_logError(error);
        m_lastError = error;
        // Nothing changed: the damage report wakes us, and a soft tile's rest, or the poll.
        const bool damaged = m_damage && m_damage->isValid();
        waitFor(damaged ? LiveScreen::kMovingMs : kPollMs);
        return;
    }
    m_lastError.clear();
    m_asked = false;
    m_wait.stop();
    m_sinceSent.start();
    m_link.SendCommand(Command::LVDATA, QString::number(update->size()));
    m_link.SendStream(*update);
    m_link.flush();
}

} // namespace corvela
