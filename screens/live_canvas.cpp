#include "screens/live_canvas.h"

#include <cstring>

namespace corvela {

LiveCanvas::Result LiveCanvas::apply(const LiveUpdate &update, JpegDecoder &decoder)
{
    const bool sized = m_screen.size() != update.screen;
    // Tiles over a screen of another size, or none yet, cannot be drawn.
    if (sized && !update.whole) {
        m_screen = QImage();
        return Result::NeedsWhole;
    }
    if (sized)
        m_screen = QImage(update.screen, QImage::Format_RGB32);
    for (const LiveTile &tile : update.tiles) {
        const QImage picture = decoder.decode(tile.jpeg);
        if (picture.size() != tile.area.size()) {
            m_screen = QImage();
            return Result::NeedsWhole;
        }
        const qsizetype rowBytes = qsizetype(tile.area.width()) * 4;
        for (int y = 0; y < tile.area.height(); ++y)
            std::memcpy(m_screen.scanLine(tile.area.y() + y) + tile.area.x() * 4,
                        picture.constScanLine(y), size_t(rowBytes));
    }
    return Result::Drawn;
}

QImage LiveCanvas::pointerImage(const LivePointerShape &shape)
{
    QImage image(shape.size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < shape.size.height(); ++y)
        std::memcpy(image.scanLine(y), shape.pixels.constData() + y * shape.size.width(),
                    size_t(shape.size.width()) * 4);
    return image;
}

} // namespace corvela
