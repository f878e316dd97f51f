#include "screens/live_screen.h"

#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "platform/desktop/screen_pointer.h"
#include "wire/live_update.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

quint32 TileKey(const QRect &tile)
{
    return quint32(tile.x()) << 16 | quint32(tile.y());
}

// The pointer's place on the monitor; far outside (another monitor) becomes just outside, which
// is as good and fits an update.
QPoint OnMonitor(QPoint at, const QRect &monitor)
{
    return QPoint(std::clamp(at.x() - monitor.x(), -1, monitor.width()),
                  std::clamp(at.y() - monitor.y(), -1, monitor.height()));
}

} // namespace

LiveScreen::LiveScreen(ScreenCapture &capture, ScreenDamage *damage, ScreenPointer *pointer)
    : m_capture(capture), m_damage(damage), m_pointer(pointer)
{
    m_clock.start();
}

LiveScreen::~LiveScreen() = default;

void LiveScreen::lookAtPointer(const QRect &monitor, bool whole, LiveUpdate &update)
{
    if (!m_pointer || !m_pointer->isValid())
        return;
    if (std::optional<PointerShape> shape = m_pointer->takeShape()) {
        const QImage image = shape->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        LivePointerShape wire{image.size(), shape->hotspot, {}};
        wire.pixels.reserve(qsizetype(image.width()) * image.height());
        for (int y = 0; y < image.height(); ++y) {
            const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Some servers leave colour under transparent pixels; premultiplied, no colour
                // is above its alpha.
                const quint32 alpha = row[x] >> 24;
                const auto channel = [&](int shift) {
                    return std::min((row[x] >> shift) & 0xFF, alpha) << shift;
                };
                wire.pixels.append(alpha << 24 | channel(16) | channel(8) | channel(0));
            }
        }
        m_shape = std::move(wire);
        update.shape = m_shape;
    } else if (whole && m_shape) {
        update.shape = m_shape;
    }
    if (const std::optional<QPoint> at = m_pointer->position()) {
        const QPoint onMonitor = OnMonitor(*at, monitor);
        if (whole || onMonitor != m_pointerAt)
            update.pointer = onMonitor;
        if (onMonitor != m_pointerAt)
            m_pointerMovedAt = m_clock.elapsed();
    }
}

bool LiveScreen::mayHaveNews(bool reported, int *sharpenInMs)
{
    *sharpenInMs = -1;
    if (reported || m_wholeNext || m_monitor.isEmpty() || !m_damage || !m_damage->isValid())
        return true;
    const qint64 now = m_clock.elapsed();
    for (auto it = m_soft.cbegin(); it != m_soft.cend(); ++it) {
        const qint64 in = m_changedAt.value(it.key()) + kMovingMs - now;
        if (in <= 0)
            return true;
        if (*sharpenInMs < 0 || in < *sharpenInMs)
            *sharpenInMs = int(in);
    }
    if (m_pointer && m_pointer->isValid())
        if (const std::optional<QPoint> at = m_pointer->position())
            return OnMonitor(*at, m_monitor) != m_pointerAt;
    return false;
}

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
    LiveUpdate update;
    lookAtPointer(monitor, m_wholeNext || monitor != m_monitor, update);
    const auto pointerOnly = [&]() -> std::optional<QByteArray> {
        if (!update.pointer && !update.shape)
            return std::nullopt;
        update.screen = m_monitor.size();
        update.tiles.clear();
        update.whole = false;
        return encode(update, error);
    };
    if (look.isEmpty() && sharpen.isEmpty() && monitor == m_monitor)
        return pointerOnly(); // a still screen: not even a capture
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
        return pointerOnly();
    // In reading order, whatever brought each tile in.
    std::sort(changed.begin(), changed.end(), [](const QRect &a, const QRect &b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });

    update.screen = QSize(pixels.width, pixels.height);
    const auto across = [](int side) {
        return (side + TileChanges::kTileSize - 1) / TileChanges::kTileSize;
    };
    update.whole = changed.size() == across(pixels.width) * across(pixels.height);
    // Each tile's quality; then tiles side by side in a row at the same quality go out as one
    // picture (a JPEG's own tables cost about as much as a tile of text), and such runs one
    // under the other with the same width too (the lines of a terminal).
    struct Run
    {
        QRect area;
        int quality;
    };
    QList<Run> runs;
    for (const QRect &tile : std::as_const(changed)) {
        const quint32 key = TileKey(tile);
        const bool resting = sharpen.contains(tile) && !look.intersects(tile);
        const bool moving = !resting && now - m_changedAt.value(key, -kMovingMs) < kMovingMs;
        if (!resting)
            m_changedAt.insert(key, now);
        if (moving)
            m_soft.insert(key, true);
        else
            m_soft.remove(key);
        const int quality = moving ? kMovingQuality : kSharpQuality;
        if (!runs.isEmpty() && runs.last().quality == quality && runs.last().area.y() == tile.y() &&
            runs.last().area.height() == tile.height() && runs.last().area.right() + 1 == tile.x())
            runs.last().area.setRight(tile.right());
        else
            runs.append({tile, quality});
    }
    QList<Run> blocks;
    for (const Run &run : std::as_const(runs)) {
        const auto above = std::find_if(blocks.begin(), blocks.end(), [&run](const Run &block) {
            return block.quality == run.quality && block.area.left() == run.area.left() &&
                   block.area.right() == run.area.right() &&
                   block.area.bottom() + 1 == run.area.top();
        });
        if (above != blocks.end())
            above->area.setBottom(run.area.bottom());
        else
            blocks.append(run);
    }
    for (const Run &run : std::as_const(blocks)) {
        const QRect &area = run.area;
        const QByteArrayView jpeg =
            m_encoder.encode(pixels.data + area.y() * pixels.stride + area.x() * 4, area.width(),
                             area.height(), pixels.stride, run.quality);
        if (jpeg.isEmpty()) {
            if (error)
                *error = u"A tile was not encoded: %1"_s.arg(m_encoder.errorText());
            reset();
            return std::nullopt;
        }
        update.tiles.append({area, jpeg.toByteArray()});
    }
    return encode(update, error);
}

std::optional<QByteArray> LiveScreen::encode(const LiveUpdate &update, QString *error)
{
    QByteArray body = EncodeLiveUpdate(update);
    if (body.isEmpty()) {
        // Never an update the console cannot read: the next one carries everything again.
        if (error)
            *error = u"An update could not be written (%1 tiles)"_s.arg(update.tiles.size());
        reset();
        return std::nullopt;
    }
    if (update.pointer)
        m_pointerAt = update.pointer;
    return body;
}

} // namespace corvela
