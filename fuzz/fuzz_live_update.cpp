// A live stream update as the console reads it from an agent (any peer on the plain link): the
// decoder never reads beyond the body, and what it accepts is written back to the same bytes.

#include "fuzz/fuzz_check.h"
#include "wire/live_update.h"

using namespace corvela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<LiveUpdate> update = DecodeLiveUpdate(body);
    if (!update)
        return 0;
    const QRect screen(QPoint(0, 0), update->screen);
    for (const LiveTile &tile : update->tiles)
        FUZZ_CHECK(!tile.area.isEmpty() && screen.contains(tile.area) && !tile.jpeg.isEmpty());
    if (update->shape)
        FUZZ_CHECK(QRect(QPoint(0, 0), update->shape->size).contains(update->shape->hotspot) &&
                   update->shape->pixels.size() ==
                       qsizetype(update->shape->size.width()) * update->shape->size.height());
    FUZZ_CHECK(EncodeLiveUpdate(*update) == body);
    return 0;
}
