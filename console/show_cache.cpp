/*
 * Keeps a grid of 64-pixel cells, each holding a shared pointer to the newest picture that covers
 * it, stamped with its update number. add() checks an update, numbers it and writes its pictures
 * into every cell they cover; since() walks the grid to gather each distinct picture newer than a
 * given number. A whole or resized update rebuilds the grid and moves m_startedAt, so anyone older
 * gets the whole screen.
 */
#include "console/show_cache.h"

#include <algorithm>
#include <unordered_set>

namespace corvela {

bool ShowCache::onGrid(const QRect &area, QSize screen)
{
    // Example on a 1000-wide screen: x 960 with width 40 passes because it ends at the edge; width
    // 30 fails.
    const auto edge = [](int start, int length, int side) {
        return start % kTileSize == 0 && length > 0 &&
               (length % kTileSize == 0 || start + length == side);
    };
    return edge(area.x(), area.width(), screen.width()) &&
           edge(area.y(), area.height(), screen.height()) && area.right() < screen.width() &&
           area.bottom() < screen.height();
}

quint64 ShowCache::add(const LiveUpdate &update)
{
    if (update.screen.isEmpty())
        return 0;
    // A fresh start must be whole: otherwise cells of the new grid would stay empty.
    const bool fresh =
        m_latest == 0 || m_tiles.empty() || update.whole || update.screen != m_screen;
    if (fresh && !update.whole)
        return 0;
    // Everything is checked before anything changes, so a refused update leaves the cache and the
    // numbering as they were.
    for (const LiveTile &tile : update.tiles)
        if (!onGrid(tile.area, update.screen))
            return 0;
    const quint64 number = ++m_latest;
    if (fresh) {
        m_screen = update.screen;
        // Rounds up: 1000 pixels give 16 columns, the last one partial.
        m_columns = (m_screen.width() + kTileSize - 1) / kTileSize;
        const int rows = (m_screen.height() + kTileSize - 1) / kTileSize;
        m_tiles.assign(std::size_t(m_columns) * std::size_t(rows), nullptr);
        m_startedAt = number;
    }
    for (const LiveTile &tile : update.tiles) {
        // One Picture is shared by all the cells it covers, which lets since() send it once by
        // pointer.
        const auto picture = std::make_shared<const Picture>(Picture{number, tile});
        const QRect &area = tile.area;
        // For y 64 and height 128, bottom() is 191, so rows 1 and 2 are filled.
        for (int row = area.top() / kTileSize; row <= area.bottom() / kTileSize; ++row)
            for (int column = area.left() / kTileSize; column <= area.right() / kTileSize; ++column)
                m_tiles[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)] = picture;
    }
    if (update.pointer) {
        m_pointer = update.pointer;
        m_pointerAt = number;
    }
    if (update.shape) {
        m_shape = update.shape;
        m_shapeAt = number;
    }
    return number;
}

std::optional<LiveUpdate> ShowCache::since(quint64 since) const
{
    if (m_latest == 0 || m_tiles.empty() || since >= m_latest)
        return std::nullopt;
    // A since of 0 always counts as whole, because m_startedAt is at least 1 once anything is
    // kept.
    const bool whole = since < m_startedAt;
    // Each picture once (it may cover many tiles), in the order the pictures came; those of
    // one update as the tiles run.
    std::vector<const Picture *> pictures;
    std::unordered_set<const Picture *> taken;
    for (const auto &picture : m_tiles)
        if (picture && (whole || picture->number > since) && taken.insert(picture.get()).second)
            pictures.push_back(picture.get());
    // Scanning the grid gives each update's tiles in grid order; the stable sort keeps that order
    // within an update.
    std::stable_sort(pictures.begin(), pictures.end(),
                     [](const Picture *a, const Picture *b) { return a->number < b->number; });
    LiveUpdate update;
    update.screen = m_screen;
    update.whole = whole;
    update.tiles.reserve(qsizetype(pictures.size()));
    for (const Picture *picture : pictures)
        update.tiles.append(picture->tile);
    if (m_pointer && (whole || m_pointerAt > since))
        update.pointer = m_pointer;
    if (m_shape && (whole || m_shapeAt > since))
        update.shape = m_shape;
    if (update.tiles.isEmpty() && !update.pointer && !update.shape)
        return std::nullopt;
    return update;
}

void ShowCache::clear()
{
    m_screen = QSize();
    m_columns = 0;
    m_tiles.clear();
    // Every number handed out so far now counts as older than the next start.
    m_startedAt = m_latest + 1;
    m_pointer.reset();
    m_shape.reset();
    m_pointerAt = m_shapeAt = 0;
}

} // namespace corvela
