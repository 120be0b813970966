/*
 * Tests the time stretcher on generated sine tones, whose length, pitch and loudness can be worked
 * out beforehand. A helper runs a stretch into an oversized buffer filled with a marker value;
 * tests then look at loudness over parts of the output or search for its strongest frequency.
 * Progress and cancel callbacks are counted to see how the engine moves through its study and
 * processing passes. Further tests cover block sizes, refused arguments, empty input, the
 * environment switch and the engine setting. Samples are interleaved: channel ch of frame i lies
 * at i * c + ch.
 */
#include "platform/stretch/TimeStretchEngine.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

using stretch::TimeStretchEngine;
constexpr double kRate = TimeStretchEngine::kSampleRate;
// Far above the 0.5 peak of the test tones, so a sample that was never written is easy to tell.
constexpr float kSentinel = 777.0f;

/** Interleaved frames with one sine per channel. */
std::vector<float> sines(std::size_t frames, const std::vector<double> &freqs) {
    const std::size_t c = freqs.size();
    std::vector<float> v(frames * c);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t ch = 0; ch < c; ++ch)
            v[i * c + ch] = float(0.5 * std::sin(2 * std::numbers::pi * freqs[ch] * double(i) / kRate));
    return v;
}

/** Magnitude at frequency f of one channel over a Hann-windowed stretch of frames. */
double magnitudeAt(const std::vector<float> &v, unsigned c, unsigned ch, std::size_t start, std::size_t len,
                   double f) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < len; ++i) {
        // The window falls to zero at both ends, which keeps a strong tone that is cut off
        // mid-cycle from spreading into distant frequencies.
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(len - 1));
        const double x = w * v[(start + i) * c + ch];
        const double ph = 2 * std::numbers::pi * f * double(i) / kRate;
        // Correlates with a cosine and a sine; the hypot of the two sums hardly depends on the
        // tone's phase, which a stretch may change.
        re += x * std::cos(ph);
        im -= x * std::sin(ph);
    }
    return std::hypot(re, im);
}

/** The strongest frequency of a channel, scanned in 1 Hz steps over lo ... hi, measured in the
    middle of the buffer (away from the library's ramp-in and ramp-out). */
double peakFrequency(const std::vector<float> &v, unsigned c, unsigned ch, std::size_t frames, double lo,
                     double hi) {
    const std::size_t len = 8192;
    // frames must be at least 8192, or this unsigned difference wraps. The shortest use is 33075
    // frames, which gives 16537 - 4096 = 12441.
    const std::size_t start = frames / 2 - len / 2;
    double best = lo, bestMag = -1;
    for (double f = lo; f <= hi; f += 1.0) {
        const double m = magnitudeAt(v, c, ch, start, len, f);
        if (m > bestMag) {
            bestMag = m;
            best = f;
        }
    }
    return best;
}

/** Runs a stretch into a buffer with a sentinel tail, so a write past M frames shows. */
struct Result {
    bool ok;
    std::vector<float> out;
};
Result run(const TimeStretchEngine &engine, const std::vector<float> &in, unsigned c, double t, double p,
           std::size_t m, const TimeStretchEngine::Progress &progress = {},
           const TimeStretchEngine::Cancelled &cancelled = {}) {
    Result r;
    // The engine is told m, so the marker must survive in the 64 frames added past it.
    r.out.assign((m + 64) * c, kSentinel);
    r.ok = engine.stretch(in.data(), in.size() / c, c, t, p, r.out.data(), m, progress, cancelled);
    return r;
}

