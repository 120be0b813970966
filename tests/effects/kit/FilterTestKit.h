#pragma once

// The filter test kit: signals, runs over real waves, a frequency-response probe, a chunking check
// and a scan for NaN and infinity. Header-only, shared by the framework's and the filters' tests.
//
//     vtest::TempDir dir;
//     auto out = fxtest::runFilter(filter, fxtest::sine(44100, 2, 440), 2, options, dir.path());
//     EXPECT_TRUE(fxtest::allFinite(out.samples));
//     EXPECT_TRUE(fxtest::chunkInvariant(filter, fxtest::noise(50000, 2, 7), 2, options));
//     EXPECT_NEAR(fxtest::responseAt(filter, 1000, options).gainDb, -3.0, 0.5);

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterRandom.h"
#include "effects/framework/FlatteningFilter.h"
#include "effects/framework/VelmoraFilter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace fxtest {

constexpr double kRate = 44100.0;

// Signals ---------------------------------------------------------------------------------------
// Interleaved, the same in every channel unless said otherwise.

/** `amplitude` at frame `at`, 0 elsewhere. */
inline std::vector<float> impulse(std::uint32_t frames, std::uint32_t channels, std::uint32_t at = 0,
                                  float amplitude = 1.0f) {
    std::vector<float> v(std::size_t(frames) * channels, 0.0f);
    if (at < frames)
        for (std::uint32_t c = 0; c < channels; ++c)
            v[std::size_t(at) * channels + c] = amplitude;
    return v;
}

/** A sine of `hz` (phase in radians at frame 0), computed in double. */
inline std::vector<float> sine(std::uint32_t frames, std::uint32_t channels, double hz,
                               float amplitude = 0.5f, double phase = 0) {
    std::vector<float> v(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float s = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate + phase));
        for (std::uint32_t c = 0; c < channels; ++c)
            v[std::size_t(i) * channels + c] = s;
    }
    return v;
}

/** A straight line from `from` at frame 0 to `to` at the last frame. */
inline std::vector<float> ramp(std::uint32_t frames, std::uint32_t channels, float from = -1.0f,
                               float to = 1.0f) {
    std::vector<float> v(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double x = frames > 1 ? double(i) / (frames - 1) : 0.0;
        const float s = float(from + (to - from) * x);
        for (std::uint32_t c = 0; c < channels; ++c)
            v[std::size_t(i) * channels + c] = s;
    }
    return v;
}

/** Uniform noise in ±amplitude from a private seeded source: channels differ, runs repeat. */
inline std::vector<float> noise(std::uint32_t frames, std::uint32_t channels, unsigned seed = 1,
                                float amplitude = 0.5f) {
    FilterRandomSource random(seed);
    std::vector<float> v(std::size_t(frames) * channels);
    for (float &s : v)
        s = amplitude * random.bipolar();
    return v;
}

