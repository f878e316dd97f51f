#include "images/tile_changes.h"

#include <cstring>

namespace corvela {

namespace {

constexpr int kBytesPerPixel = 4;

bool SamePixels(const uchar *a, const uchar *b, int pixels)
{
    // The padding byte (X) of each pixel is whatever the server left there.
    for (int i = 0; i < pixels; ++i, a += kBytesPerPixel, b += kBytesPerPixel)
        if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2])
            return false;
    return true;
}

} // namespace

bool TileChanges::differs(const uchar *pixels, qsizetype stride, const QRect &tile) const
{
    const qsizetype lastStride = qsizetype(m_width) * kBytesPerPixel;
    for (int y = tile.top(); y <= tile.bottom(); ++y) {
        const uchar *now = pixels + y * stride + tile.left() * kBytesPerPixel;
        const uchar *before = m_last.data() + y * lastStride + tile.left() * kBytesPerPixel;
        // Whole rows of equal bytes are the common case: one comparison each.
        if (std::memcmp(now, before, size_t(tile.width()) * kBytesPerPixel) != 0 &&
            !SamePixels(now, before, tile.width()))
            return true;
    }
    return false;
}

void TileChanges::keep(const uchar *pixels, qsizetype stride, const QRect &tile)
{
    const qsizetype lastStride = qsizetype(m_width) * kBytesPerPixel;
    for (int y = tile.top(); y <= tile.bottom(); ++y)
        std::memcpy(m_last.data() + y * lastStride + tile.left() * kBytesPerPixel,
                    pixels + y * stride + tile.left() * kBytesPerPixel,
                    size_t(tile.width()) * kBytesPerPixel);
}

QList<QRect> TileChanges::update(const uchar *pixels, int width, int height, qsizetype stride,
                                 const QRegion &damaged)
{
    QList<QRect> changed;
    if (!pixels || width <= 0 || height <= 0 || stride < qsizetype(width) * kBytesPerPixel)
        return changed;
    const bool whole = width != m_width || height != m_height;
    if (whole) {
        m_width = width;
        m_height = height;
        m_last.assign(size_t(width) * size_t(height) * kBytesPerPixel, 0);
    }
    const QRegion looked =
        whole ? QRegion(0, 0, width, height) : damaged.intersected(QRect(0, 0, width, height));
    if (looked.isEmpty())
        return changed;
    const QRect bounds = looked.boundingRect();
    for (int top = bounds.top() / kTileSize * kTileSize; top <= bounds.bottom(); top += kTileSize) {
        for (int left = bounds.left() / kTileSize * kTileSize; left <= bounds.right();
             left += kTileSize) {
            const QRect tile =
                QRect(left, top, kTileSize, kTileSize).intersected(QRect(0, 0, width, height));
            if (!looked.intersects(tile) || (!whole && !differs(pixels, stride, tile)))
                continue;
            keep(pixels, stride, tile);
            changed << tile;
        }
    }
    return changed;
}

} // namespace corvela
