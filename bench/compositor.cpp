// Compositing a window of 40 waveform-tile layers (1024 × 88 points each, drawn once, cached):
// the per-frame cost of scrolling a track table.
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layer.h"

#include <benchmark/benchmark.h>

using namespace ui;

static void BM_Composite40Tiles(benchmark::State& state) {
    fnd::RunLoop::main().useVirtualClock();
    auto root = Layer::layer();
    root->setFrame({0, 0, 1024, 88 * 8});
    root->setBackgroundColor(Color::lightGray());
    auto tile = [] {
        ImageContext ic({1024, 88}, true);
        auto& c = ic.context();
        c.setFillColor(Color::white());
        c.fillRect({0, 0, 1024, 88});
        c.setFillColor(Color::black());
        for (int x = 0; x < 1024; ++x) {
            double h = 10 + (x * 37 % 60);
            c.fillRect({double(x), 44 - h / 2, 1, h});
        }
        return ic.image();
    }();
    for (int i = 0; i < 40; ++i) {
        auto l = Layer::layer();
        // Five tiles per row, overlapping rows: 40 layers of which about 8 rows show.
        l->setFrame({double((i % 5) * 256) - 256, double(i / 5) * 88, 1024, 88});
        l->setContents(tile);
        l->setOpaque(true);
        root->addSublayer(l);
    }
    for (auto _ : state) {
        auto img = renderLayerToImage(*root);
        benchmark::DoNotOptimize(img.get());
    }
}
BENCHMARK(BM_Composite40Tiles)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
