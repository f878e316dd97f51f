#include "console/live_screens.h"

#include <QScopeGuard>

namespace corvela {

void LiveScreens::apply(const QString &computer, const LiveUpdate &update, FrameDecoding decoding,
                        QSize thumbnailBox)
{
    const auto finally = qScopeGuard([&] { emit done(computer); });
    LiveCanvas &canvas = m_screens[computer];
    const bool sized = canvas.picture().size() != update.screen;
    // Tiles that cannot be drawn (over a screen of another size, or none yet): the whole
    // screen, please.
    if (canvas.apply(update, m_decoder) != LiveCanvas::Result::Drawn) {
        m_screens.remove(computer);
        emit resyncNeeded(computer);
        return;
    }
    const QImage &screen = canvas.picture();
    // An update of the pointer alone changes no picture.
    const bool drawn = !update.tiles.isEmpty();
    if (decoding.full && drawn)
        emit frameDecoded(computer, screen);
    if (decoding.full && (update.pointer || update.shape)) {
        const QImage shape = update.shape ? LiveCanvas::pointerImage(*update.shape) : QImage();
        emit livePointerChanged(computer, update.pointer.value_or(QPoint()),
                                update.pointer.has_value(), shape,
                                update.shape ? update.shape->hotspot : QPoint());
    }
    // The overview's picture of a computer the viewer watches too: once in a while, not with
    // every update of the viewer's stream.
    if (decoding.thumbnail && drawn && !thumbnailBox.isEmpty()) {
        if (!m_clock.isValid())
            m_clock.start();
        const qint64 now = m_clock.elapsed();
        const auto last = m_thumbnailAt.constFind(computer);
        if (!decoding.full || sized || last == m_thumbnailAt.cend() ||
            now - *last >= kThumbnailSpacingMs) {
            m_thumbnailAt.insert(computer, now);
            emit thumbnailDecoded(computer, screen.scaled(thumbnailBox, Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation));
        }
    }
    emit liveUpdateApplied(computer, screen.size(), sized);
}

void LiveScreens::applyThumbnail(const QString &computer, const QByteArray &jpeg,
                                 FrameDecoding decoding, QSize thumbnailBox)
{
    const auto finally = qScopeGuard([&] { emit done(computer); });
    // Small already: decoded as it is, never larger than the overview's box. One that does
    // not decode is dropped; the next one comes with the next pull.
    const QSize box = thumbnailBox.isEmpty() ? QSize(1024, 1024) : thumbnailBox;
    const QSize size = m_decoder.size(jpeg);
    const QImage picture =
        size.isValid() && size.width() <= 2 * box.width() && size.height() <= 2 * box.height()
            ? m_decoder.decode(jpeg)
            : QImage();
    if (!picture.isNull() && decoding.thumbnail)
        emit thumbnailDecoded(computer, picture);
    emit liveThumbnailApplied(computer);
}

} // namespace corvela
