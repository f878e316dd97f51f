#pragma once
// What changed on a screen since the last picture sent, tile by tile. The picture is cut into
// kTileSize x kTileSize tiles (the last column and row as wide and high as what is left); a
// tile has changed when any of its pixels differs from the last picture, the padding byte of
// each pixel not counted. The areas the X server reported as damaged say where to look:
// only the tiles they touch are compared, so a still screen costs nothing, and a window that
// was redrawn with the same pixels costs no tile. A picture of another size, or the first
// one after reset(), is changed everywhere (a new viewer, or a lost update, gets it whole).
//
// Pixels are 4 bytes each, in memory order B, G, R, X, rows stride bytes apart, as the screen
// capture gives them. The last picture is kept as a copy of its own, tile by tile as they
// change.

#include <QList>
#include <QRect>
#include <QRegion>
#include <QtGlobal>

#include <vector>

namespace corvela {

class TileChanges
{
public:
    static constexpr int kTileSize = 64;

    // The tiles of this picture that differ from the last one, as rectangles of the picture
    // (left to right, top to bottom); the picture is the last one from now on. damaged: where
    // the picture may have changed since the last one (empty: nowhere; use reset() or the
    // whole picture's rectangle when that is not known).
    QList<QRect> update(const uchar *pixels, int width, int height, qsizetype stride,
                        const QRegion &damaged);
    // The next update() reports every tile.
    void reset() { m_width = 0; }

private:
    bool differs(const uchar *pixels, qsizetype stride, const QRect &tile) const;
    void keep(const uchar *pixels, qsizetype stride, const QRect &tile);

    int m_width = 0;
    int m_height = 0;
    std::vector<uchar> m_last; // the last picture, 4 bytes a pixel, rows width * 4 apart
};

} // namespace corvela
