// QR encoding as the about page does it (a short identifier) and at the largest symbol.
#include "app/QRCodeEncoder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Times repeated encodes of one text by a single reused encoder and reports the symbol version it
// settled on; a text that does not fit ends the run with an error.
void encode(benchmark::State& state, const std::string& text) {
    auto encoder = std::make_unique<QRCodeEncoder>();
    for (auto _ : state) {
        bool ok = encoder->encode(QRCodeEncoder::LevelL, 0, true, -1, reinterpret_cast<const std::uint8_t*>(text.data()),
                                  std::int32_t(text.size()), false);
        if (!ok) {
            state.SkipWithError("the text does not fit");
            break;
        }
        benchmark::DoNotOptimize(encoder->modules[0][0]);
    }
    state.counters["version"] = encoder->version;
}

void BM_QRAboutText(benchmark::State& state) { encode(state, "3F2504E0-4F89-41D3-9A0C-0305E82C3301 computer"); }
// 2,953 bytes is the most that version 40 holds at level L in byte mode.
void BM_QRVersion40Bytes(benchmark::State& state) { encode(state, std::string(2953, 'x')); }
// 3,000 characters exceed that byte limit, so they fit only if the digit runs are packed as
// numbers: ten digits take 34 bits instead of 80.
void BM_QRVersion40Mixed(benchmark::State& state) {
    std::string text;
    while (text.size() < 3000) text += "Take 0123456789 ";
    text.resize(3000);
    encode(state, text);
}

} // namespace

BENCHMARK(BM_QRAboutText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QRVersion40Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QRVersion40Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
