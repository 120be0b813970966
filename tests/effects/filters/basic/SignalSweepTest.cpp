// Every filter of the amplitude, echo, modulation and reverb families: registered under its
// listed name, and finite on silence, full-scale noise and single impulses in mono and stereo.

#include "effects/filters/basic/BasicFilters.h"
#include "effects/filters/echo/SimpleDelayEcho.h"
#include "effects/filters/modulation/ModulationFilter.h"
#include "effects/filters/reverb/ExperimentalReverbFilter2.h"
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "tests/effects/kit/FilterTestKit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fnd::Value;

// One class may fill several rows, so className does not identify a setting. The failure messages
// below name only the class.
struct Setting {
    const char *className;
    Value options;
};

/** The screens' defaults, then the harshest settings they allow. */
std::vector<Setting> settings() {
    // A dictionary in place of a number makes the strength vary over the selection, so the rows
    // that use it exercise the automated path and not just a constant.
    const Value sweep = Value::dictionary({{"mode", 2}, {"value1", 0.0}, {"value2", 1.0}, {"count", 4.0}});
    return {
        {"Reverse", FilterOptionsEmpty()},
        {"Silence", FilterOptionsEmpty()},
        {"FadeIn", FilterOptionsEmpty()},
        {"FadeOut", FilterOptionsEmpty()},
        {"Normalise", Value::dictionary({{"level", 0.8}})},
        {"BasicGain", Value::dictionary({{"gain", 2.0}})},
        {"SimpleDelayEcho", Value::dictionary({{"delay", 11025}, {"feedback", 0.25}})},
        {"SimpleDelayEcho", Value::dictionary({{"delay", 1}, {"feedback", 1.0}})},
        {"ResonanceFilter", Value::dictionary({{"delay", 22050}, {"feedback", 0.95}, {"resonance", 0.5}})},
        {"ResonanceFilter", Value::dictionary({{"delay", 441}, {"feedback", 1.0}, {"resonance", 0.0}})},
        {"ModulationFilter", Value::dictionary({{"preset", 0}, {"strength", 1.0}, {"frequency", 440.0}})},
        {"ModulationFilter", Value::dictionary({{"preset", 1}, {"strength", sweep}, {"frequency", 0.001}})},
        {"FlangeFilter", Value::dictionary({{"delay", 0.5}, {"frequency", 10.0}})},
        {"FlangeFilter", Value::dictionary({{"delay", 1.0}, {"frequency", 0.001}})},
        {"ExperimentalReverbFilter2",
         Value::dictionary(
             {{"delay", 0.25}, {"earlyFeedback", 0.25}, {"tailTime", 1.0}, {"cutoff", 11025.0}})},
        {"ExperimentalReverbFilter2",
         Value::dictionary({{"delay", 0.0}, {"earlyFeedback", 1.0}, {"tailTime", 4.0}, {"cutoff", 22000.0}})},
        {"ExperimentalReverbFilter2Home", Value::dictionary({{"roomSize", 1.0}, {"thickness", 1.0}})},
        {"StereoSpacialiser", Value::dictionary({{"strength", sweep}})},
    };
}

TEST(FilterFamilies, RegisterUnderTheirListedNames) {
    // These are the same classes that settings() covers. The two lists are kept by hand, so a new
    // class has to be entered in both to get the registration check and the signal runs.
    const char *names[] = {"Reverse",
                           "Silence",
                           "FadeIn",
                           "FadeOut",
                           "Normalise",
                           "BasicGain",
                           "SimpleDelayEcho",
                           "ResonanceFilter",
                           "ModulationFilter",
                           "FlangeFilter",
                           "ExperimentalReverbFilter2",
                           "ExperimentalReverbFilter2Home",
                           "StereoSpacialiser"};
    // The loop runs before this test calls the installer, so the names must already be known to
    // makeFilter at this point. The assertion on the pointer comes first because the checks after
    // it dereference the filter.
    for (const char *name : names) {
        auto filter = FilterDatabase::makeFilter(name);
        ASSERT_TRUE(filter) << name << " is not registered";
        EXPECT_TRUE(fxtest::matchesTable(*filter)) << name;
        EXPECT_FALSE(filter->localizedDescription().empty()) << name;
        EXPECT_TRUE(filter->localizedFullDescription()) << name;
    }
    // The all-pass line is a building block, never listed.
    EXPECT_FALSE(FilterDatabase::classInfo(AllPassDelayFilter().className()));
    // The installer reaches every family.
    VelmoraInstallFilterLibrary();
    for (const char *name : names)
        EXPECT_TRUE(FilterDatabase::sharedDatabase().filterNamed(name)) << name;
}

TEST(FilterFamilies, StayFiniteOnSilenceNoiseAndImpulses) {
    vtest::TempDir dir;
    const std::uint32_t frames = 30000;
    for (std::uint32_t channels : {1u, 2u}) {
        // Silence must stay at index 0, because the loop below compares that signal's output
        // exactly. The impulses stand on the first and the last frame: the first leaves the whole
        // selection for echoes and tails, the last leaves no frame after it.
        const std::vector<std::vector<float>> signals{
            std::vector<float>(std::size_t(frames) * channels, 0.0f),
            fxtest::noise(frames, channels, 21, 1.0f),
            fxtest::impulse(frames, channels, 0, 1.0f),
            fxtest::impulse(frames, channels, frames - 1, -1.0f),
        };
        for (const Setting &s : settings()) {
            // One filter object takes all four signals in turn, so state left by the full-scale
            // noise would carry into the impulse runs unless each run starts afresh. Silence comes
            // first, on a new object.
            auto filter = FilterDatabase::makeFilter(s.className);
            ASSERT_TRUE(filter) << s.className;
            for (std::size_t i = 0; i < signals.size(); ++i) {
                const auto out = fxtest::runFilter(*filter, signals[i], channels, s.options, dir.path());
                ASSERT_TRUE(out.result) << s.className << " signal " << i;
                EXPECT_EQ(out.channels, channels) << s.className;
                // Echo and reverb tails are cut at the end of the selection: the output has
                // exactly as many samples as the input. Stopping here on a mismatch keeps the
                // later comparisons meaningful.
                ASSERT_EQ(out.samples.size(), signals[i].size()) << s.className;
                EXPECT_TRUE(fxtest::allFinite(out.samples))
                    << s.className << " signal " << i << " " << channels;
                if (i == 0) {
                    // Exact equality is meant. It accepts -0 as 0 but rejects NaN and the
                    // slightest offset or residue a filter might add.
                    EXPECT_EQ(out.samples, signals[0]) << s.className << " turned silence into sound";
                }
            }
        }
    }
}

TEST(FilterFamilies, EmptySelectionsGiveEmptyResults) {
    vtest::TempDir dir;
    for (const Setting &s : settings()) {
        auto filter = FilterDatabase::makeFilter(s.className);
        ASSERT_TRUE(filter) << s.className;
        // No samples with two channels means zero frames. The run must still hand back a sequence,
        // one of length 0, and not a null result, which would count as a failure.
        const auto out = fxtest::runFilter(*filter, {}, 2, s.options, dir.path());
        ASSERT_TRUE(out.result) << s.className;
        EXPECT_EQ(out.result->sampleCount(), 0u) << s.className;
    }
}

} // namespace
