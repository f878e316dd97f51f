#pragma once
// The live screens as the console holds them: each live computer's screen drawn from its
// updates, and the small pictures of the overview, decoded on a thread of their own. The
// network thread, which writes every command, only reads and checks the updates and hands
// them on here: a lock never waits behind a picture. Every call comes queued from the network
// thread, in the order of the computer's lines; the signals go to the console core.

#include "images/jpeg_codec.h"
#include "screens/live_canvas.h"
#include "wire/live_update.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

namespace corvela {

// How the console wants a computer's pictures.
struct FrameDecoding
{
    bool full = false;      // decoded at full size (the viewer)
    bool thumbnail = false; // decoded at thumbnail scale (the overview)
};

class LiveScreens : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A computer that the viewer and the overview both watch gets a thumbnail this often.
    static constexpr int kThumbnailSpacingMs = 1000;

    // An update as it came (read and checked, its tiles not yet decoded): drawn over the
    // computer's screen, then handed on as decoding asks (thumbnails fitting thumbnailBox).
    void apply(const QString &computer, const LiveUpdate &update, FrameDecoding decoding,
               QSize thumbnailBox);
    // A small picture (LVTHUMB), never larger than twice the box.
    void applyThumbnail(const QString &computer, const QByteArray &jpeg, FrameDecoding decoding,
                        QSize thumbnailBox);
    // The computer's screen is gone (its connection ended, or the whole screen was asked for).
    void forget(const QString &computer)
    {
        m_screens.remove(computer);
        m_thumbnailAt.remove(computer);
    }
    void clear()
    {
        m_screens.clear();
        m_thumbnailAt.clear();
    }

signals:
    void frameDecoded(const QString &computer, const QImage &image);
    void thumbnailDecoded(const QString &computer, const QImage &image);
    // See AgentServer::livePointerChanged, liveUpdateApplied and liveThumbnailApplied.
    void livePointerChanged(const QString &computer, QPoint position, bool moved,
                            const QImage &shape, QPoint hotspot);
    void liveUpdateApplied(const QString &computer, QSize screen, bool sized);
    void liveThumbnailApplied(const QString &computer);
    // Tiles that cannot be drawn (over a screen of another size, or that do not decode): the
    // computer's whole screen is to be asked for again.
    void resyncNeeded(const QString &computer);
    // Done with an update or a small picture of the computer's, whatever came of it.
    void done(const QString &computer);

private:
    QHash<QString, LiveCanvas> m_screens; // each live computer's screen, as drawn so far
    QHash<QString, qint64> m_thumbnailAt; // ms on m_clock of each computer's last thumbnail
    QElapsedTimer m_clock;
    JpegDecoder m_decoder;
};

} // namespace corvela
