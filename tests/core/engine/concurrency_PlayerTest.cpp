// A render thread pumps the graph while the main thread swaps sequences, seeks and scrubs, lets
// the deferred releases run, and stops and restarts the device. AddressSanitizer and
// ThreadSanitizer watch for reads of freed windows and unsynchronised state; the output shows
// that every frame came from exactly one of the sequences.

#include "PlayerGraph.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include <random>
#include "tests/support/TempDir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace vtest;

namespace {

constexpr int kSequences = 6;

/** Sequence k holds (k + 1) * 64 / 32,768 everywhere, which comes out of the 16-bit path as
    (k + 1) * 64 - 1. */
float level(int k) { return float((k + 1) * 64) / 32768.0f; }
bool known(int v) { return v == 0 || ((v + 1) % 64 == 0 && v > 0 && v < kSequences * 64); }

class RenderThread {
public:
    explicit RenderThread(aud::ManualDevice* device, bool checkPlayer)
        : device_(device), checkPlayer_(checkPlayer), thread_([this] { run(); }) {}
    ~RenderThread() { finish(); }
    void finish() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t cycles() const { return cycles_.load(); }
    std::uint64_t bad() const { return bad_.load(); }

private:
    void run() {
        std::vector<float> out(2 * 512);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_.load() && std::chrono::steady_clock::now() < deadline) {
            if (!device_->pump(512, nullptr, out.data())) {
                std::this_thread::yield(); // stopped: the main thread restarts it
                continue;
            }
            cycles_.fetch_add(1);
            for (std::size_t i = 0; i < out.size(); i += 2) {
                const int l = int(std::lround(double(out[i]) * 32768.0));
                const int r = int(std::lround(double(out[i + 1]) * 32768.0));
                const bool ok = checkPlayer_ ? (l == r && known(l)) : (std::abs(l) <= 8200 && std::abs(r) <= 8200);
                if (!ok) bad_.fetch_add(1);
            }
        }
    }

    aud::ManualDevice* device_;
    bool checkPlayer_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> cycles_{0}, bad_{0};
    std::thread thread_;
};

class SwapWhilePlaying : public ::testing::Test {
protected:
    VirtualMainLoop loop;
    TempDir dir{"swap"};
    PlayerGraph graph;
    std::vector<std::shared_ptr<const OrvelWaveSequence>> sequences;

    void SetUp() override {
        for (int k = 0; k < kSequences; ++k) {
            const std::uint32_t frames = 300 + 700 * std::uint32_t(k);
            auto wave = waveOf(dir.path(), std::vector<float>(std::size_t(frames) * 2, level(k)), 2);
            sequences.push_back(sequenceOf(wave, {frames / 4, frames / 2, frames / 2 + 1}));
        }
    }
    /** Waits (bounded) until the render thread has run `n` more cycles. */
    void cyclesPass(const RenderThread& render, std::uint64_t n) {
        const std::uint64_t target = render.cycles() + n;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (render.cycles() < target && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
};

TEST_F(SwapWhilePlaying, PlayerTakesEveryNewSequenceWholeAcrossStopsAndRestarts) {
    auto player = std::make_unique<OrvelSequencePlayer>(sequences[0], true);
    player->setLooping(true);
    graph.attach(*player, 0);
    graph.start();
    player->play();
    std::mt19937 random(7);
    RenderThread render(graph.device(), true);
    for (int i = 0; i < 400; ++i) {
        player->setSequence(sequences[std::size_t(i) % sequences.size()]);
        player->setPlayPosition(std::uint32_t(random() % 4000));
        player->play();
        if (i % 4 == 0) cyclesPass(render, 1);
        if (i % 10 == 0) loop.runFor(0.6); // old arrays go while the render thread runs
        if (i % 50 == 25) {
            graph.stop();
            for (int j = 0; j < 3; ++j) player->setSequence(sequences[std::size_t(i + j) % sequences.size()]);
            loop.runFor(1.0); // and while it is stopped, holding stale pointers
            graph.start();
            cyclesPass(render, 2);
        }
    }
    cyclesPass(render, 4);
    render.finish();
    graph.stop();
    EXPECT_GT(render.cycles(), 100u);
    EXPECT_EQ(render.bad(), 0u) << "frames that no sequence holds";
}

TEST_F(SwapWhilePlaying, ScrubberSurvivesSwapsScrubsAndRestarts) {
    OrvelSequenceScrubber scrubber;
    graph.attach(scrubber, 33);
    graph.start();
    std::mt19937 random(11);
    RenderThread render(graph.device(), false);
    for (int i = 0; i < 400; ++i) {
        if (i % 3 == 0) scrubber.setSequence(sequences[std::size_t(i / 3) % sequences.size()]);
        scrubber.scrubTo(std::uint32_t(random() % 5000), 1024);
        if (i % 4 == 0) cyclesPass(render, 1);
        if (i % 10 == 0) loop.runFor(0.6);
        if (i % 50 == 25) {
            graph.stop();
            scrubber.setSequence(sequences[std::size_t(i) % sequences.size()]);
            scrubber.scrubTo(100, 1024);
            loop.runFor(1.0);
            graph.start();
            cyclesPass(render, 2);
        }
    }
    render.finish();
    graph.stop();
    EXPECT_EQ(render.bad(), 0u);
}

} // namespace
