/*
 * Runs the equaliser and its offline render chain on noise and tones, and compares the result with
 * the input as 16-bit conversion would leave it. The render loop pulls the chain in slices of up
 * to 4,096 frames, converts each to float and reports progress after it. To reach the failure
 * paths, a test node sits in the chain through a small filter subclass and returns errors for
 * chosen calls. Slice numbers, call numbers and progress reports therefore line up, and the
 * expectations rely on that.
 */
#include "effects/filters/eq/CoreEffectFilter.h"
#include "tests/effects/kit/FilterTestKit.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelUnit.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using fnd::Value;

/** What the 16-bit chain makes of a sample: the player's ×32,767 truncated, back ×2⁻¹⁵. */
std::vector<float> quantised(const std::vector<float>& in) {
    std::vector<float> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // The two scales differ on purpose of matching the chain: 0.5 becomes 16383.5, is cut to
        // 16383 and comes back as 0.49997. Rounding, or dividing by 32,767, would break the exact
        // comparisons below.
        const float s = std::clamp(std::trunc(in[i] * 32767.0f), -32768.0f, 32767.0f);
        out[i] = s / 32768.0f;
    }
    return out;
}

std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
    return n;
}

Value preset(int row) { return Value::dictionary({{"preset", row}, {"strength", 0.3}}); }

TEST(PresetEQ, FlatPresetGivesTheSixteenBitInput) {
    fnd::LogCapture quiet;
    iPodEQFilter eq;
    vtest::TempDir dir;
    // A row outside the list selects the first factory preset, which is flat. A mono selection
    // comes back mono, from the left channel of the stereo chain.
    for (std::uint32_t channels : {2u, 1u}) {
        // The 77 extra frames leave a short last slice after twelve full ones of 4,096, so the
        // tail is checked as well.
        const std::vector<float> in = fxtest::noise(3 * 16384 + 77, channels, 4, 0.9f);
        const fxtest::RunOutcome out = fxtest::runFilter(eq, in, channels, preset(99), dir.path());
        ASSERT_TRUE(out.result);
        EXPECT_EQ(out.channels, channels);
        // Equality is exact, so even a one-step change in a 16-bit sample fails.
        EXPECT_EQ(out.samples, quantised(in)) << channels << " channels";
    }
    EXPECT_EQ(eq.currentPresetName(), "");
}

TEST(PresetEQ, RowsStartAtTheSecondFactoryPreset) {
    fnd::LogCapture quiet;
    const std::vector<std::string> rows = iPodEQFilter::presetRows();
    ASSERT_GE(rows.size(), 2u);
    // The list leaves out the flat preset, so row 0 is the second factory preset and a row is one
    // less than its factory index.
    EXPECT_EQ(rows[0], "Bass Boost");
    iPodEQFilter eq;
    eq.prepareWithOptions(preset(0));
    EXPECT_EQ(eq.currentPresetName(), rows[0]);
    // A second prepare without a cleanup has to replace the selected preset. A negative row falls
    // back to the flat preset, just as one past the end does.
    eq.prepareWithOptions(preset(-5));
    EXPECT_EQ(eq.currentPresetName(), "Flat");
    eq.cleanupWithOptions(preset(0));
    // Row 0 boosts the bass by 6 dB and leaves the middle alone.
    EXPECT_NEAR(fxtest::responseAt(eq, 80, preset(0), 2).gainDb, 6.0, 0.5);
    EXPECT_NEAR(fxtest::responseAt(eq, 2500, preset(0), 2).gainDb, 0.0, 0.5);
}

TEST(PresetEQ, RendersInTheUnitsSlicesAndReportsUpToNinetyNinePercent) {
    fnd::LogCapture quiet;
    iPodEQFilter eq;
    vtest::TempDir dir;
    const fxtest::RunOutcome out = fxtest::runFilter(eq, fxtest::sine(40960, 2, 440), 2, preset(4), dir.path());
    ASSERT_TRUE(out.result);
    // The equaliser takes 4,096 frames at most: ten slices.
    ASSERT_EQ(out.progress.size(), 10u);
    // Each report is 0.99 × slices done / slices in all: 0.99 × 1 / 10 = 0.099 for the first.
    EXPECT_FLOAT_EQ(out.progress[0], 0.099f);
    EXPECT_FLOAT_EQ(out.progress.back(), 0.99f);
    EXPECT_TRUE(fxtest::allFinite(out.samples));
}

TEST(PresetEQ, SixteenBitOutputScales) {
    const std::int16_t in[] = {16384, -16384, 32767, -32768, 0, 1};
    float stereo[6], mono[3];
    CoreEffectFilter::copyOutput(in, 3, stereo, 2);
    // The input is three interleaved stereo frames, so a mono copy takes indices 0, 2 and 4 and
    // writes only three floats.
    CoreEffectFilter::copyOutput(in, 3, mono, 1);
    EXPECT_EQ(std::vector<float>(stereo, stereo + 6),
              (std::vector<float>{0.5f, -0.5f, 32767 / 32768.0f, -1.0f, 0.0f, 1 / 32768.0f}));
    EXPECT_EQ(std::vector<float>(mono, mono + 3), (std::vector<float>{0.5f, 32767 / 32768.0f, 0.0f}));
}

