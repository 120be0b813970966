// The level, frequency, sample-wise and preset-equaliser families as the registry makes them:
// their table rows, and complete runs over degenerate selections.

#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "tests/effects/kit/FilterTestKit.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using fnd::Value;

// The options serve twice: as a normal setting to run with, and as the list of keys that the
// out-of-range test overwrites.
struct Family {
    const char* className;
    Value options; ///< the screen's defaults
};

std::vector<Family> families() {
    // DCInverse, DCInsideOut and DepopFilter have no keys, so the out-of-range test runs them with
    // an empty dictionary. A key left out of a row here is not tried with bad values there.
    return {
        {"NoiseGateFilter", Value::dictionary({{"cutoff", 0.1}, {"strength", 1.0}, {"harshness", 0.25}})},
        {"AmplitudeCompressionFilter", Value::dictionary({{"threshold", 0.5}, {"gainRatio", 0.5},
                                                          {"responseTime", 0.25}, {"rmsBufferTime", 0.25}})},
        {"PeakLimiterFilter", Value::dictionary({{"cutoffLevel", 0.75}})},
        {"LevelSmoothingFilter", Value::dictionary({{"cutoffLevel", 0.5}, {"harshness", 0.5}})},
        {"DuckingFilter", Value::dictionary({{"duckLevel", 0.5}, {"introTime", 0.25}, {"outroTime", 0.25}})},
        {"FrequencyCutFilter", Value::dictionary({{"cutoff", 11025}, {"bandMode", 2}})},
        {"FrequencyBoostFilter", Value::dictionary({{"cutoff", 11025}, {"bandMode", 3}, {"strength", 0.1}})},
        {"ChebyshevFilter", Value::dictionary({{"cutoff", 1000}, {"q", 0}, {"highpass", 0}, {"resonant", false}})},
        {"DCOffset", Value::dictionary({{"offset", 0}, {"relative", false}})},
        {"DCInverse", FilterOptionsEmpty()},
        {"DCInsideOut", FilterOptionsEmpty()},
        {"BitCrusherFilter", Value::dictionary({{"preset", 3}, {"strength", 1.0}})},
        {"FuzzboxFilter", Value::dictionary({{"preset", 2}, {"strength", 1.0}, {"frequency", 11025}})},
        {"DepopFilter", FilterOptionsEmpty()},
        {"iPodEQFilter", Value::dictionary({{"preset", 0}})},
    };
}

TEST(RegisteredFamilies, EveryClassIsMadeByTheRegistryWithItsTableRow) {
    // Each test calls the installer itself, so it can run alone or in any order. Calling it
    // repeatedly in one process must therefore do no harm.
    VelmoraInstallFilterLibrary();
    for (const Family& f : families()) {
        const auto filter = FilterDatabase::makeFilter(f.className);
        // The row is what the registry lists and the filter is what it makes. The comparisons
        // below require the two to agree on name, section and whether there is a UI, after both
        // pointers have been checked.
        const FilterClassInfo* row = FilterDatabase::classInfo(f.className);
        ASSERT_TRUE(filter) << f.className;
        ASSERT_TRUE(row) << f.className;
        EXPECT_EQ(filter->className(), f.className);
        EXPECT_EQ(filter->localizedName(), row->localizedName);
        EXPECT_EQ(filter->localizedSection(), row->localizedSection);
        EXPECT_EQ(filter->hasUI(), row->hasUI) << f.className;
        EXPECT_FALSE(filter->isGenerator());
        EXPECT_FALSE(filter->incompatibilityMessage());
    }
}

TEST(RegisteredFamilies, DegenerateSelectionsGiveFiniteAudioOfTheSameShape) {
    fnd::LogCapture quiet;
    VelmoraInstallFilterLibrary();
    vtest::TempDir dir;
    struct Input {
        const char* name;
        std::vector<float> samples;
        std::uint32_t channels;
    };
    std::vector<float> fullScale(2 * 30000);
    // A full-scale square wave that flips every seven values. Seven is odd, so in stereo every
    // other flip falls inside a frame: value 6 is the left sample of frame 3 at -1 and value 7 its
    // right sample at +1.
    for (std::size_t i = 0; i < fullScale.size(); ++i) fullScale[i] = (i / 7) % 2 ? 1.0f : -1.0f;
    // These lengths and levels hit divisions by a peak, an RMS or a frame count. The value 1e-30
    // is a normal float, but its square underflows to 0 in single precision, so a level measured
    // that way can be 0 although the samples are not.
    const std::vector<Input> inputs = {
        {"silence", std::vector<float>(2 * 40000, 0.0f), 2},
        {"mono silence", std::vector<float>(20000, 0.0f), 1},
        {"empty", {}, 2},
        {"one frame", {0.5f}, 1},
        {"full scale", fullScale, 2},
        {"tiny", std::vector<float>(5000, 1e-30f), 1},
    };
    for (const Family& f : families()) {
        const auto filter = FilterDatabase::makeFilter(f.className);
        ASSERT_TRUE(filter);
        // The empty dictionary makes every filter fall back on its own values for missing keys.
        // Both option sets and all six inputs go through the same filter object, twelve runs in a
        // row.
        for (const Value& options : {f.options, FilterOptionsEmpty()}) {
            for (const Input& in : inputs) {
                const fxtest::RunOutcome out = fxtest::runFilter(*filter, in.samples, in.channels, options, dir.path());
                ASSERT_TRUE(out.result) << f.className << " on " << in.name;
                EXPECT_EQ(out.channels, in.channels) << f.className << " on " << in.name;
                // The shape rule holds for the empty input too: a non-null result with no samples.
                EXPECT_EQ(out.samples.size(), in.samples.size()) << f.className << " on " << in.name;
                EXPECT_TRUE(fxtest::allFinite(out.samples)) << f.className << " on " << in.name;
            }
        }
    }
}

TEST(RegisteredFamilies, OutsideOptionsAreKeptInRange) {
    fnd::LogCapture quiet;
    VelmoraInstallFilterLibrary();
    vtest::TempDir dir;
    const double inf = std::numeric_limits<double>::infinity();
    // Stored options are outside input: huge, negative and non-finite values of every key.
    const std::vector<float> in = fxtest::noise(30000, 2, 19);
    for (const Family& f : families()) {
        const auto filter = FilterDatabase::makeFilter(f.className);
        // The finite values lie far outside any sensible range. NaN needs its own case because
        // every ordered comparison with it is false, so a range check written as two comparisons
        // can let it through.
        for (double bad : {-1e9, 1e9, inf, -inf, std::nan("")}) {
            // Every key gets the same bad number at once, including those whose defaults are
            // booleans or preset choices, so a preset of 1e9 must not be used as an index
            // unchecked.
            Value options = Value::dictionary({});
            if (const Value::Dictionary* d = f.options.dictionary())
                for (const auto& [key, value] : *d) options.set(key, Value(bad));
            // The five runs share one filter object, so a non-finite value kept in its state by
            // one run would show in the next.
            const fxtest::RunOutcome out = fxtest::runFilter(*filter, in, 2, options, dir.path());
            // A bad option must not make the run fail: a sequence has to come back, and its
            // samples must be finite. Their exact values are left open.
            ASSERT_TRUE(out.result) << f.className << " with " << bad;
            EXPECT_TRUE(fxtest::allFinite(out.samples)) << f.className << " with " << bad;
        }
    }
}

} // namespace
