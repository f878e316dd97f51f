#include "wire/live_update.h"

#include <QtEndian>

#include <algorithm>

namespace corvela {

namespace {

constexpr qsizetype kHeaderBytes = 1 + 1 + 2 + 2 + 2;
constexpr qsizetype kTileHeaderBytes = 2 + 2 + 2 + 2 + 4;
constexpr quint8 kWholeFlag = 0x01;
constexpr quint8 kPointerFlag = 0x02;
constexpr quint8 kShapeFlag = 0x04;
constexpr quint8 kKnownFlags = kWholeFlag | kPointerFlag | kShapeFlag;
constexpr qsizetype kShapeHeaderBytes = 2 + 2 + 2 + 2;

bool ShapeInRange(QSize size, QPoint hotspot)
{
    return size.width() >= 1 && size.height() >= 1 && size.width() <= kMaxPointerSide &&
           size.height() <= kMaxPointerSide && QRect(QPoint(0, 0), size).contains(hotspot);
}

// No colour above its alpha.
bool Premultiplied(quint32 pixel)
{
    const quint32 alpha = pixel >> 24;
    return ((pixel >> 16) & 0xFF) <= alpha && ((pixel >> 8) & 0xFF) <= alpha &&
           (pixel & 0xFF) <= alpha;
}

bool PointerInRange(QPoint point)
{
    return point.x() >= -32768 && point.x() <= 32767 && point.y() >= -32768 && point.y() <= 32767;
}

bool ScreenInRange(QSize screen)
{
    return screen.width() >= 1 && screen.height() >= 1 && screen.width() <= kMaxScreenSide &&
           screen.height() <= kMaxScreenSide;
}

template<typename T> void Put(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, qsizetype(sizeof(T)));
}

// Reads front to back; any read past the end leaves it failed for good.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}
    template<typename T> T take()
    {
        if (m_failed || m_bytes.size() - m_at < qsizetype(sizeof(T))) {
            m_failed = true;
            return T{};
        }
        const T value = qFromBigEndian<T>(m_bytes.data() + m_at);
        m_at += qsizetype(sizeof(T));
        return value;
    }
    QByteArrayView takeBytes(qsizetype count)
    {
        if (m_failed || count < 0 || m_bytes.size() - m_at < count) {
            m_failed = true;
            return {};
        }
        const QByteArrayView bytes = m_bytes.sliced(m_at, count);
        m_at += count;
        return bytes;
    }
    bool failed() const { return m_failed; }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_failed = false;
};

} // namespace

QByteArray EncodeLiveUpdate(const LiveUpdate &update)
{
    if (!ScreenInRange(update.screen) || update.tiles.size() > kMaxTiles)
        return {};
    if (update.pointer && !PointerInRange(*update.pointer))
        return {};
    if (const auto &shape = update.shape) {
        if (!ShapeInRange(shape->size, shape->hotspot) ||
            shape->pixels.size() != qsizetype(shape->size.width()) * shape->size.height() ||
            !std::all_of(shape->pixels.cbegin(), shape->pixels.cend(), Premultiplied))
            return {};
    }
    const QRect screen(QPoint(0, 0), update.screen);
    qsizetype size = kHeaderBytes;
    for (const LiveTile &tile : update.tiles) {
        if (tile.area.isEmpty() || !screen.contains(tile.area) || tile.jpeg.isEmpty() ||
            tile.jpeg.size() > qsizetype(0xFFFFFFFFu))
            return {};
        size += kTileHeaderBytes + tile.jpeg.size();
    }
    if (update.pointer)
        size += 4;
    if (update.shape)
        size += kShapeHeaderBytes + update.shape->pixels.size() * 4;
    QByteArray out;
    out.reserve(size);
    Put<quint8>(out, quint8(kLiveUpdateVersion));
    Put<quint8>(out, quint8((update.whole ? kWholeFlag : 0) | (update.pointer ? kPointerFlag : 0) |
                            (update.shape ? kShapeFlag : 0)));
    Put<quint16>(out, quint16(update.screen.width()));
    Put<quint16>(out, quint16(update.screen.height()));
    Put<quint16>(out, quint16(update.tiles.size()));
    for (const LiveTile &tile : update.tiles) {
        Put<quint16>(out, quint16(tile.area.x()));
        Put<quint16>(out, quint16(tile.area.y()));
        Put<quint16>(out, quint16(tile.area.width()));
        Put<quint16>(out, quint16(tile.area.height()));
        Put<quint32>(out, quint32(tile.jpeg.size()));
        out.append(tile.jpeg);
    }
    if (update.pointer) {
        Put<qint16>(out, qint16(update.pointer->x()));
        Put<qint16>(out, qint16(update.pointer->y()));
    }
    if (const auto &shape = update.shape) {
        Put<quint16>(out, quint16(shape->size.width()));
        Put<quint16>(out, quint16(shape->size.height()));
        Put<quint16>(out, quint16(shape->hotspot.x()));
        Put<quint16>(out, quint16(shape->hotspot.y()));
        for (const quint32 pixel : shape->pixels)
            Put<quint32>(out, pixel);
    }
    return out;
}

std::optional<LiveUpdate> DecodeLiveUpdate(QByteArrayView body)
{
    Reader in(body);
    if (in.take<quint8>() != kLiveUpdateVersion)
        return std::nullopt;
    const quint8 flags = in.take<quint8>();
    LiveUpdate update;
    update.whole = (flags & kWholeFlag) != 0;
    const int width = in.take<quint16>();
    const int height = in.take<quint16>();
    update.screen = QSize(width, height);
    const int count = in.take<quint16>();
    if (in.failed() || (flags & ~kKnownFlags) != 0 || !ScreenInRange(update.screen))
        return std::nullopt;
    const QRect screen(QPoint(0, 0), update.screen);
    update.tiles.reserve(qMin(count, int(body.size() / (kTileHeaderBytes + 1)) + 1));
    for (int i = 0; i < count; ++i) {
        const int x = in.take<quint16>();
        const int y = in.take<quint16>();
        const int w = in.take<quint16>();
        const int h = in.take<quint16>();
        const quint32 length = in.take<quint32>();
        const QByteArrayView jpeg = in.takeBytes(qsizetype(length));
        const QRect area(x, y, w, h);
        if (in.failed() || area.isEmpty() || !screen.contains(area) || length == 0)
            return std::nullopt;
        update.tiles.append({area, jpeg.toByteArray()});
    }
    if (flags & kPointerFlag) {
        const int x = in.take<qint16>();
        const int y = in.take<qint16>();
        update.pointer = QPoint(x, y);
    }
    if (flags & kShapeFlag) {
        const int w = in.take<quint16>();
        const int h = in.take<quint16>();
        const int hotspotX = in.take<quint16>();
        const int hotspotY = in.take<quint16>();
        const QPoint hotspot(hotspotX, hotspotY);
        if (in.failed() || !ShapeInRange(QSize(w, h), hotspot))
            return std::nullopt;
        const QByteArrayView pixels = in.takeBytes(qsizetype(w) * h * 4);
        if (in.failed())
            return std::nullopt;
        LivePointerShape shape{QSize(w, h), hotspot, {}};
        shape.pixels.resize(qsizetype(w) * h);
        for (qsizetype i = 0; i < shape.pixels.size(); ++i) {
            const quint32 pixel = qFromBigEndian<quint32>(pixels.data() + i * 4);
            if (!Premultiplied(pixel))
                return std::nullopt;
            shape.pixels[i] = pixel;
        }
        update.shape = std::move(shape);
    }
    if (in.failed() || !in.atEnd())
        return std::nullopt;
    return update;
}

} // namespace corvela
