// The graph host, the unit wrappers and the stream-description texts.

#include "core/engine/OrvelUnitProperties.h"
#include "core/engine/Tamburet.h"
#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/HardwareIOUnit.h"
#include "platform/audio/units/SampleFormat.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using aud::makeDescription;
using aud::SampleKind;

// Drives the audio engine from the manual device, which is chosen before each test, so cycles run
// only when a test pumps them. The tests build small graphs in which a software node supplies
// known samples through its callback, the unit wrappers convert or mix them, and the result is
// compared exactly. Others check property access, presets, the text for stream formats and what
// happens when a component is absent. The shared host outlives each test, so a test that changes
// it must set its state first and take its own nodes off again.
class Engine : public ::testing::Test {
protected:
    void SetUp() override { aud::AudioDevices::useManual(); }
};

/** A software node rendering a constant in the format it declares. */
class ConstantNode : public OrvelCallbackUnit {
public:
    ConstantNode(SampleKind kind, UInt32 channels, float value) : value_(value) {
        streamDescription = makeDescription(kind, channels, true);
        // The callback carries a raw pointer to this node, so the node must stay where it is, and
        // stay alive, for as long as a unit may pull from it.
        callbackData = AURenderCallbackStruct{&render, this};
    }

private:
    static OSStatus render(void* ctx, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                           AudioBufferList* io) {
        auto* self = static_cast<ConstantNode*>(ctx);
        aud::PcmLayout l;
        aud::pcmLayout(self->streamDescription, &l);
        std::vector<float> v(frames, self->value_);
        // The same vector serves as left and right, so each channel carries the constant.
        aud::writePlanes(l, io, frames, v.data(), v.data());
        return noErr;
    }
    float value_;
};

TEST_F(Engine, SharedHostOwnsAHardwareUnitFedByThe3DMixer) {
    Tamburet* host = Tamburet::sharedInstance();
    EXPECT_EQ(Tamburet::sharedInstance(), host);
    Tamburet::set3DMixerDesired(false); // too late: the host exists
    ASSERT_NE(host->mixer()->unit(), nullptr);
    EXPECT_EQ(host->mixer()->description()->componentDescription().componentSubType, kAudioUnitSubType_AU3DMixerEmbedded);
    // Read back from the hardware unit's input bus 0, the connection shows which unit feeds it.
    AudioUnitConnection c{};
    UInt32 size = sizeof c;
    ASSERT_EQ(AudioUnitGetProperty(host->hardware()->unit(), kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, &c, &size), noErr);
    EXPECT_EQ(c.sourceAudioUnit, host->mixer()->unit());
}

TEST_F(Engine, HostMixesSoftwareNodesAndDisconnectClearsOnlyTheNamedBus) {
    Tamburet* host = Tamburet::sharedInstance();
    // The host may still be initialised from an earlier use, so it is taken down before its bus
    // count and connections change, and brought up again once both nodes are attached.
    host->uninitialise();
    host->mixer()->setInputBusCount(34);
    EXPECT_EQ(host->mixer()->inputBusCount(), 34u);
    // Both values and their sum, 0.375, are exact in 16 bits and in float, so the checks below can
    // use equality. They are declared in the test while the host lives on, so both buses must be
    // cleared before it ends.
    ConstantNode player(SampleKind::Int16, 2, 0.25f), scrubber(SampleKind::Int16, 2, 0.125f);
    host->connect(&player, 0, host->mixer(), 5);
    host->connect(&scrubber, 0, host->mixer(), 33);
    host->initialise();
    host->play();
    aud::ManualDevice* device = aud::manualDeviceOf(host->hardware()->unit());
    ASSERT_NE(device, nullptr);
    std::vector<float> out(1024);
    ASSERT_TRUE(device->pump(512, nullptr, out.data()));
    EXPECT_EQ(out[0], 0.375f);
    EXPECT_EQ(host->mixer()->leftPeak(), 0.375f);
    EXPECT_EQ(host->mixer()->rightPeak(), 0.375f);

    // Bus 5 carries the player although the scrubber is named. Losing 0.25 and keeping 0.125
    // proves that the bus number alone decides.
    host->disconnect(&scrubber, 0, host->mixer(), 5); // the source named is not used
    ASSERT_TRUE(device->pump(512, nullptr, out.data()));
    EXPECT_EQ(out[0], 0.125f);
    host->disconnect(nullptr, 0, host->mixer(), 33);
    host->stop();
    EXPECT_FALSE(device->pump(512, nullptr, out.data()));
}