TEST(TimeStretchEngine, FillsExactlyTheRequestedFrames) {
    struct Case {
        const char *name;
        TimeStretchEngine::Engine engine;
        unsigned channels;
        double t, p;
        // Independent of t: below t the output is cut short, above t it is padded with silence.
        double lengthFactor; // M = lengthFactor * N
    };
    const Case cases[] = {
        {"half as long, mono", TimeStretchEngine::Engine::Faster, 1, 0.5, 1.0, 0.5},
        {"1.25 longer, stereo", TimeStretchEngine::Engine::Faster, 2, 1.25, 1.0, 1.25},
        {"twice as long, stereo", TimeStretchEngine::Engine::Faster, 2, 2.0, 1.0, 2.0},
        {"pitch only keeps the length", TimeStretchEngine::Engine::Faster, 2, 1.0, 1.5, 1.0},
        {"finer engine, twice as long", TimeStretchEngine::Engine::Finer, 2, 2.0, 1.0, 2.0},
        {"output cut short of the stretch", TimeStretchEngine::Engine::Faster, 1, 2.0, 1.0, 1.5},
        {"output padded past the stretch", TimeStretchEngine::Engine::Faster, 2, 0.5, 1.0, 1.0},
    };
    const std::size_t n = 22050;
    for (const auto &c : cases) {
        const TimeStretchEngine engine(c.engine);
        const auto in = sines(n, c.channels == 1 ? std::vector<double>{440} : std::vector<double>{440, 660});
        const std::size_t m = std::size_t(c.lengthFactor * double(n));
        const Result r = run(engine, in, c.channels, c.t, c.p, m);
        ASSERT_TRUE(r.ok) << c.name;
        for (std::size_t i = m * c.channels; i < r.out.size(); ++i)
            ASSERT_EQ(r.out[i], kSentinel) << c.name << ": wrote past M at sample " << i;
        // The stretched sound fills the frames the ratio gives, to its last tenth (no silent
        // tail); only what lies past it is silence.
        const std::size_t sounding = std::min(m, std::size_t(c.t * double(n)));
        auto peak = [&](std::size_t from, std::size_t to) {
            double v = 0;
            for (std::size_t i = from * c.channels; i < to * c.channels; ++i)
                v = std::max(v, double(std::fabs(r.out[i])));
            return v;
        };
        EXPECT_GT(peak(sounding / 2, sounding * 6 / 10), 0.3) << c.name;
        // For t = 0.5 and m = n = 22050, sounding is 11025: this looks at frames 9371 up to 10473,
        // and the silence check below starts at 11089.
        EXPECT_GT(peak(sounding * 85 / 100, sounding * 95 / 100), 0.3) << c.name;
        // 64 frames past the expected end are left as slack for the tail. When sounding equals m
        // the range is empty and the peak is 0.
        const double late = peak(std::min(m, sounding + 64), m);
        EXPECT_EQ(late, 0.0) << c.name;
    }
}

TEST(TimeStretchEngine, StretchKeepsPitchAndShiftMovesIt) {
    struct Case {
        const char *name;
        double t, p;
    };
    const Case cases[] = {{"stretched by 1.5", 1.5, 1.0},
                          {"shrunk to 0.75", 0.75, 1.0},
                          {"shifted up by 1.5", 1.0, 1.5},
                          {"shifted down by 0.8", 1.0, 0.8}};
    const std::vector<double> freqs = {440.0, 660.0}; // distinct per channel: a swap would show
    const std::size_t n = 44100;
    const auto in = sines(n, freqs);
    const TimeStretchEngine engine;
    for (const auto &c : cases) {
        const std::size_t m = std::size_t(c.t * double(n));
        const Result r = run(engine, in, 2, c.t, c.p, m);
        ASSERT_TRUE(r.ok) << c.name;
        for (unsigned ch = 0; ch < 2; ++ch) {
            // Only p moves the tone; t changes the length alone, so a stretch by 1.5 still wants
            // 440 and 660 Hz.
            const double want = freqs[ch] * c.p;
            // The scan range has to hold the wanted tones: the lowest is 440 * 0.8 = 352 Hz, the
            // highest 660 * 1.5 = 990 Hz.
            const double got = peakFrequency(r.out, 2, ch, m, 200, 1200);
            // The faster engine's transient handling smears a steady tone by up to 2 % (measured;
            // the finer engine is exact); a wrong or inverted factor is off by 20 % or more.
            EXPECT_NEAR(got, want, 0.03 * want) << c.name << ", channel " << ch;
        }
    }
}

TEST(TimeStretchEngine, ProgressRisesToTheCeiling) {
    const auto in = sines(40000, {330.0});
    std::vector<double> seen;
    const Result r = run(TimeStretchEngine(), in, 1, 1.25, 1.0, 50000, [&](double f) { seen.push_back(f); });
    ASSERT_TRUE(r.ok);
    ASSERT_GE(seen.size(), 10u) << "reported per block of both passes";
    // Strictly greater: a value reported twice, or a restart from zero at the second pass, fails.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_GT(seen.front(), 0.0);
    EXPECT_DOUBLE_EQ(seen.back(), TimeStretchEngine::kProgressCeiling);
}

TEST(TimeStretchEngine, BlocksGrowWithTheInputWithinBounds) {
    constexpr std::size_t small = TimeStretchEngine::kBlockFrames, large = TimeStretchEngine::kMaxBlockFrames;
    constexpr std::size_t perPass = TimeStretchEngine::kBlocksPerPass;
    // One frame more than perPass small blocks can hold already moves to twice the block; ten
    // minutes of sound stay at the largest.
    const struct {
        std::size_t frames, block;
    } cases[] = {
        {0, small},
        {perPass * small, small},
        {perPass * small + 1, 2 * small},
        {perPass * large, large},
        {std::size_t(600) * TimeStretchEngine::kSampleRate, large},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TimeStretchEngine::blockFramesFor(c.frames), c.block) << c.frames;
}

