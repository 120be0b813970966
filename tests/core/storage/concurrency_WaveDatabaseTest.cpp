/*
 * Stress tests that share waves between threads and check that a live path keeps one object and
 * that its samples stay right. In the first, eight threads open, look up, read and drop three
 * files over and over. In the second, one thread reads windows of a single wave while another
 * keeps unmapping it and a third makes and drops other waves. Threads report through atomic
 * counters, which the test checks after joining them.
 */
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "platform/foundation/Log.h"
#include "tests/core/storage/WaveFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace wavefix;

namespace {

const StreamDescription kStereo = StreamDescription::workingFormat(2);

} // namespace

TEST(WaveDatabaseConcurrency, EightThreadsOpeningAndReleasingKeepOneObjectPerLivePath) {
    vtest::TempDir dir;
    const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
    for (const auto& n : names) {
        WavSpec spec;
        spec.samples = floatBytes(staircase(64, 2));
        writeFile(dir.file(n), wavImage(spec));
    }
    fnd::LogCapture quiet;
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Thread and pass number together pick the file, so threads 0, 3 and 6 all begin
                // with "a.wav" and one may drop it while another opens it.
                const std::string& name = names[std::size_t(t + i) % names.size()];
                auto wave = OrvelWave3::waveWithContentsOfFile(name, dir.path());
                if (!wave) {
                    ++failures;
                    continue;
                }
                // While this thread holds a live wave, the registry must answer that same object,
                // and a second open must too.
                if (OrvelWaveDatabase::sharedInstance().lookupWaveForPath(wave->fullPath()) != wave) ++mismatches;
                if (OrvelWave3::waveWithContentsOfFile(name, dir.path()) != wave) ++mismatches;
                std::vector<float> into(128);
                // 64 frames of two channels fill 128 floats. The last one is channel 1 of frame
                // 63, which the staircase sets to 63 + 0.25.
                if (wave->write(64, into.data()) != 64 || into[127] != 63.25f) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

TEST(WaveDatabaseConcurrency, MapOutWhileAnotherThreadReadsWindows) {
    vtest::TempDir dir;
    auto wave = OrvelWave3::mutableWaveOfLength(20000, &kStereo, "shared", dir.path());
    ASSERT_TRUE(wave);
    {
        std::uint32_t count = 20000;
        auto stairs = staircase(20000, 2);
        // Filled through the file, not mutableData, so the wave keeps no raw pin and really unmaps.
        auto windows = wave->retrieveWindowsAt(0, &count);
        // Two channels make 40000 floats, all copied through the first window, so that window has
        // to cover the whole wave.
        std::memcpy(const_cast<float*>(windows[0].data), stairs.data(), stairs.size() * sizeof(float));
    }
    fnd::LogCapture quiet;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        for (int i = 0; i < 400 && (i < 20 || !stop.load()); ++i) { // some reads however it is scheduled
            // The start stays below 19000, so a read of 1000 frames cannot run past the wave's
            // 20000.
            std::uint32_t start = std::uint32_t(i * 37) % 19000, count = 1000;
            auto windows = wave->retrieveWindowsAt(start, &count);
            // An entry with null data ends the window list.
            for (const WaveWindow* w = windows.get(); w->data; ++w)
                for (std::uint32_t f = 0; f < w->frames; f += 97)
                    if (w->data[2 * f + 1] != float(start + f) + 0.25f) ++bad;
            ++reads;
        }
    });
    std::thread unmapper([&] {
        for (int i = 0; i < 400; ++i) {
            OrvelWaveDatabase::sharedInstance().unmapWavesExcept(std::set<std::string>{});
            if (i % 3 == 0) wave->mapIn();
        }
    });
    std::thread churn([&] {
        // Waves made and dropped meanwhile: registry traffic from a third thread.
        for (int i = 0; i < 60; ++i) {
            auto w = OrvelWave3::mutableWaveOfLength(100, &kStereo, "churn", dir.path());
            if (!w) ++bad;
        }
    });
    unmapper.join();
    churn.join();
    // Set only after the other two threads end, so the reader overlaps them until it is stopped or
    // has done 400 passes.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
}
