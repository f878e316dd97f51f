// Decoding one screen frame, the work the console's network thread does for every frame an
// agent sends: a 1920x1080 JPEG at quality 90 of a photo-like screen, decoded at full size
// (the viewer) and at the DCT scale that still fills a thumbnail box (the overview), with Qt's
// own JPEG reader at full size for comparison.

#include "bench/synthetic_screen.h"
#include "images/jpeg_codec.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace corvela;

namespace {

const QSize kScreen(1920, 1080);

// The frame every benchmark decodes, encoded once as the agent encodes it.
const QByteArray &frame()
{
    static const QByteArray jpeg = [] {
        JpegEncoder encoder;
        return encoder.encode(SyntheticScreen(kScreen), 90).toByteArray();
    }();
    return jpeg;
}

void report(benchmark::State &state, const QImage &image)
{
    if (image.isNull()) {
        state.SkipWithError("the frame did not decode");
        return;
    }
    state.SetLabel(std::to_string(image.width()) + "x" + std::to_string(image.height()));
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Arguments: the box's width and height; 0 x 0 decodes at full size.
void DecodeFrame(benchmark::State &state)
{
    const QSize box(int(state.range(0)), int(state.range(1)));
    JpegDecoder decoder;
    QImage image;
    for (auto _ : state) {
        image = decoder.decode(frame(), box);
        benchmark::DoNotOptimize(image.constBits());
    }
    report(state, image);
}
BENCHMARK(DecodeFrame)
    ->ArgNames({"box_w", "box_h"})
    ->Args({0, 0})
    ->Args({320, 180})
    ->Args({160, 90})
    ->Unit(benchmark::kMillisecond);

void QtReaderFullSize(benchmark::State &state)
{
    QImage image;
    for (auto _ : state) {
        image = QImage::fromData(frame(), "JPEG");
        benchmark::DoNotOptimize(image.constBits());
    }
    report(state, image);
}
BENCHMARK(QtReaderFullSize)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return RunScreenBenchmarks(argc, argv, [] {
        if (frame().isEmpty()) {
            std::fprintf(stderr, "the frame could not be encoded\n");
            return false;
        }
        std::printf("frame: %dx%d, quality 90, %lld bytes\n", kScreen.width(), kScreen.height(),
                    static_cast<long long>(frame().size()));
        return true;
    });
}