TEST(TimeStretchEngine, CancelStopsWithinOneBlock) {
    const auto in = sines(20 * TimeStretchEngine::kBlockFrames, {330.0, 440.0});
    // Raised before the start, during the study pass and during processing (blocks 20 onward).
    for (int raiseAt : {1, 5, 25}) {
        int polls = 0;
        int progressAfterCancel = 0;
        bool raised = false;
        const Result r = run(
            TimeStretchEngine(), in, 2, 1.5, 1.0, 30 * TimeStretchEngine::kBlockFrames,
            [&](double) { progressAfterCancel += raised ? 1 : 0; },
            [&] {
                // Answers true from poll raiseAt on. raised is shared with the progress callback,
                // which counts a report that comes after that answer.
                raised = ++polls >= raiseAt;
                return raised;
            });
        EXPECT_FALSE(r.ok) << "cancel at poll " << raiseAt;
        EXPECT_EQ(polls, raiseAt) << "no block runs once cancelled";
        EXPECT_EQ(progressAfterCancel, 0);
    }
}

TEST(TimeStretchEngine, RefusesBadInputAndLogs) {
    const auto in = sines(1000, {440.0});
    std::vector<float> out(4000, kSentinel);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        const float *in;
        unsigned c;
        double t, p;
        float *out;
    };
    // Each row spoils one argument and keeps the others valid, so a refusal can be put down to
    // that one. The input holds 1000 mono samples, so too many channels must be refused before the
    // samples are read.
    const Case cases[] = {
        {"no channels", in.data(), 0, 1.0, 1.0, out.data()},
        {"too many channels", in.data(), TimeStretchEngine::kMaxChannels + 1, 1.0, 1.0, out.data()},
        {"null input", nullptr, 1, 1.0, 1.0, out.data()},
        {"null output", in.data(), 1, 1.0, 1.0, nullptr},
        {"NaN ratio", in.data(), 1, nan, 1.0, out.data()},
        {"zero ratio", in.data(), 1, 0.0, 1.0, out.data()},
        {"negative scale", in.data(), 1, 1.0, -2.0, out.data()},
        {"infinite scale", in.data(), 1, 1.0, inf, out.data()},
        {"absurd ratio", in.data(), 1, 1000.0, 1.0, out.data()},
    };
    for (const auto &c : cases) {
        // A fresh capture per row keeps one row's message from passing the next.
        fnd::LogCapture log;
        EXPECT_FALSE(TimeStretchEngine().stretch(c.in, 1000, c.c, c.t, c.p, c.out, 1000)) << c.name;
        EXPECT_TRUE(log.contains("Time stretch: refused")) << c.name;
    }
}

TEST(TimeStretchEngine, EmptyInputGivesSilence) {
    std::vector<float> out(2 * 100, kSentinel);
    // A null input is accepted here because there are no frames to read, unlike the null row with
    // 1000 frames above; the output must still be overwritten with zeros.
    EXPECT_TRUE(TimeStretchEngine().stretch(nullptr, 0, 2, 1.5, 1.0, out.data(), 100));
    for (float x : out)
        ASSERT_EQ(x, 0.0f);
}

TEST(TimeStretchEngine, SwitchedOffByEnvironment) {
    const auto in = sines(1000, {440.0});
    std::vector<float> out(1000);
    // The variable belongs to the whole process, so it has to be removed again by the end, or
    // later tests would find the engine off. The changing answers below also rule out a value read
    // once and kept.
    ASSERT_EQ(setenv("VELMORA_RUBBERBAND", "OFF", 1), 0);
    EXPECT_FALSE(TimeStretchEngine::isAvailable());
    {
        fnd::LogCapture log;
        EXPECT_FALSE(TimeStretchEngine().stretch(in.data(), 1000, 1, 1.0, 1.0, out.data(), 1000));
        EXPECT_TRUE(log.contains("switched off"));
    }
    ASSERT_EQ(setenv("VELMORA_RUBBERBAND", "ON", 1), 0);
    EXPECT_TRUE(TimeStretchEngine::isAvailable());
    ASSERT_EQ(unsetenv("VELMORA_RUBBERBAND"), 0);
    EXPECT_TRUE(TimeStretchEngine::isAvailable());
}

TEST(TimeStretchEngine, EngineSetting) {
    EXPECT_EQ(TimeStretchEngine::engineNamed("finer"), TimeStretchEngine::Engine::Finer);
    // The name must match exactly: a capital letter with a trailing space gives the faster engine,
    // as does an unknown name.
    for (const char *other : {"", "faster", "Finer ", "r3"})
        EXPECT_EQ(TimeStretchEngine::engineNamed(other), TimeStretchEngine::Engine::Faster) << other;
    EXPECT_EQ(TimeStretchEngine().engine(), TimeStretchEngine::Engine::Faster);
}

} // namespace