/** Frame i holds i (left) and i + 0.5 (right): a moved, dropped or swapped sample shows at once. */
inline std::vector<float> staircase(std::uint32_t frames, std::uint32_t channels) {
    std::vector<float> v(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            v[std::size_t(i) * channels + c] = float(i) + 0.5f * c;
    return v;
}

/** One channel of interleaved samples. */
inline std::vector<float> channel(const std::vector<float> &samples, std::uint32_t channels,
                                  std::uint32_t which) {
    std::vector<float> v;
    v.reserve(samples.size() / std::max(channels, 1u));
    for (std::size_t i = which; i < samples.size(); i += channels)
        v.push_back(samples[i]);
    return v;
}

// Sequences -------------------------------------------------------------------------------------

/** A sequence over a new wave in `folder` holding `samples` (interleaved, `channels` 1 or 2). */
inline std::shared_ptr<const OrvelWaveSequence>
sequenceOf(const std::vector<float> &samples, std::uint32_t channels, const std::string &folder) {
    const StreamDescription d = StreamDescription::workingFormat(channels);
    const auto frames = std::uint32_t(samples.size() / channels);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, "KitInput", folder);
    if (!wave) return nullptr;
    if (frames) {
        float *p = wave->mutableData();
        if (!p) return nullptr;
        std::copy(samples.begin(), samples.end(), p);
    }
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

/** Every sample of a result, interleaved in its own channel count. */
inline std::vector<float> samplesOf(const WaveAccess &source) {
    const std::uint32_t ch = std::max(1u, source.audioDescription()->mChannelsPerFrame);
    std::vector<float> out(std::size_t(source.sampleCount()) * ch);
    const std::uint32_t n = source.write(source.sampleCount(), out.data());
    out.resize(std::size_t(n) * ch);
    return out;
}

// Runs ------------------------------------------------------------------------------------------

/** A progress target that records every value and answers a cancel once asked to (at once, or
    after a number of progress reports). */
class RecordingProgress : public ProgressProtocol {
public:
    explicit RecordingProgress(int cancelAfterReports = -1) : cancelAfter_(cancelAfterReports) {}
    void setProgress(float p) override { values.push_back(p); }
    bool cancelled() const override {
        ++polls;
        return cancelAfter_ >= 0 && int(values.size()) >= cancelAfter_;
    }
    std::vector<float> values;
    mutable int polls = 0;

private:
    int cancelAfter_;
};

struct RunOutcome {
    FilterResult result;
    std::vector<float> samples; ///< the result's samples, interleaved
    std::uint32_t channels = 0; ///< the result's channel count
    std::vector<float> progress;
};

/** One complete run (prepare, apply, cleanup) of `filter` over `input`, as the editor makes it. */
inline RunOutcome runFilter(VelmoraFilter &filter, const std::vector<float> &input, std::uint32_t channels,
                            const FilterOptionsDictionary &options, const std::string &folder) {
    RunOutcome out;
    auto sequence = sequenceOf(input, channels, folder);
    RecordingProgress progress;
    out.result = FilterRun(filter, sequence, options, &progress, folder);
    out.progress = progress.values;
    if (out.result) {
        out.channels = out.result->audioDescription()->mChannelsPerFrame;
        out.samples = samplesOf(*out.result);
    }
    return out;
}

/** A generator's run without input (create mode). */
inline RunOutcome runGenerator(VelmoraFilter &filter, const FilterOptionsDictionary &options,
                               const std::string &folder) {
    RunOutcome out;
    out.result = FilterRun(filter, nullptr, options, nullptr, folder);
    if (out.result) {
        out.channels = out.result->audioDescription()->mChannelsPerFrame;
        out.samples = samplesOf(*out.result);
    }
    return out;
}

// Checks ----------------------------------------------------------------------------------------

/** Whether a filter answers as its row of the registry's table says (class name, name,
    section, screen and generator flags). */
inline ::testing::AssertionResult matchesTable(const VelmoraFilter &filter) {
    if (auto mismatch = FilterDatabase::tableMismatch(filter))
        return ::testing::AssertionFailure() << *mismatch;
    return ::testing::AssertionSuccess();
}

/** The index of the first NaN or infinite sample. */
inline std::optional<std::size_t> firstNonFinite(const std::vector<float> &samples) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (!std::isfinite(samples[i])) return i;
    return std::nullopt;
}

inline ::testing::AssertionResult allFinite(const std::vector<float> &samples) {
    if (auto i = firstNonFinite(samples))
        return ::testing::AssertionFailure()
               << "sample " << *i << " of " << samples.size() << " is " << samples[*i];
    return ::testing::AssertionSuccess();
}

/** The largest |a − b| and where it is; sizes must match. */
inline ::testing::AssertionResult samplesNear(const std::vector<float> &a, const std::vector<float> &b,
                                              float tolerance) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ: " << a.size() << " and " << b.size();
    std::size_t worst = 0;
    float worstDiff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = std::fabs(a[i] - b[i]);
        if (!(d <= worstDiff)) { // NaN counts as worst
            worstDiff = d;
            worst = i;
            if (std::isnan(d)) break;
        }
    }
    if (!(worstDiff <= tolerance))
        return ::testing::AssertionFailure()
               << "sample " << worst << ": " << a[worst] << " vs " << b[worst] << " (difference " << worstDiff
               << ", tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

