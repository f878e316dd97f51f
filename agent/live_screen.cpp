#include "agent/live_screen.h"

#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "wire/live_update.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

quint32 TileKey(const QRect &tile)
{
    return quint32(tile.x()) << 16 | quint32(tile.y());
}

} // namespace

LiveScreen::LiveScreen(ScreenCapture &capture, ScreenDamage *damage)
    : m_capture(capture), m_damage(damage)
{
    m_clock.start();
}

LiveScreen::~LiveScreen() = default;

void LiveScreen::reset()
{
    m_tiles.reset();
    m_soft.clear();
    m_wholeNext = true;
}

std::optional<QByteArray> LiveScreen::nextUpdate(QString *error)
{
    const QRect monitor = m_capture.primaryMonitor();
    if (monitor.isEmpty()) {
        if (error)
            *error = m_capture.errorText();
        return std::nullopt;
    }
    const qint64 now = m_clock.elapsed();
    // Where to look: what the server saw change, else everywhere.
    std::optional<QRegion> damaged =
        m_damage && m_damage->isValid() ? m_damage->take() : std::nullopt;
    QRegion look = damaged ? damaged->translated(-monitor.topLeft()) : QRegion(0, 0, 0, 0);
    if (!damaged || monitor != m_monitor || m_wholeNext)
        look = QRegion(0, 0, monitor.width(), monitor.height());
    // Soft tiles that rest now are looked at again, to go out sharp.
    QList<QRect> sharpen;
    for (auto it = m_soft.cbegin(); it != m_soft.cend(); ++it) {
        if (now - m_changedAt.value(it.key()) < kMovingMs)
            continue;
        const QRect tile(int(it.key() >> 16), int(it.key() & 0xFFFF), TileChanges::kTileSize,
                         TileChanges::kTileSize);
        sharpen << tile.intersected(QRect(0, 0, monitor.width(), monitor.height()));
    }
    if (look.isEmpty() && sharpen.isEmpty() && monitor == m_monitor)
        return std::nullopt; // a still screen: not even a capture
    m_monitor = monitor;

    const ScreenPixels pixels = m_capture.capture(monitor);
    if (pixels.isNull()) {
        if (error)
            *error = m_capture.errorText();
        reset(); // what was missed is sent whole with the next picture
        return std::nullopt;
    }
    m_wholeNext = false;
    QList<QRect> changed =
        m_tiles.update(pixels.data, pixels.width, pixels.height, pixels.stride, look);
    for (const QRect &tile : std::as_const(sharpen))
        if (!changed.contains(tile))
            changed << tile;
    if (changed.isEmpty())
        return std::nullopt;
    // In reading order, whatever brought each tile in.
    std::sort(changed.begin(), changed.end(), [](const QRect &a, const QRect &b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });

    LiveUpdate update;
    update.screen = QSize(pixels.width, pixels.height);
    const auto across = [](int side) {
        return (side + TileChanges::kTileSize - 1) / TileChanges::kTileSize;
    };
    update.whole = changed.size() == across(pixels.width) * across(pixels.height);
    for (const QRect &tile : std::as_const(changed)) {
        const quint32 key = TileKey(tile);
        const bool resting = sharpen.contains(tile) && !look.intersects(tile);
        const bool moving = !resting && now - m_changedAt.value(key, -kMovingMs) < kMovingMs;
        if (!resting)
            m_changedAt.insert(key, now);
        const int quality = moving ? kMovingQuality : kSharpQuality;
        const QByteArrayView jpeg =
            m_encoder.encode(pixels.data + tile.y() * pixels.stride + tile.x() * 4, tile.width(),
                             tile.height(), pixels.stride, quality);
        if (jpeg.isEmpty()) {
            if (error)
                *error = u"A tile was not encoded: %1"_s.arg(m_encoder.errorText());
            reset();
            return std::nullopt;
        }
        if (moving)
            m_soft.insert(key, true);
        else
            m_soft.remove(key);
        update.tiles.append({tile, jpeg.toByteArray()});
    }
    return EncodeLiveUpdate(update);
}

} // namespace corvela
