// The generator, phaser, stretch, voice and loop families as the registry lists them.

#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(FiltersThree, EveryClassIsRegisteredAsTheTableLists) {
    VelmoraInstallFilterLibrary();
    const char* classes[] = {"WhiteNoiseSynthesiser", "WaveSynthesiser", "SilenceInsert", "ClickTrack",
                             "PhaserFilter",          "ChorusFilter",    "TimeStretchFilter", "PitchShiftFilter",
                             "PitchBendFilter",       "MonsterVoiceFilter", "GramophoneFilter", "GrainChaosFilter",
                             "LoopFilter",            "SoftLoopFilter"};
    for (const char* name : classes) {
        auto filter = FilterDatabase::makeFilter(name);
        ASSERT_TRUE(filter) << name;
        const FilterClassInfo* info = FilterDatabase::classInfo(name);
        ASSERT_TRUE(info) << name;
        EXPECT_EQ(filter->className(), name);
        EXPECT_EQ(filter->localizedName(), info->localizedName) << name;
        EXPECT_EQ(filter->localizedSection(), info->localizedSection) << name;
        EXPECT_EQ(filter->hasUI(), info->hasUI) << name;
        EXPECT_EQ(filter->isGenerator(), info->isGenerator) << name;
        EXPECT_EQ(filter->isGeneratorOnly(), info->isGeneratorOnly) << name;
        EXPECT_FALSE(filter->localizedDescription().empty()) << name;
    }
}

} // namespace
