#pragma once
// One update of a live screen stream: the tiles of the screen that changed, each a JPEG of its
// own, for the console to draw over its copy of the screen. The body of an update line (its
// byte count on the line, the bytes after it, as for a screen frame), in network byte order:
//
//   u8  version (1)
//   u8  flags: bit 0 set when the tiles cover the whole screen (a first picture, or one after
//       a lost update); bit 1 when the pointer's position follows the tiles; bit 2 when its
//       shape follows (after the position, if any); the other bits are 0
//   u16 screen width, u16 screen height (1 to kMaxScreenSide)
//   u16 tile count (at most kMaxTiles; 0 when only the pointer moved)
//   then per tile: u16 x, u16 y, u16 width, u16 height (inside the screen, not empty),
//                  u32 JPEG length (at least 1), the JPEG's bytes
//   the position: i16 x, i16 y of the pointer's hotspot on the screen (outside the screen:
//                 the pointer is elsewhere and not drawn)
//   the shape: u16 width, u16 height (1 to kMaxPointerSide), u16 hotspot x, u16 hotspot y
//              (inside the shape), then width x height pixels, each a u32 of premultiplied
//              alpha, red, green, blue (no colour above its alpha), row by row
//
// and nothing after that. Decoding refuses anything else whole: a console never draws half
// of a damaged update. The JPEGs themselves are checked when they are decoded.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace corvela {

struct LiveTile
{
    QRect area; // on the screen
    QByteArray jpeg;
};

struct LivePointerShape
{
    QSize size;
    QPoint hotspot;
    // Row by row, premultiplied ARGB (QImage::Format_ARGB32_Premultiplied's pixels).
    QList<quint32> pixels;
};

struct LiveUpdate
{
    QSize screen;
    bool whole = false;
    QList<LiveTile> tiles;
    std::optional<QPoint> pointer;         // where the pointer is now, when it moved
    std::optional<LivePointerShape> shape; // what it looks like now, when that changed
};

inline constexpr int kLiveUpdateVersion = 1;
inline constexpr int kMaxScreenSide = 16384;
inline constexpr int kMaxTiles = 65535;
inline constexpr int kMaxPointerSide = 256;

// Empty when the update cannot be written as above (a tile outside the screen, too many
// tiles, an empty JPEG, a screen out of range, a pointer beyond 16 bits or a shape out of
// range or with pixels that are not its size or not premultiplied).
QByteArray EncodeLiveUpdate(const LiveUpdate &update);
// Nothing when the body is not exactly one update as above.
std::optional<LiveUpdate> DecodeLiveUpdate(QByteArrayView body);

} // namespace corvela