// Names come out in bit order: 9 is 1 + 8, and 44 is 4 + 8 + 32. Bits without a name are gathered
// at the end in decimal and hex, and no flags at all give an empty text.
TEST_F(Engine, FormatFlagsText) {
    struct Case {
        UInt32 flags;
        const char* text;
    } cases[] = {
        {9, "Float Packed"},
        {9 | 0x10000, "Float Packed (plus 65536/10000)"},
        {0, ""},
        {44, "SignedInteger Packed NonInterleaved"},
        {127, "Float BigEndian SignedInteger Packed AlignedHigh NonInterleaved NonMixable"},
    };
    for (const Case& c : cases) EXPECT_EQ(OrvelFormatFlagsText(c.flags), c.text) << c.flags;
}

TEST_F(Engine, PrintsAStreamDescription) {
    fnd::LogCapture log;
    const StreamDescription d = StreamDescription::workingFormat(2);
    OrvelPrintStreamDescription(&d);
    // The whole list is compared, so an extra, missing or reordered line fails too. Two channels
    // of 32-bit float give the 8 bytes per frame.
    const std::vector<std::string> want = {
        "- - - - - - - - - - - - - - - - - - - -", "  Sample Rate:44100.000000", "  Format ID:lpcm",
        "  Format Flags:x9 [Float Packed]",         "  Bytes per Packet:8",       "  Frames per Packet:1",
        "  Bytes per Frame:8",                      "  Channels per Frame:2",     "  Bits per Channel:32",
        "- - - - - - - - - - - - - - - - - - - -"};
    EXPECT_EQ(log.lines(), want);
}

TEST_F(Engine, PropertyReadsRespectTheDestinationsSize) {
    OrvelConverterUnit conv;
    fnd::LogCapture log;
    // Four bytes cannot hold a stream description. The read must fail and leave the value 77 as it
    // was, not write past it.
    UInt32 small = 77;
    EXPECT_EQ(OrvelGetUnitProperty(conv.unit(), kAudioUnitProperty_StreamFormat, &small, kAudioUnitScope_Input, 0),
              kAudioUnitErr_InvalidPropertySize);
    EXPECT_EQ(small, 77u);
    EXPECT_TRUE(log.contains("AU Error -21016 / "));

    StreamDescription target = makeDescription(SampleKind::Int16, 1, true);
    conv.setTargetFormat(target);
    EXPECT_EQ(conv.targetFormat(), target);
    // Setting the target leaves the source side at its float default.
    EXPECT_EQ(conv.sourceFormat().mFormatFlags, kAudioFormatFlagsNativeFloatPacked);
}

TEST_F(Engine, UnitDescriptionsAndUnavailableUnits) {
    // Zero for subtype and manufacturer matches any, so both mixers are found. The checks below
    // depend on their order.
    auto mixers = OrvelUnitDescription::unitDescriptionsMatchingType(kAudioUnitType_Mixer, 0, 0);
    ASSERT_EQ(mixers.size(), 2u);
    EXPECT_EQ(mixers[0]->componentDescription().componentSubType, kAudioUnitSubType_MultiChannelMixer);
    EXPECT_EQ(mixers[1]->componentDescription().componentSubType, kAudioUnitSubType_AU3DMixerEmbedded);
    EXPECT_EQ(OrvelUnitDescription(mixers[1]->component()).componentDescription().componentManufacturer,
              kAudioUnitManufacturer_Apple);

    // Components we do not have: the wrapper logs and goes on with a null instance.
    fnd::LogCapture log;
    OrvelReverbUnit reverb;
    OrvelParametricEQUnit eq;
    EXPECT_EQ(reverb.unit(), nullptr);
    EXPECT_EQ(eq.unit(), nullptr);
    // With no instance behind the wrapper the value is not kept: the gain reads back as 0, not 3.
    reverb.setGain(3);
    EXPECT_EQ(reverb.gain(), 0.0f);
    EXPECT_TRUE(log.contains("AU Error"));
}

