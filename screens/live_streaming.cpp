#include "screens/live_streaming.h"

#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "platform/desktop/screen_pointer.h"
#include "wire/protocol.h"

#include <algorithm>

#include <QImage>

#include <QStringList>
#include <cstdio>

namespace corvela {

LiveStreaming::LiveStreaming(LiveSink &sink, std::unique_ptr<ScreenCapture> capture,
                             std::unique_ptr<ScreenDamage> damage,
                             std::unique_ptr<ScreenPointer> pointer,
                             std::function<void(const QString &)> logError, int thumbnailIntervalMs,
                             QObject *parent)
    : QObject(parent), m_sink(sink), m_capture(std::move(capture)), m_damage(std::move(damage)),
      m_pointer(std::move(pointer)), m_logError(std::move(logError)),
      m_screen(*m_capture, m_damage.get(), m_pointer.get()),
      m_thumbnailIntervalMs(thumbnailIntervalMs)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &LiveStreaming::trySend);
    if (m_damage)
        connect(m_damage.get(), &ScreenDamage::damaged, this, [this] {
            m_reported = true;
            trySend();
        });
    if (m_pointer)
        connect(m_pointer.get(), &ScreenPointer::shapeChanged, this, [this] {
            m_reported = true;
            if (m_thumbnailBox.isEmpty())
                trySend();
        });
}

LiveStreaming::~LiveStreaming() = default;

void LiveStreaming::start(const QString &argument)
{
    m_on = true;
    m_thumbnailBox = QSize();
    const QStringList parts = argument.split(u';');
    if (parts.size() == 3 && parts[0] == u"thumb") {
        const int width = parts[1].toInt();
        const int height = parts[2].toInt();
        // A box the overview can use; anything else is the live updates.
        if (width >= 16 && height >= 16 && width <= 1024 && height <= 1024)
            m_thumbnailBox = QSize(width, height);
    }
    m_screen.reset();
    m_reported = true;
    m_thumbnailDue = true;
    m_lastThumbnail.clear();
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
    if (!m_sink.isOpen()) {
        stop();
        return;
    }
    if (m_sinceSent.isValid() && m_sinceSent.elapsed() < m_spacingMs) {
        waitFor(int(m_spacingMs - m_sinceSent.elapsed()));
        return;
    }
    if (m_sink.backlog() > 0) {
        waitFor(5);
        return;
    }
    QString error;
    if (!m_thumbnailBox.isEmpty()) {
        if (!sendThumbnail(&error)) {
            if (!error.isEmpty() && error != m_lastError && m_logError)
                m_logError(error);
            m_lastError = error;
        }
        return;
    }
    // Woken to look again (the pointer, a tile to sharpen): nothing reported, nothing to do?
    int sharpenInMs = -1;
    if (!m_screen.mayHaveNews(std::exchange(m_reported, false), &sharpenInMs)) {
        const int poll = !m_pointer || !m_pointer->isValid()          ? LiveScreen::kMovingMs
                         : m_screen.pointerStillMs() < kPointerRestMs ? kPointerPollMs
                                                                      : kRestingPointerPollMs;
        waitFor(sharpenInMs >= 0 ? std::min(sharpenInMs, poll) : poll);
        return;
    }
    // The spacing counts from the start of the work: a large update's wait includes it.
    QElapsedTimer started;
    started.start();
    const std::optional<QByteArray> update = m_screen.nextUpdate(&error);
    if (!update) {
        if (!error.isEmpty() && error != m_lastError && m_logError)
            m_logError(error);
        m_lastError = error;
        // Nothing changed: the damage report wakes us, and a soft tile's rest, or the polls.
        const bool damaged = m_damage && m_damage->isValid();
        const bool pointer = m_pointer && m_pointer->isValid();
        waitFor(pointer ? kPointerPollMs : damaged ? LiveScreen::kMovingMs : kPollMs);
        return;
    }
    m_lastError.clear();
    m_asked = false;
    m_wait.stop();
    m_sinceSent = started;
    m_spacingMs = std::max<qint64>(kMinIntervalMs, update->size() * 1000 / m_maxBytesPerSecond);
    m_sink.send(Command::LVDATA, *update);
}

bool LiveStreaming::sendThumbnail(QString *error)
{
    const bool damaged = m_damage && m_damage->isValid();
    if (damaged) {
        const std::optional<QRegion> changed = m_damage->take();
        m_thumbnailDue = m_thumbnailDue || !changed || !changed->isEmpty();
    }
    if (damaged && !m_thumbnailDue) {
        waitFor(kThumbnailIntervalMs); // the damage report wakes us before
        return false;
    }
    if (m_sinceSent.isValid() && m_sinceSent.elapsed() < m_thumbnailIntervalMs) {
        waitFor(int(m_thumbnailIntervalMs - m_sinceSent.elapsed()));
        return false;
    }
    const QRect monitor = m_capture->primaryMonitor();
    const ScreenPixels pixels = monitor.isEmpty() ? ScreenPixels{} : m_capture->capture(monitor);
    if (pixels.isNull()) {
        *error = m_capture->errorText();
        waitFor(m_thumbnailIntervalMs);
        return false;
    }
    const QImage screen(pixels.data, pixels.width, pixels.height, pixels.stride,
                        QImage::Format_RGB32);
    const QImage small =
        screen.scaled(m_thumbnailBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QByteArray jpeg = m_encoder.encode(small, kThumbnailQuality).toByteArray();
    if (jpeg.isEmpty()) {
        *error = m_encoder.errorText();
        waitFor(m_thumbnailIntervalMs);
        return false;
    }
    m_thumbnailDue = false;
    // Without damage reports, only a picture that differs from the last goes out.
    if (jpeg == m_lastThumbnail) {
        waitFor(damaged ? kThumbnailIntervalMs : m_thumbnailIntervalMs);
        return false;
    }
    m_lastThumbnail = jpeg;
    m_asked = false;
    m_wait.stop();
    m_sinceSent.start();
    m_spacingMs = kMinIntervalMs;
    m_sink.send(Command::LVTHUMB, jpeg);
    return true;
}

} // namespace corvela
