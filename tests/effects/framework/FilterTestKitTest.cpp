// The kit's checks must catch the faults they exist for: a chunk-dependent position, a wrong
// response, a stray NaN, a listing slip.

#include "tests/effects/kit/FilterTestKit.h"
#include "effects/framework/FilterOptionsJson.h"
#include "effects/framework/MultisliderValue.h"

#include <gtest/gtest.h>

#include <complex>

namespace {

/** y += a·(x − y) per channel: a one-pole low-pass whose state runs across chunks. With
    `chunkRelative` it instead ramps its input by the position within the chunk, the classic
    chunking fault. */
class OnePole : public FlatteningFilter {
public:
    explicit OnePole(float a, bool chunkRelative = false) : a_(a), chunkRelative_(chunkRelative) {}
    std::string className() const override { return "OnePole"; }
    std::string localizedName() const override { return "One pole"; }
    std::string localizedSection() const override { return "Test"; }
    std::string localizedDescription() const override { return "Smooths"; }
    bool hasUI() const override { return false; }
    // Clears the state left by the last run, since the tests run one object several times and each
    // run must start from silence.
    void prepareWithOptions(const FilterOptionsDictionary &) override { y_[0] = y_[1] = 0; }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &, std::uint32_t offset,
                    std::uint32_t fullLength) override {
        for (std::uint32_t i = 0; i < length; ++i) {
            // The sound version uses the position in the whole input. Frame 6000 of 20000 gives
            // 0.3 however the run is split; counted within a 4000-frame chunk starting at 4000,
            // the same frame would give 2000 / 4000 = 0.5.
            const float x = chunkRelative_ ? float(i) / float(length) : float(offset + i) / float(fullLength);
            for (std::uint32_t c = 0; c < channels; ++c) {
                float &s = data[std::size_t(i) * channels + c];
                // The step starts from the previous output of the same channel, which may come
                // from the chunk before. Resetting it per chunk would make the result depend on
                // the chunk size.
                y_[c] += a_ * (s * (1 + x) - y_[c]);
                s = y_[c];
            }
        }
    }

private:
    float a_;
    bool chunkRelative_;
    // One running output per channel, which limits this filter to mono or stereo input.
    float y_[2] = {0, 0};
};

// The recurrence is y = (1 - a) * y + a * x, whose response is a / (1 - (1 - a) * z) with z
// standing for a delay of one sample, hence the negative angle. At 0 Hz this is a / a = 1, leaving
// just positionGain.
double onePoleGain(double a, double hz, double positionGain) {
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / fxtest::kRate);
    return positionGain * std::abs(a / (1.0 - (1 - a) * z));
}

TEST(FilterTestKit, ChunkCheckCatchesAChunkRelativePosition) {
    const auto input = fxtest::noise(20000, 2, 9);
    OnePole good(0.1f), bad(0.1f, true);
    // The good filter has to agree within 1e-6, while the bad one must fail even at 1e-3, so its
    // failure cannot be put down to rounding.
    EXPECT_TRUE(fxtest::chunkInvariant(good, input, 2, FilterOptionsEmpty(), 1e-6f));
    EXPECT_FALSE(fxtest::chunkInvariant(bad, input, 2, FilterOptionsEmpty(), 1e-3f));
}

TEST(FilterTestKit, ResponseProbeReadsTheAnalyticGain) {
    // The input is scaled by 1 + x, so the measured second half (x from 0.5 to 1) carries a mean
    // extra gain of 1.75 on top of the filter's own response.
    OnePole filter(0.05f);
    for (double hz : {50.0, 1000.0, 5000.0}) {
        const fxtest::Response r = fxtest::responseAt(filter, hz, FilterOptionsEmpty(), 2);
        // The tolerance is one percent of the expected gain, so it stays equally strict as the
        // gain falls at higher frequencies.
        EXPECT_NEAR(r.gain, onePoleGain(0.05, hz, 1.75), 0.01 * onePoleGain(0.05, hz, 1.75)) << hz;
    }
    EXPECT_NEAR(fxtest::toneAmplitude(fxtest::sine(30001, 1, 997, 0.3f), 1, 0, 997), 0.3, 0.003);
    // Probing the same tone at another frequency must read almost nothing, here under one percent
    // of its amplitude.
    EXPECT_LT(fxtest::toneAmplitude(fxtest::sine(30001, 1, 997, 0.3f), 1, 0, 3000), 0.003);
}