/** A pass-through node that fails the render calls it is told to. */
class FlakyNode : public OrvelCallbackUnit {
public:
    // The numbers in the list are call indices counted from 0, so they match slice indices in a
    // render that makes one call per slice.
    explicit FlakyNode(std::vector<int> failing, bool failAll = false) : failing_(std::move(failing)), all_(failAll) {
        streamDescription = OrvelSequencePlayer::outputFormatFor(true);
        callbackData.inputProc = &FlakyNode::render;
        // The callback finds its node through this address, so the node must stay in place, alive,
        // for as long as a chain can call it.
        callbackData.inputProcRefCon = this;
    }
    int calls = 0;

private:
    static OSStatus render(void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                           UInt32 frames, AudioBufferList* io) {
        auto* self = static_cast<FlakyNode*>(context);
        const int call = self->calls++;
        // The input is pulled even for a call that is going to fail. The source then keeps
        // advancing and later slices stay aligned, and the failed slice's buffer may hold real
        // audio, so any silence has to come from the render loop.
        const OSStatus status = self->upstreamRenderFlags(flags, ts, bus, frames, io);
        if (self->all_ || std::find(self->failing_.begin(), self->failing_.end(), call) != self->failing_.end())
            return -50;
        return status;
    }
    std::vector<int> failing_;
    bool all_;
};

// The node is borrowed, not owned, and may be null to stand for a filter without a unit. Tests
// declare the node before the filter so that it is destroyed after it.
class ChainFilter : public CoreEffectFilter {
public:
    explicit ChainFilter(FlakyNode* node) : node_(node) {}
    std::string className() const override { return "ChainFilter"; }
    std::string localizedName() const override { return "Chain"; }
    std::string localizedSection() const override { return "Test"; }
    std::string localizedDescription() const override { return "Renders through a test node"; }
    bool hasUI() const override { return false; }
    OrvelUnit* effectUnit() override { return node_; }

private:
    FlakyNode* node_;
};

TEST(OfflineRender, AFailedRenderGivesSilenceNeverThePreviousSlice) {
    fnd::LogCapture log;
    vtest::TempDir dir;
    const std::vector<float> in = fxtest::noise(4 * 4096, 2, 12);
    FlakyNode node({1, 3});
    ChainFilter filter(&node);
    const fxtest::RunOutcome out = fxtest::runFilter(filter, in, 2, FilterOptionsEmpty(), dir.path());
    ASSERT_TRUE(out.result);
    // Four slices make four calls, so a failed slice is not tried again.
    EXPECT_EQ(node.calls, 4);
    EXPECT_TRUE(log.contains("AU Error -50 / ffffffce"));
    const std::vector<float> q = quantised(in);
    for (std::size_t i = 0; i < q.size(); ++i) {
        // Samples are interleaved stereo, so one slice of 4,096 frames spans 8,192 values.
        const std::size_t slice = i / (2 * 4096);
        ASSERT_EQ(out.samples[i], (slice == 1 || slice == 3) ? 0.0f : q[i]) << i;
    }
}

TEST(OfflineRender, NothingWhenEveryRenderFailsOrNoUnitIsThere) {
    fnd::LogCapture log;
    vtest::TempDir dir;
    FlakyNode node({}, true);
    ChainFilter filter(&node);
    // 9,000 frames take three slices and all of them fail. Some failures leave silent gaps in a
    // valid result; failure of every slice gives no result.
    const fxtest::RunOutcome out = fxtest::runFilter(filter, fxtest::noise(9000, 1, 1), 1, FilterOptionsEmpty(),
                                                     dir.path());
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(log.contains("every render of the chain failed"));
    ChainFilter noUnit(nullptr);
    EXPECT_FALSE(fxtest::runFilter(noUnit, fxtest::noise(100, 1, 1), 1, FilterOptionsEmpty(), dir.path()).result);
    EXPECT_FALSE(noUnit.applyToSequence(nullptr, FilterOptionsEmpty(), nullptr, dir.path()));
    // Once the player has let go of the input (on the main queue), no file is left behind.
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return filesIn(dir.path()) == 0; }, 5.0));
}

TEST(OfflineRender, ACancelKeepsWhatWasRendered) {
    fnd::LogCapture quiet;
    vtest::TempDir dir;
    const std::vector<float> in = fxtest::noise(5 * 4096, 1, 3);
    FlakyNode node({});
    ChainFilter filter(&node);
    fxtest::RecordingProgress progress(2);
    // Started directly rather than through the kit's run helper, because the test has to supply
    // its own progress object, which cancels after two reports.
    auto result = FilterRun(filter, fxtest::sequenceOf(in, 1, dir.path()), FilterOptionsEmpty(), &progress, dir.path());
    ASSERT_TRUE(result);
    const std::vector<float> out = fxtest::samplesOf(*result);
    const std::vector<float> q = quantised(in);
    // The selection is mono, so the index is a frame number and the first two slices end at 8,192.
    // What follows is silence.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 2 * 4096 ? q[i] : 0.0f) << i;
}

} // namespace
