// The waveform view's tile worker against the main thread: new sequences and sizes while tiles are
// being gathered, and the view going while its worker is inside a gather or has tiles on their way
// back. Sequences hold one value each, so a tile's peaks tell which sequence it was gathered from.
#include "tests/display/WaveFixtures.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using wavetest::FakeSequence;

namespace {

constexpr std::uint32_t kFrames = 441000;

/** Holds worker-thread reads at a gate until it opens (or 3 s pass, so a broken hand-off fails
    instead of hanging). */
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;

    void pass() {
        std::unique_lock<std::mutex> l(lock);
        ++entered;
        changed.notify_all();
        changed.wait_for(l, std::chrono::seconds(3), [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        changed.notify_all();
    }
    bool waitForEntry(double seconds) {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::duration<double>(seconds), [&] { return entered > 0; });
    }
};

class GatedSequence final : public FakeSequence {
public:
    GatedSequence(float value, std::shared_ptr<Gate> gate)
        : FakeSequence(std::vector<float>(kFrames, value), 1, 44100), gate_(std::move(gate)),
          mainThread_(std::this_thread::get_id()) {}
    WaveWindowArray retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const override {
        if (gate_ && std::this_thread::get_id() != mainThread_) gate_->pass();
        return FakeSequence::retrieveWindowsAt(start, count);
    }

private:
    std::shared_ptr<Gate> gate_;
    std::thread::id mainThread_;
};

std::shared_ptr<GatedSequence> constant(float value, std::shared_ptr<Gate> gate = nullptr) {
    return std::make_shared<GatedSequence>(value, std::move(gate));
}

class WaveTileConcurrency : public wavetest::WaveViewTest {
protected:
    /** Largest peak of a tile, and whether any column reached `value`. */
    static std::pair<float, bool> peakOf(const WaveTileLayer& t, float value) {
        float top = 0;
        bool reached = false;
        for (float p : t.peaks()) {
            top = std::max(top, p);
            reached = reached || p == value;
        }
        return {top, reached};
    }
};

TEST_F(WaveTileConcurrency, NewSequencesAndSizesWhileGatheringShowOnlyTheLastSequence) {
    auto gate = std::make_shared<Gate>();
    auto first = constant(0.9f, gate);
    view->setWave(first);
    view->setViewFrom(0, kFrames, WaveViewUpdateRefresh);
    advance(0.001);
    ASSERT_TRUE(gate->waitForEntry(5)) << "the worker never started gathering";

    // The worker is held inside a tile of the first sequence while the main thread moves on; the
    // ungated sequences in between keep it busy once it is let go.
    std::shared_ptr<GatedSequence> last;
    for (int k = 0; k < 24; ++k) {
        last = constant(0.6f - 0.02f * float(k));
        view->setWave(last);
        view->setFrame({0, 60, 200.0 + 13 * (k % 7), 80});
        if (k == 3) gate->release();
        advance(0.002);
    }
    const float want = 0.6f - 0.02f * 23;
    ASSERT_TRUE(settleTiles(*view));
    auto tiles = view->tiles();
    ASSERT_FALSE(tiles.empty());
    for (auto& t : tiles) {
        EXPECT_TRUE(t->isRegularLayer()) << t->name();
        EXPECT_EQ(t->wave().get(), last.get()) << "a tile of an older sequence is shown";
        auto [top, reached] = peakOf(*t, want);
        EXPECT_LE(top, want) << "peaks of an older sequence";
        // Tiles wholly outside the audio show only the middle line.
        if (t->start() < std::int64_t(kFrames) && t->stop() > 0) {
            EXPECT_TRUE(reached) << t->start() << "-" << t->stop();
        }
    }
    // The tiles cover the final width.
    double covered = 0;
    for (auto& t : tiles) covered += t->frame().width();
    EXPECT_GE(covered, view->bounds().width() - 1);
}

TEST_F(WaveTileConcurrency, ViewDestroyedWhileGatheringOrWithTilesOnTheirWayBack) {
    // 0: the worker is inside a gather when the view goes (it is let go from another thread);
    // 1: the gathers have finished and their hand-backs wait on the main queue.
    for (int moment = 0; moment < 2; ++moment) {
        SCOPED_TRACE(moment);
        auto v = WaveView2::make({0, 60, 320, 80});
        container->addSubview(v);
        auto gate = std::make_shared<Gate>();
        auto seq = constant(0.5f, gate);
        std::weak_ptr<const WaveSequenceAccess> watched = seq;
        v->setWave(seq);
        v->setViewFrom(0, kFrames, WaveViewUpdateRefresh);
        advance(0.001);
        ASSERT_TRUE(gate->waitForEntry(5));

        std::thread opener;
        if (moment == 0) {
            opener = std::thread([gate] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                gate->release();
            });
        } else {
            gate->release();
            ASSERT_TRUE(v->worker()->waitForAllTasks(5.0));
        }
        v->removeFromSuperview();
        v.reset();
        seq.reset();
        if (opener.joinable()) opener.join();

        // Whatever the worker hands back now finds no view; nothing keeps the sequence.
        for (int i = 0; i < 10 && !watched.expired(); ++i) {
            advance(0.2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(watched.expired()) << "the sequence outlived its view";
    }
}

} // namespace