TEST(FilterTestKit, SignalsAndScans) {
    // Frame 1 of a stereo buffer fills indexes 2 and 3, so both channels carry the pulse.
    EXPECT_EQ(fxtest::impulse(4, 2, 1, 0.5f), (std::vector<float>{0, 0, 0.5f, 0.5f, 0, 0, 0, 0}));
    EXPECT_EQ(fxtest::ramp(3, 1, -1, 1), (std::vector<float>{-1, 0, 1}));
    // The value rises by 0.5 with each interleaved sample, not with each frame, so swapped
    // channels or frames show up.
    EXPECT_EQ(fxtest::staircase(2, 2), (std::vector<float>{0, 0.5f, 1, 1.5f}));
    // The last argument is the seed: the same seed repeats the samples and another one changes
    // them.
    EXPECT_EQ(fxtest::noise(64, 2, 4), fxtest::noise(64, 2, 4));
    EXPECT_NE(fxtest::noise(64, 2, 4), fxtest::noise(64, 2, 5));
    EXPECT_EQ(fxtest::channel({1, 2, 3, 4}, 2, 1), (std::vector<float>{2, 4}));

    EXPECT_TRUE(fxtest::allFinite(fxtest::sine(100, 2, 440)));
    std::vector<float> bad(10, 0.0f);
    bad[7] = INFINITY;
    EXPECT_EQ(fxtest::firstNonFinite(bad), 7u);
    bad[3] = NAN;
    EXPECT_FALSE(fxtest::allFinite(bad));
    // Even a tolerance as wide as 1 must not let NAN or infinity through.
    EXPECT_FALSE(fxtest::samplesNear(bad, std::vector<float>(10, 0.0f), 1));
}

TEST(FilterTestKit, TableCheckNamesTheSlip) {
    // Only the listing strings vary. The name is fixed and the missing UI comes from OnePole, so
    // the class name and section decide whether the row matches.
    class Listed : public OnePole {
    public:
        Listed(std::string cls, std::string section)
            : OnePole(1), cls_(std::move(cls)), section_(std::move(section)) {}
        std::string className() const override { return cls_; }
        std::string localizedName() const override { return "Fade In"; }
        std::string localizedSection() const override { return section_; }

    private:
        std::string cls_, section_;
    };
    EXPECT_TRUE(fxtest::matchesTable(Listed("FadeIn", "Amplitude")));
    const auto r = fxtest::matchesTable(Listed("FadeIn", "Technical"));
    EXPECT_FALSE(r);
    // A bare failure would not show which column was wrong, so the wording is checked too.
    EXPECT_NE(std::string(r.message()).find("section \"Technical\" instead of \"Amplitude\""),
              std::string::npos)
        << r.message();
    // The name and section fit a real row, but the class itself is not in the table.
    EXPECT_FALSE(fxtest::matchesTable(Listed("FadeInBase", "Amplitude")));
}

TEST(FilterOptionsJson, ReadsOptionFilesAndRefusesOthers) {
    std::string reason;
    auto o = FilterOptionsFromJson(R"({"gain": 0.5, "preset": 2, "name": "x", "on": true,
        "curve": {"mode": 3, "valueList": [[0, 0.25], [1, 0.75]]}})",
                                   &reason);
    ASSERT_TRUE(o) << reason;
    EXPECT_EQ(FilterOptionFloat(*o, "gain"), 0.5f);
    EXPECT_EQ(FilterOptionInteger(*o, "preset"), 2);
    EXPECT_EQ(FilterOptionString(*o, "name"), "x");
    EXPECT_TRUE(FilterOptionBool(*o, "on"));
    // The nested object is handed over as it was read, which shows that pairs such as [1, 0.75]
    // survive as position and value.
    MultisliderValue curve((*o)["curve"]);
    EXPECT_EQ(curve.mode(), 3);
    EXPECT_FLOAT_EQ(curve.valueAt(1), 0.75f);

    // Only an object at the top level is accepted, and null is refused even inside an array. The
    // rest are broken text, empty input and a bare number.
    for (const char *bad : {"[1, 2]", "{\"a\": null}", "{\"a\": [1, null]}", "{oops", "", "3"}) {
        // Emptied every round, so a reason left by an earlier case cannot satisfy the check.
        reason.clear();
        EXPECT_FALSE(FilterOptionsFromJson(bad, &reason)) << bad;
        EXPECT_FALSE(reason.empty()) << bad;
    }
}

} // namespace
