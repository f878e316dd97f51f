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

#include "images/jpeg_codec.h"
#include "images/tile_changes.h"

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

class LiveScreen
{
public:
    static constexpr int kSharpQuality = 85;
    static constexpr int kMovingQuality = 50;
    // A tile that changed within this long of its last change is moving.
    static constexpr int kMovingMs = 500;

    // damage may be nothing (or stop being valid): then every update compares every tile.
    LiveScreen(ScreenCapture &capture, ScreenDamage *damage);
    ~LiveScreen();

    // The body of the next update; nothing when no tile changed (or, with error set, when
    // the screen could not be captured or a tile not encoded).
    std::optional<QByteArray> nextUpdate(QString *error = nullptr);
    // The next update carries the whole screen.
    void reset();

private:
    ScreenCapture &m_capture;
    ScreenDamage *m_damage;
    TileChanges m_tiles;
    JpegEncoder m_encoder;
    QRect m_monitor;
    bool m_wholeNext = true; // the next update carries every tile
    QElapsedTimer m_clock;
    QHash<quint32, qint64> m_changedAt; // tile (x << 16 | y) -> ms of its last change
    QHash<quint32, bool> m_soft;        // tiles last sent at the moving quality
};

} // namespace corvela