TEST_F(Engine, PresetsOfTheEqualiserAndOfAUnitWithout) {
    OrveliPodEQUnit eq;
    const auto presets = eq.presets();
    ASSERT_EQ(presets.size(), 17u);
    EXPECT_EQ(presets[0], (OrvelPresetPair{0, "Flat"}));
    EXPECT_EQ(presets[1], (OrvelPresetPair{1, "Bass Boost"}));
    eq.setCurrentPreset(presets[3]);
    EXPECT_EQ(eq.currentPreset(), presets[3]);

    fnd::LogCapture log;
    OrvelConverterUnit conv;
    // A unit without factory presets gives an empty list, so callers can loop over the result
    // without a special case.
    EXPECT_TRUE(OrvelFactoryPresets(conv.unit()).empty());
}

TEST_F(Engine, OfflineChainOfWrappersRendersTheFlatPresetExactly) {
    ConstantNode player(SampleKind::Int16, 2, 0.5f); // 16,384
    OrvelConverterUnit in, out;
    OrveliPodEQUnit eq;
    in.setSourceFormat(*player.outputFormat());
    StreamDescription eqFormat;
    // The equaliser's own input format is asked for and becomes the first converter's target, so
    // the two agree without the test naming a format.
    OrvelGetUnitProperty(eq.unit(), kAudioUnitProperty_StreamFormat, &eqFormat, kAudioUnitScope_Input, 0);
    in.setTargetFormat(eqFormat);
    in.setUpstreamUnit(&player);
    eq.setUpstreamUnit(&in);
    out.setUpstreamUnit(&eq);
    out.setTargetFormat(*player.outputFormat());
    eq.setCurrentPreset(eq.presets()[0]);
    // Formats and upstream links are all in place before any unit is initialised.
    for (OrvelUnit* u : std::initializer_list<OrvelUnit*>{&in, &eq, &out}) u->initialise();

    std::vector<std::int16_t> buffer(4096 * 2);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // The size is in bytes: 4,096 frames of two 16-bit samples make 16,384.
    list.mBuffers[0] = AudioBuffer{2, UInt32(buffer.size() * 2), buffer.data()};
    AudioTimeStamp ts;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    // Rendering the last unit pulls the whole chain: out asks eq, eq asks in, and in calls the
    // player.
    ASSERT_EQ(AudioUnitRender(out.unit(), nullptr, &ts, 0, 4096, &list), noErr);
    // Equality on each sample shows that the flat preset and both conversions change nothing, not
    // even by rounding.
    for (std::int16_t s : buffer) ASSERT_EQ(s, 16384);
    EXPECT_EQ(buffer[0] * (1.0f / 32768.0f), 0.5f);
}

TEST_F(Engine, SoftwareNodes) {
    OrvelTestSignalGeneratorUnit tone;
    EXPECT_EQ(tone.outputFormat()->mSampleRate, 22050);
    std::vector<std::int16_t> samples(8);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = AudioBuffer{1, 16, samples.data()};
    AudioTimeStamp ts;
    // The tone takes its phase from the time stamp, so the first sample expected below is number
    // 100 of the sine, not number 0.
    ts.mSampleTime = 100;
    ASSERT_EQ(tone.callback()->inputProc(tone.callback()->inputProcRefCon, nullptr, &ts, 0, 8, &list), noErr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(samples[i], std::int16_t(std::sin((100 + i) * 0.12537875771522522) * 8000)) << i;

    ConstantNode source(SampleKind::Float32, 2, 0.5f);
    FloatTo8dot24ConverterUnit fixed;
    fixed.setUpstreamUnit(&source);
    std::vector<std::int32_t> l(16), r(16);
    AudioBufferListStorage<2> out;
    // One buffer per channel, each 16 frames of 4 bytes.
    out.mBuffers[0] = AudioBuffer{1, 64, l.data()};
    out.mBuffers[1] = AudioBuffer{1, 64, r.data()};
    ASSERT_EQ(fixed.callback()->inputProc(fixed.callback()->inputProcRefCon, nullptr, &ts, 0, 16, out.list()), noErr);
    // In 8.24 fixed point 1.0 is 2^24, so 0.5 is 8,388,608.
    EXPECT_EQ(l[0], 8388608);
    EXPECT_EQ(r[15], 8388608);
    // The buffers hold only 16 frames, so the node must refuse the count before it writes
    // anything.
    EXPECT_EQ(fixed.callback()->inputProc(fixed.callback()->inputProcRefCon, nullptr, &ts, 0, 4097, out.list()),
              kAudioUnitErr_TooManyFramesToProcess);
    aud::PcmLayout layout;
    EXPECT_TRUE(aud::pcmLayout(*fixed.outputFormat(), &layout));
    EXPECT_EQ(layout.kind, aud::SampleKind::Fixed824);
}

} // namespace
