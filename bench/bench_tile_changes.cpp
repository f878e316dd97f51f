// Finding what changed on a 1920x1080 screen of a photo-like picture, the work the agent's
// live stream does for every capture: with the whole screen reported damaged but nothing
// changed (the worst still case), with a 200x200 area changed and reported, and the first
// picture (every tile kept).

#include "bench/synthetic_screen.h"
#include "images/tile_changes.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace corvela;

namespace {

const QSize kScreen(1920, 1080);

QImage Screen(quint32 seed)
{
    return SyntheticScreen(kScreen, seed).convertToFormat(QImage::Format_RGB32);
}

QList<QRect> Update(TileChanges &changes, const QImage &image, const QRegion &damaged)
{
    return changes.update(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                          damaged);
}

void StillScreenDamagedEverywhere(benchmark::State &state)
{
    const QImage screen = Screen(1);
    TileChanges changes;
    Update(changes, screen, {});
    const QRegion everywhere(QRect(QPoint(0, 0), kScreen));
    for (auto _ : state)
        benchmark::DoNotOptimize(Update(changes, screen, everywhere));
}
BENCHMARK(StillScreenDamagedEverywhere)->Unit(benchmark::kMillisecond);

void SmallAreaChanged(benchmark::State &state)
{
    QImage screens[2] = {Screen(1), Screen(1)};
    QPainter(&screens[1]).fillRect(QRect(800, 400, 200, 200), Qt::red);
    const QRegion damaged(800, 400, 200, 200);
    TileChanges changes;
    Update(changes, screens[0], {});
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Update(changes, screens[++i % 2], damaged));
}
BENCHMARK(SmallAreaChanged)->Unit(benchmark::kMicrosecond);

void FirstPicture(benchmark::State &state)
{
    const QImage screen = Screen(1);
    TileChanges changes;
    for (auto _ : state) {
        changes.reset();
        benchmark::DoNotOptimize(Update(changes, screen, {}));
    }
}
BENCHMARK(FirstPicture)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return RunScreenBenchmarks(argc, argv);
}
