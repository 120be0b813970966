// Waveform display: gathering the tiles of a 2-hour stereo sequence (samples covered per second
// on one core; goal at least 1 G), and drawing one screen of tiles (three 1024-column tiles) at
// the widest and at the deepest zoom (goal under 16 ms each). No standard tool draws waveforms,
// so there is no side-by-side figure here.

#include "display/WaveTileLayer.h"
#include "platform/ui/GraphicsContext.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::uint32_t kFrames = 7200u * 44100u;  // 2 hours
constexpr std::uint32_t kWindow = 44100;            // one block per second of audio

/** A 2-hour stereo sequence whose one-second windows all point into one buffer of music-like
    samples, so the benchmark measures the gathering rather than the page cache. */
class LongStereo : public WaveSequenceAccess {
public:
    LongStereo() : samples_(std::size_t(kWindow) * 2) {
        for (std::uint32_t i = 0; i < kWindow; ++i) {
            samples_[2 * i] = 0.6f * std::sin(float(i) * 0.031f) * std::sin(float(i) * 0.0007f);
            samples_[2 * i + 1] = 0.5f * std::cos(float(i) * 0.017f);
        }
    }
    std::uint32_t sampleCount() const override { return kFrames; }
    const StreamDescription* audioDescription() const override { return nullptr; }
    WaveWindowArray retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const override {
        if (start >= kFrames) return {};
        const std::uint32_t end = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(start) + *count, kFrames));
        const std::size_t n = (end - 1) / kWindow - start / kWindow + 1;
        WaveWindowArray a(n);
        std::uint32_t at = start;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t off = at % kWindow;
            const std::uint32_t len = std::min(end - at, kWindow - off);
            a[i] = {this, samples_.data() + 2 * std::size_t(off), len, WaveWindowLayoutStereo};
            at += len;
        }
        *count = end - start;
        return a;
    }
    std::uint32_t write(std::uint32_t, float*) const override { return 0; }
    std::shared_ptr<const OrvelWaveBlock> sliceBlockFrom(std::uint32_t, std::uint32_t) const override { return nullptr; }
    std::shared_ptr<OrvelWave3> flattenInto(const std::string&, std::uint32_t) const override { return nullptr; }
    std::shared_ptr<const OrvelWaveSequence> sliceFrom(std::uint32_t, std::uint32_t) const override { return nullptr; }

private:
    std::vector<float> samples_;
};

std::shared_ptr<const LongStereo> sequence() {
    static auto s = std::make_shared<const LongStereo>();
    return s;
}

/** Gathers every tile of the document at `framesPerTile`, as a view scrolled over all of it would. */
void BM_GatherWholeDocument(benchmark::State& state) {
    const std::int64_t perTile = state.range(0);
    auto tile = WaveTileLayer::make();
    tile->setWave(sequence());
    tile->setGatherHeight(88);
    std::int64_t tiles = 0;
    for (auto _ : state) {
        for (std::int64_t s = 0; s < kFrames; s += perTile) {
            tile->setStart(s);
            tile->setStop(s + perTile);
            tile->gatherPeaks();
            benchmark::DoNotOptimize(tile->peaks().data());
            ++tiles;
        }
    }
    // Samples covered: both channels of every frame of the document, per pass.
    state.counters["samples_per_s"] =
        benchmark::Counter(double(kFrames) * 2 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["tiles"] = double(tiles) / double(state.iterations());
}
// A 320-point row: the whole document (≈1.0 G frames per tile), one minute per screen, one second per screen.
BENCHMARK(BM_GatherWholeDocument)->Arg(std::int64_t(kFrames) * 1024 / 320)->Arg(44100LL * 60 * 1024 / 320)
    ->Arg(44100LL * 1024 / 320)->Unit(benchmark::kMillisecond);

/** Draws one screen: three tiles of 1024 × 88 points, as the view's display pass does. */
void BM_DrawScreen(benchmark::State& state) {
    const std::int64_t perTile = state.range(0);
    std::vector<std::shared_ptr<WaveTileLayer>> tiles;
    for (int i = 0; i < 3; ++i) {
        auto t = WaveTileLayer::make();
        t->setWave(sequence());
        t->setGatherHeight(88);
        t->setStart(i * perTile);
        t->setStop((i + 1) * perTile);
        t->setBounds({0, 0, 1024, 88});
        t->gatherPeaks();
        tiles.push_back(t);
    }
    for (auto _ : state) {
        for (auto& t : tiles) {
            ui::ImageContext ic({1024, 88}, false, 2);
            t->drawInContext(ic.context());
            benchmark::DoNotOptimize(&ic);
        }
    }
}
// Widest: the whole document across the row; deepest: one frame per point.
BENCHMARK(BM_DrawScreen)->Arg(std::int64_t(kFrames) * 1024 / 320)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
