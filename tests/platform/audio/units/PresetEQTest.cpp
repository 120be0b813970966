// The preset equaliser: its preset list, the exact flat chain and the measured responses.

#include "UnitTestSupport.h"

#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/PresetEQUnit.h"

#include <cmath>
#include <string>

using namespace vtest;
using aud::makeDescription;
using aud::SampleKind;

namespace {

// Selects the manual device before each test. The tests pull audio by calling AudioUnitRender
// themselves, so no device is ever pumped here.
class PresetEQ : public ::testing::Test {
protected:
    void SetUp() override { aud::AudioDevices::useManual(); }
};

// Chooses a preset by number alone; the name is left null. The status is returned unchecked so
// that callers can also test refusals.
OSStatus setPreset(AudioUnit eq, SInt32 number) {
    AUPreset p{number, nullptr};
    return AudioUnitSetProperty(eq, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &p, sizeof p);
}

TEST_F(PresetEQ, ListsItsFactoryPresetsFlatFirst) {
    OwnedUnit eq(kAudioUnitType_Effect, kAudioUnitSubType_AUiPodEQ);
    // The unit answers with a pointer to its preset array, so the property size is that of a
    // pointer, and the test does not free what it gets.
    const AUPresetArray* presets = nullptr;
    UInt32 size = sizeof presets;
    ASSERT_EQ(AudioUnitGetProperty(eq, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size), noErr);
    ASSERT_NE(presets, nullptr);
    // Preset numbers run from 0 to 16, which makes 17 and -1 the nearest values outside the range
    // refused below.
    ASSERT_EQ(presets->count, 17u);
    EXPECT_EQ(presets->presets[0].presetNumber, 0);
    EXPECT_STREQ(presets->presets[0].presetName, "Flat");
    EXPECT_STREQ(presets->presets[10].presetName, "Telephone");
    EXPECT_STREQ(presets->presets[16].presetName, "Mid Boost");

    AUPreset current{};
    // The size is both input and output, so it has to be set again when the destination changes
    // from a pointer to an AUPreset.
    size = sizeof current;
    ASSERT_EQ(AudioUnitGetProperty(eq, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &current, &size), noErr);
    // A new unit starts on preset 0, Flat, without being told.
    EXPECT_EQ(current.presetNumber, 0);
    ASSERT_EQ(setPreset(eq, 5), noErr);
    ASSERT_EQ(AudioUnitGetProperty(eq, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &current, &size), noErr);
    EXPECT_EQ(current.presetNumber, 5);
    EXPECT_STREQ(current.presetName, "Voice");
    EXPECT_EQ(setPreset(eq, 17), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(setPreset(eq, -1), kAudioUnitErr_InvalidPropertyValue);

    // This is the default limit per render call; the chain test below renders slices of exactly
    // this length and then one frame more.
    UInt32 maxFrames = 0;
    size = sizeof maxFrames;
    ASSERT_EQ(AudioUnitGetProperty(eq, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames, &size), noErr);
    EXPECT_EQ(maxFrames, 4096u);
    // Only float non-interleaved audio.
    EXPECT_EQ(setFormat(eq, kAudioUnitScope_Input, 0, makeDescription(SampleKind::Int16, 2, true)),
              kAudioUnitErr_FormatNotSupported);
}

TEST_F(PresetEQ, FlatChainThroughConvertersIsBitExact) {
    // callback (int16 stereo) -> converter -> EQ (Flat) -> converter -> int16, in the EQ's slices.
    const auto int16 = makeDescription(SampleKind::Int16, 2, true);
    const auto planar = makeDescription(SampleKind::Float32, 2, false);
    // Every value is a whole number of 1/32768 steps, so int16 to float and back must return the
    // same integer. Frame 1 of channel 1, for example, is 37 + 11 - 32768 = -32720. The channel
    // offset makes swapped channels show, except on every seventh frame, where both carry 0.5.
    Source player{int16, [](UInt32 ch, double t) {
                      const auto i = std::int64_t(t);
                      if (i % 7 == 0) return 0.5f; // 16,384
                      return float((i * 37 + ch * 11) % 65536 - 32768) / 32768.0f;
                  }};
    OwnedUnit in(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
    OwnedUnit eq(kAudioUnitType_Effect, kAudioUnitSubType_AUiPodEQ);
    OwnedUnit out(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
    ASSERT_EQ(setFormat(in, kAudioUnitScope_Input, 0, int16), noErr);
    ASSERT_EQ(setFormat(in, kAudioUnitScope_Output, 0, planar), noErr);
    ASSERT_EQ(setCallback(in, 0, &Source::render, &player), noErr);
    // The planar output format was set before this connection because the EQ takes only
    // non-interleaved float. The last converter's input format is never set here; it is left to
    // the connection from the EQ.
    ASSERT_EQ(connect(in, 0, eq, 0), noErr);
    ASSERT_EQ(connect(eq, 0, out, 0), noErr);
    ASSERT_EQ(setFormat(out, kAudioUnitScope_Output, 0, int16), noErr);
    // Bypass is switched off explicitly, so that bit exactness has to come from the Flat preset
    // and not from skipping the effect.
    const UInt32 bypass = 0;
    ASSERT_EQ(AudioUnitSetProperty(eq, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass, 4), noErr);
    ASSERT_EQ(setPreset(eq, 0), noErr);
    // Initialisation comes after all formats and connections, since formats are refused on an
    // initialised unit.
    for (AudioUnit u : {in.get(), eq.get(), out.get()}) ASSERT_EQ(AudioUnitInitialize(u), noErr);

    // Ten full slices, each as long as the EQ allows, so state carried from one slice to the next
    // is covered too.
    const UInt32 total = 40960, slice = 4096;
    std::vector<std::int16_t> buffer(slice * 2);
    for (UInt32 done = 0; done < total; done += slice) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{2, UInt32(buffer.size() * 2), buffer.data()};
        AudioTimeStamp ts;
        // The sample time moves on with each slice; the player computes its values from it, and
        // the expected values below use the same frame numbers.
        ts.mSampleTime = done;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        ASSERT_EQ(AudioUnitRender(out, nullptr, &ts, 0, slice, &list), noErr);
        for (UInt32 i = 0; i < slice; ++i) {
            for (UInt32 ch = 0; ch < 2; ++ch) {
                const float expect = player.sample(ch, done + i);
                ASSERT_EQ(buffer[2 * i + ch], std::int16_t(expect * 32768.0f)) << done + i;
            }
        }
        if (done == 0) {
            EXPECT_EQ(float(buffer[0]) / 32768.0f, 0.5f); // 16,384 comes back as 0.5
        }
    }
    // One more frame than the EQ's slice is refused.
    std::vector<std::int16_t> big(8194 * 2);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = AudioBuffer{2, UInt32(big.size() * 2), big.data()};
    AudioTimeStamp ts;
    const UInt32 bigSlice = 8192;
    // The last converter's own limit is raised to 8,192 first, so it lets 4,097 frames through and
    // the refusal has to come from further up the chain. The limit can be changed only while the
    // unit is uninitialised.
    ASSERT_EQ(AudioUnitUninitialize(out), noErr);
    ASSERT_EQ(AudioUnitSetProperty(out, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &bigSlice, 4), noErr);
    ASSERT_EQ(AudioUnitInitialize(out), noErr);
    EXPECT_EQ(AudioUnitRender(out, nullptr, &ts, 0, 4097, &list), kAudioUnitErr_TooManyFramesToProcess);
}

/** The EQ's gain at `hz` in dB, measured with a sine through the unit. */
double measuredGainDb(AudioUnit eq, double hz) {
    Source sine{makeDescription(SampleKind::Float32, 2, false),
                [hz](UInt32, double t) { return float(0.25 * std::sin(2 * M_PI * hz * t / 44100.0)); }};
    EXPECT_EQ(setCallback(eq, 0, &Source::render, &sine), noErr);
    std::vector<float> l(4096), r(4096);
    double sumSin = 0, sumCos = 0;
    // The first two slices are discarded so that the filters can settle after a preset change; the
    // next four are measured.
    const UInt32 warm = 8192, measure = 16384;
    for (UInt32 done = 0; done < warm + measure; done += 4096) {
        AudioBufferListStorage<2> list;
        list.mBuffers[0] = AudioBuffer{1, 4096 * 4, l.data()};
        list.mBuffers[1] = AudioBuffer{1, 4096 * 4, r.data()};
        AudioTimeStamp ts;
        ts.mSampleTime = done;
        EXPECT_EQ(AudioUnitRender(eq, nullptr, &ts, 0, 4096, list.list()), noErr);
        if (done < warm) continue;
        for (UInt32 i = 0; i < 4096; ++i) {
            // The phase counts frames from the start of the run, as the source does, and not from
            // the start of the slice; otherwise the sums of different slices would not add up.
            const double ph = 2 * M_PI * hz * double(done + i) / 44100.0;
            sumSin += r[i] * std::sin(ph);
            sumCos += r[i] * std::cos(ph);
        }
    }
    // A sine of amplitude A sums to about A * N / 2. An unchanged 0.25 over 16,384 frames gives
    // 2,048, which this turns back into 0.25, or 0 dB.
    const double amplitude = 2.0 * std::hypot(sumSin, sumCos) / measure;
    return 20.0 * std::log10(amplitude / 0.25);
}

// Measures each preset at each band frequency and compares with the table gain, within 0.5 dB. The
// unit stays initialised throughout, so presets must also take effect on a live unit.
TEST_F(PresetEQ, MeasuredResponsesMatchThePresetTable) {
    OwnedUnit eq(kAudioUnitType_Effect, kAudioUnitSubType_AUiPodEQ);
    ASSERT_EQ(AudioUnitInitialize(eq), noErr);
    int count = 0;
    const aud::EQPresetEntry* table = aud::eqPresetTable(&count);
    const double* freqs = aud::eqBandFrequencies();
    // The table index doubles as the preset number, so the table and the unit's preset list have
    // to keep the same order.
    for (int p = 0; p < count; ++p) {
        ASSERT_EQ(setPreset(eq, p), noErr);
        for (int k = 0; k < aud::kEQBands; ++k)
            EXPECT_NEAR(measuredGainDb(eq, freqs[k]), table[p].gainsDb[k], 0.5)
                << table[p].name << " at " << freqs[k] << " Hz";
    }
    // Bypass passes the audio through.
    ASSERT_EQ(setPreset(eq, 10), noErr);
    // Preset 10, Telephone, stays selected, so the 0 dB reading tests the bypass and not the Flat
    // curve.
    const UInt32 on = 1;
    ASSERT_EQ(AudioUnitSetProperty(eq, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, 4), noErr);
    EXPECT_NEAR(measuredGainDb(eq, 80), 0.0, 0.1); // the measurement's own leakage is about 0.05 dB
}

} // namespace
