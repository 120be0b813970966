// The generator, phaser, stretch, voice and loop families as the registry lists them.

#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "tests/effects/filters/generators/BundleSoundsScope.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

namespace {

TEST(FiltersThree, EveryClassIsRegisteredAsTheTableLists) {
    // Names can only be looked up once the library is installed. Both tests install it so that
    // either can run alone, which means it may be installed twice in one process.
    VelmoraInstallFilterLibrary();
    const char *classes[] = {"WhiteNoiseSynthesiser",
                             "WaveSynthesiser",
                             "SilenceInsert",
                             "ClickTrack",
                             "PhaserFilter",
                             "ChorusFilter",
                             "TimeStretchFilter",
                             "PitchShiftFilter",
                             "PitchBendFilter",
                             "MonsterVoiceFilter",
                             "GramophoneFilter",
                             "GrainChaosFilter",
                             "LoopFilter",
                             "SoftLoopFilter"};
    for (const char *name : classes) {
        auto filter = FilterDatabase::makeFilter(name);
        // Stops at a missing class, since the checks below dereference the filter. Those checks
        // only record a failure, so one run can report several mismatches.
        ASSERT_TRUE(filter) << name;
        EXPECT_TRUE(fxtest::matchesTable(*filter)) << name;
        EXPECT_FALSE(filter->localizedDescription().empty()) << name;
    }
}

TEST(FiltersThree, AFolderThatCannotTakeNewWavesGivesNoResult) {
    VelmoraInstallFilterLibrary();
    // The bundled sounds are in place, so a click track that gives nothing fails because of the
    // folder and not for want of its tick.
    fxtest::BundleSoundsScope sounds;
    vtest::TempDir dir;
    auto input = fxtest::sequenceOf(fxtest::noise(3000, 2, 1), 2, dir.path());
    // Neither level of this path exists. The input was written to the valid folder above, so only
    // the output has nowhere to go.
    const std::string nowhere = dir.path() + "/missing/folder";
    // The two loop entries differ in what they need: plain repetition can reuse the existing wave,
    // while repeats with a pitch change need new samples and so a file.
    struct Case {
        const char* name;
        fnd::Value options;
        bool result; // only the filters that write no new wave still answer
    } cases[] = {
        {"WhiteNoiseSynthesiser", fnd::Value::dictionary({{"duration", 0.5}}), false},
        {"WaveSynthesiser", fnd::Value::dictionary({{"duration", 0.5}, {"frequency", 440}}), false},
        {"SilenceInsert", fnd::Value::dictionary({{"duration", 0.5}}), true},
        {"ClickTrack", fnd::Value::dictionary({{"bpm", 60}, {"clicks", 2}}), false},
        {"PhaserFilter", FilterOptionsEmpty(), false},
        {"ChorusFilter", FilterOptionsEmpty(), false},
        {"TimeStretchFilter", fnd::Value::dictionary({{"timeFactor", 1.5}}), false},
        {"PitchShiftFilter", fnd::Value::dictionary({{"pitchFactor", 2.0}, {"grainStretch", true}}), false},
        {"PitchBendFilter", FilterOptionsEmpty(), false},
        {"MonsterVoiceFilter", FilterOptionsEmpty(), false},
        {"GramophoneFilter", FilterOptionsEmpty(), false},
        {"GrainChaosFilter", fnd::Value::dictionary({{"duration", 1.0}}), false},
        {"LoopFilter", fnd::Value::dictionary({{"count", 3}}), true},
        {"LoopFilter", fnd::Value::dictionary({{"count", 3}, {"applyFX", true}, {"pitchFactor", 2.0}}), false},
        {"SoftLoopFilter", FilterOptionsEmpty(), false},
    };
    for (const Case& c : cases) {
        auto filter = FilterDatabase::makeFilter(c.name);
        ASSERT_TRUE(filter) << c.name;
        const bool generator = filter->isGenerator();
        // Generators are run without a selection and the rest on the shared input. The filter runs
        // directly here because the output folder must differ from the one holding the input.
        auto result = FilterRun(*filter, generator ? nullptr : input, c.options, nullptr, nowhere);
        EXPECT_EQ(bool(result), c.result) << c.name << " " << c.options.description();
    }
}

} // namespace
