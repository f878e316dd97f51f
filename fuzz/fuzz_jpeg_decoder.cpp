// Screen frames as an agent may send them: any bytes after `SCDATA n`, decoded by the console
// at full size and at thumbnail scale.

#include "fuzz/fuzz_check.h"
#include "images/jpeg_codec.h"

using namespace corvela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static JpegDecoder decoder; // one per thread, kept as the console keeps it
    const QByteArrayView frame(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const QSize header = decoder.size(frame);
    const QImage full = decoder.decode(frame);
    if (!full.isNull()) {
        FUZZ_CHECK(full.size() == header);
        FUZZ_CHECK(qint64(full.width()) * full.height() <= JpegDecoder::kMaxPixels);
    }
    const QSize box(160, 90);
    const QImage thumbnail = decoder.decode(frame, box);
    if (!thumbnail.isNull()) {
        FUZZ_CHECK(thumbnail.size() == JpegDecoder::scaledSize(header, box));
        FUZZ_CHECK(thumbnail.width() <= header.width() && thumbnail.height() <= header.height());
    }
    return 0;
}
