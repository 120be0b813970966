// The generator, phaser, stretch, voice and loop families as the registry lists them.

#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

namespace {

TEST(FiltersThree, EveryClassIsRegisteredAsTheTableLists) {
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
        ASSERT_TRUE(filter) << name;
        EXPECT_TRUE(fxtest::matchesTable(*filter)) << name;
        EXPECT_FALSE(filter->localizedDescription().empty()) << name;
    }
}

} // namespace
