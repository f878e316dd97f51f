#pragma once
// What the class is being shown, kept so that every student gets the same bytes: for each
// 64x64 tile of the shown screen, the newest picture that covers it (a JPEG as it came, in the
// update it came in), and the pointer. The updates themselves go to every student who is up to
// date as they are; a student who fell behind, joined late or came back gets, in one update,
// the newest picture of each tile it lacks, the pointer with it: nothing is encoded again, and
// a picture that newer ones covered whole is never sent to anyone who missed it.
//
// Updates are numbered from 1 in the order they are added. An update that covers the whole
// screen, or is of another size, starts afresh: whoever has an older number gets the whole
// screen next.

#include "wire/live_update.h"

#include <QPoint>
#include <QSize>

#include <memory>
#include <optional>
#include <vector>

namespace corvela {

class ShowCache
{
public:
    static constexpr int kTileSize = 64;

    // Takes an update and returns its number. 0, with nothing taken, when it cannot be kept:
    // a picture that is not whole tiles of the grid (one that covers a tile only in part could
    // not stand in for it), or a first update that does not cover the whole screen.
    quint64 add(const LiveUpdate &update);
    // The number of the newest update (0 before the first).
    quint64 latest() const { return m_latest; }
    QSize screen() const { return m_screen; }
    // What someone who has everything up to `since` needs for the newest state: the pictures
    // newer than that in the order they came (the whole screen, flagged so, for 0 or a number
    // from before the screen started afresh), the pointer's position and shape when newer.
    // Nothing when there is nothing newer, or nothing at all yet.
    std::optional<LiveUpdate> since(quint64 since) const;
    // Forgets everything (the numbers go on).
    void clear();

private:
    struct Picture
    {
        quint64 number;
        LiveTile tile;
    };
    static bool onGrid(const QRect &area, QSize screen);

    QSize m_screen;
    int m_columns = 0;
    std::vector<std::shared_ptr<const Picture>> m_tiles; // row by row
    quint64 m_latest = 0;
    quint64 m_startedAt = 0; // the update that started afresh
    std::optional<QPoint> m_pointer;
    quint64 m_pointerAt = 0;
    std::optional<LivePointerShape> m_shape;
    quint64 m_shapeAt = 0;
};

} // namespace corvela
