/*
 * Feeds a LiveStreaming into a private Sink that hands each LVDATA body to the publish callback
 * and then queues next(), so one update is pulled for each one published. start() builds the
 * stream on first use and applies any stored rate; stop() destroys the stream and the sink.
 */
#include "console/show_source.h"

#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "platform/desktop/screen_pointer.h"
#include "screens/live_streaming.h"
#include "wire/protocol.h"

#include <QTextStream>

namespace corvela {

// Each update is published, and the next one asked for at once.
class OwnScreenSource::Sink : public LiveSink
{
public:
    explicit Sink(OwnScreenSource &source) : m_source(source) {}
    // Always open with no backlog, so the stream never waits on this sink.
    bool isOpen() const override { return true; }
    qint64 backlog() override { return 0; }
    void send(QStringView command, const QByteArray &body) override
    {
        if (command != Command::LVDATA)
            return;
        m_source.m_publish(body);
        // Queued rather than called directly: send() runs inside the stream's own work, so next()
        // waits until that returns; the check covers a stop() in between.
        QMetaObject::invokeMethod(
            &m_source,
            [source = &m_source] {
                if (source->m_stream)
                    source->m_stream->next();
            },
            Qt::QueuedConnection);
    }

private:
    OwnScreenSource &m_source;
};

OwnScreenSource::OwnScreenSource(QString display, std::function<void(const QByteArray &)> publish,
                                 QObject *parent)
    : QObject(parent), m_display(std::move(display)), m_publish(std::move(publish))
{}

OwnScreenSource::~OwnScreenSource() = default;

void OwnScreenSource::start()
{
    if (!m_stream) {
        // The sink comes first because the stream keeps a reference to it.
        m_sink = std::make_unique<Sink>(*this);
        m_stream = std::make_unique<LiveStreaming>(
            *m_sink, CreateScreenCapture(m_display), ScreenDamage::create(m_display),
            ScreenPointer::create(m_display), [](const QString &text) {
                QTextStream(stderr) << "Showing the screen: " << text << Qt::endl;
            });
        // A rate set before start() is applied here; 0 means none was set.
        if (m_maxBytesPerSecond > 0)
            m_stream->setMaxBytesPerSecond(m_maxBytesPerSecond);
    }
    m_stream->start();
}

void OwnScreenSource::stop()
{
    // The X connections go with it: nothing is looked at while nothing is shown.
    m_stream.reset();
    // The sink goes after the stream, which refers to it.
    m_sink.reset();
}

void OwnScreenSource::setMaxBytesPerSecond(qint64 bytes)
{
    m_maxBytesPerSecond = bytes;
    if (m_stream)
        m_stream->setMaxBytesPerSecond(bytes);
}

} // namespace corvela
