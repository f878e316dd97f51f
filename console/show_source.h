#pragma once
// The teacher's own screen, shown to the class: a live stream of the console's X screen
// (screens/live_streaming.h) on a thread of its own. Each update goes to publish() as soon as it
// is made (the network thread keeps it and writes it to the students), and the next is pulled
// at once: the stream's byte rate alone sets the pace, which the console sets after the number
// of students watching.
//
// Create it on any thread, move it to its own, and call everything there (queued): the X
// connections are made by start(), on that thread.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace corvela {

class LiveStreaming;

class OwnScreenSource : public QObject
{
    Q_OBJECT
public:
    // display: the X display to show (empty: the program's own).
    OwnScreenSource(QString display, std::function<void(const QByteArray &)> publish,
                    QObject *parent = nullptr);
    ~OwnScreenSource() override;

    // Streams from the whole screen on; again from the whole screen when already on.
    void start();
    void stop();
    void setMaxBytesPerSecond(qint64 bytes);

private:
    class Sink;
    QString m_display;
    std::function<void(const QByteArray &)> m_publish;
    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<LiveStreaming> m_stream;
    qint64 m_maxBytesPerSecond = 0;
};

} // namespace corvela
