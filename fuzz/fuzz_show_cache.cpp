// The updates of a student's screen shown to the class, as the console keeps them (any agent
// on the plain link sends them): a run of updates split from the input goes into the cache,
// and whatever it gives for any point of the run is an update the wire takes, on its screen,
// whole when asked from the start.

#include "console/show_cache.h"
#include "fuzz/fuzz_check.h"
#include "wire/live_update.h"

using namespace corvela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Bodies one after the other, each after a u16 length.
    ShowCache cache;
    std::vector<quint64> numbers{0};
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (at + length > size)
            break;
        const QByteArrayView body(reinterpret_cast<const char *>(data + at),
                                  static_cast<qsizetype>(length));
        at += length;
        const std::optional<LiveUpdate> update = DecodeLiveUpdate(body);
        if (!update)
            continue;
        const quint64 number = cache.add(*update);
        if (number != 0) {
            FUZZ_CHECK(number == cache.latest());
            numbers.push_back(number);
        }
    }
    for (const quint64 since : numbers) {
        const std::optional<LiveUpdate> lacking = cache.since(since);
        if (!lacking)
            continue;
        FUZZ_CHECK(lacking->screen == cache.screen());
        // (A screen of more tiles than an update holds cannot be given whole; the console
        // takes no screen larger than 8K, far below.)
        FUZZ_CHECK(lacking->tiles.size() > kMaxTiles || !EncodeLiveUpdate(*lacking).isEmpty());
        if (since == 0)
            FUZZ_CHECK(lacking->whole);
    }
    return 0;
}