/** Runs a flattening filter's hooks directly over `input`: prepare, prepass, filterData in
    chunks of `chunk` frames (0: the whole buffer in one call), cleanup. The samples afterwards. */
inline std::vector<float> processInChunks(FlatteningFilter &filter, std::vector<float> input,
                                          std::uint32_t channels, const FilterOptionsDictionary &options,
                                          std::uint32_t chunk) {
    const auto frames = std::uint32_t(input.size() / channels);
    filter.prepareWithOptions(options);
    filter.prepassData(input.data(), frames, channels, options);
    if (chunk == 0 || chunk >= frames) {
        filter.filterData(input.data(), frames, channels, options, 0, frames);
    } else {
        for (std::uint32_t offset = 0; offset < frames; offset += chunk) {
            const std::uint32_t n = std::min(chunk, frames - offset);
            filter.filterData(input.data() + std::size_t(offset) * channels, n, channels, options, offset,
                              frames);
        }
    }
    filter.cleanupWithOptions(options);
    return input;
}

/** Whether a chunkable filter gives the same result whatever the chunking: runs of chunks of 1,
    7, 4,096, 16,384 and 16,385 frames (or `chunks`) are compared with one whole call. A filter
    that is not chunkable passes (the driver never chunks it). */
inline ::testing::AssertionResult
chunkInvariant(FlatteningFilter &filter, const std::vector<float> &input, std::uint32_t channels,
               const FilterOptionsDictionary &options, float tolerance = 1e-6f,
               std::vector<std::uint32_t> chunks = {1, 7, 4096, 16384, 16385}) {
    // Some filters decide in prepare whether they can be chunked.
    filter.prepareWithOptions(options);
    const bool chunkable = filter.chunkable();
    filter.cleanupWithOptions(options);
    if (!chunkable) return ::testing::AssertionSuccess() << "not chunkable";
    const std::vector<float> whole = processInChunks(filter, input, channels, options, 0);
    for (std::uint32_t chunk : chunks) {
        const std::vector<float> chunked = processInChunks(filter, input, channels, options, chunk);
        if (auto r = samplesNear(chunked, whole, tolerance); !r) return r << " with chunks of " << chunk;
    }
    return ::testing::AssertionSuccess();
}

/** The amplitude of the `hz` component of one channel, Hann-windowed, so a probe tone that is
    not a whole number of cycles long still reads within a fraction of a percent. */
inline double toneAmplitude(const std::vector<float> &samples, std::uint32_t channels, std::uint32_t which,
                            double hz, std::size_t firstFrame = 0) {
    const std::size_t frames = samples.size() / channels;
    if (firstFrame >= frames) return 0;
    const std::size_t n = frames - firstFrame;
    std::complex<double> sum = 0;
    double weights = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
        const double phase = 2 * std::numbers::pi * hz * double(firstFrame + i) / kRate;
        sum += w * double(samples[(firstFrame + i) * channels + which]) * std::polar(1.0, -phase);
        weights += w;
    }
    return weights > 0 ? 2 * std::abs(sum) / weights : 0;
}

struct Response {
    double gain = 0;   ///< output amplitude over input amplitude at the probe frequency
    double gainDb = 0; ///< 20·log10(gain); −inf for no output
};

/** The frequency response of a filter at `hz`: a sine of `amplitude` for `frames` frames goes
    through a complete run, and the second half of the output (past the settling) is measured
    on channel `which`. */
inline Response responseAt(VelmoraFilter &filter, double hz, const FilterOptionsDictionary &options,
                           std::uint32_t channels = 1, std::uint32_t frames = 44100, float amplitude = 0.25f,
                           std::uint32_t which = 0) {
    vtest::TempDir dir("probe");
    const RunOutcome out =
        runFilter(filter, sine(frames, channels, hz, amplitude), channels, options, dir.path());
    Response r;
    if (!out.result || out.channels == 0) return r;
    r.gain = toneAmplitude(out.samples, out.channels, std::min(which, out.channels - 1), hz,
                           out.samples.size() / out.channels / 2) /
             amplitude;
    r.gainDb = 20 * std::log10(r.gain);
    return r;
}

} // namespace fxtest
