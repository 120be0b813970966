// The transport driven from the main thread while another thread renders cycles, as the audio
// device's thread does: plays, pauses, stops, re-readyings (which re-initialise the graph), track
// insertions and scrubs must never race the render thread.

#include "tests/editor/EditorFixtures.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace edtest;

namespace {

class TransportConcurrency : public EditorTest {};

TEST_F(TransportConcurrency, TransportChangesWhileAThreadRenders) {
    makeProject(projectName, {20000, 30000});
    open(true, countingRows());
    aud::ManualDevice* dev = device();
    ASSERT_NE(dev, nullptr);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> cycles{0};
    std::thread render([&] {
        std::vector<float> out(1024);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            if (dev->pump(512, nullptr, out.data())) cycles.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // While playing, let the render thread complete a cycle before the next change (bounded), so
    // every round overlaps rendering however the threads are scheduled.
    auto awaitCycle = [&] {
        const std::uint64_t before = cycles.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (cycles.load() == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    for (int round = 0; round < 30; ++round) {
        editor->play();
        awaitCycle();
        editor->scrubber()->setSequence(doc().trackAtIndex(0)->sequence());
        editor->scrubber()->setPlayPosition(std::uint32_t(round * 300));
        editor->pause();
        editor->playFromLocation(std::uint32_t(round * 100));
        if (round % 10 == 5) addTrack(1000);
        editor->readyAudio();
        editor->stop();
        fnd::RunLoop::main().advance(0.1);
    }
    done.store(true);
    render.join();
    EXPECT_GT(cycles.load(), 0u);
    EXPECT_EQ(editor->playerTrackCount(), doc().trackCount());
}

} // namespace
