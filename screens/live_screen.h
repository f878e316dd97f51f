#pragma once
// The updates of a live screen stream, one at a time as the console pulls them: the primary
// monitor is captured, the areas the X server reported as damaged say which tiles to compare
// with the last update, and only the tiles that changed go out, each as a JPEG of its own
// (wire/live_update.h). A screen that did not change costs no capture at all. The first
// update, and the first after reset() (a new viewer, a lost update) or a change of the
// monitor's size, carries the whole screen.
//
// Tiles that keep changing go at a lower quality; a tile that rests for a moment is sent
// once more, sharp.
//
// The pointer, never part of the screen's pictures, travels beside the tiles: its position
// when it moved, its shape when that changed (and both in every whole screen). A pointer that
// only moved makes an update of no tiles.

#include "images/jpeg_codec.h"
#include "images/tile_changes.h"
#include "wire/live_update.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace corvela {

class ScreenCapture;
class ScreenDamage;
class ScreenPointer;

class LiveScreen
{
public:
    static constexpr int kSharpQuality = 85;
    static constexpr int kMovingQuality = 40;
    // A tile that changed within this long of its last change is moving.
    static constexpr int kMovingMs = 500;

    // damage may be nothing (or stop being valid): then every update compares every tile.
    // pointer may be nothing (or stop being valid): then the updates carry no pointer.
    LiveScreen(ScreenCapture &capture, ScreenDamage *damage, ScreenPointer *pointer = nullptr);
    ~LiveScreen();

    // The body of the next update; nothing when no tile changed (or, with error set, when
    // the screen could not be captured or a tile not encoded).
    std::optional<QByteArray> nextUpdate(QString *error = nullptr);
    // Whether an update now may carry anything, without looking at the screen: false when the
    // X server reported nothing since the last one (reported: a damage or shape report came),
    // the pointer is where it was and no tile is due to go sharp; *sharpenInMs then says when
    // the next one is (-1: none). True wherever the server cannot tell.
    bool mayHaveNews(bool reported, int *sharpenInMs);
    // The next update carries the whole screen.
    void reset();
    // How long the pointer has stood still (as far as the updates saw).
    qint64 pointerStillMs() const { return m_clock.elapsed() - m_pointerMovedAt; }
    // The monitor the last update showed (empty before the first).
    QRect monitor() const { return m_monitor; }

private:
    // The pointer's news for the next update.
    void lookAtPointer(const QRect &monitor, bool whole, LiveUpdate &update);
    // The update's body; nothing (error set, the next update whole) when it cannot be written.
    std::optional<QByteArray> encode(const LiveUpdate &update, QString *error);

    ScreenCapture &m_capture;
    ScreenDamage *m_damage;
    ScreenPointer *m_pointer;
    std::optional<QPoint> m_pointerAt;       // as last sent, on the monitor
    qint64 m_pointerMovedAt = 0;             // ms on m_clock
    std::optional<LivePointerShape> m_shape; // as last read
    TileChanges m_tiles;
    JpegEncoder m_encoder;
    QRect m_monitor;
    bool m_wholeNext = true; // the next update carries every tile
    QElapsedTimer m_clock;
    QHash<quint32, qint64> m_changedAt; // tile (x << 16 | y) -> ms of its last change
    QHash<quint32, bool> m_soft;        // tiles last sent at the moving quality
};

} // namespace corvela
