// The hardware unit and the mixer through the manual device: cycles, sums, the shared microphone
// frames, disconnects, dispose, stop, and no allocation inside a cycle.

#include "UnitTestSupport.h"

#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/HardwareIOUnit.h"
#include "tests/support/AllocationCounter.h"

#include <cmath>
#include <memory>

using namespace vtest;
using aud::makeDescription;
using aud::SampleKind;

namespace {

// Every cycle in these tests is this long, and buffers hold kFrames * 2 floats because the device
// output is interleaved stereo.
constexpr UInt32 kFrames = 512;

// The mixer's output feeds output bus 0 of the hardware unit, so one pump of the device pulls the
// whole graph. A test sets bus formats and input enabling first, then calls startGraph, then pump;
// those properties are refused once a unit is initialised, while callbacks and connections may
// still change.
class Graph : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual device is selected before any unit is created, because startGraph later asks
        // the hardware unit for it.
        aud::AudioDevices::useManual();
        io = std::make_unique<OwnedUnit>(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
        mixer = std::make_unique<OwnedUnit>(kAudioUnitType_Mixer, kAudioUnitSubType_AU3DMixerEmbedded);
        // Buses 0 to 33 exist after this; the tests use bus 32 for the microphone. The count has
        // to be set before startGraph initialises the mixer.
        const UInt32 buses = 34;
        ASSERT_EQ(AudioUnitSetProperty(*mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses, 4), noErr);
        ASSERT_EQ(connect(*mixer, 0, *io, 0), noErr);
    }
    void TearDown() override {
        // The mixer is destroyed before the unit that pulls from it. The hardware unit may still
        // be started here, but a cycle runs only when a test pumps the device.
        mixer.reset();
        io.reset();
    }
    // Has to run before startGraph. Input scope of bus 1 is the microphone side, unlike bus 0,
    // which plays.
    void enableInput() {
        const UInt32 one = 1;
        ASSERT_EQ(AudioUnitSetProperty(*io, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4), noErr);
    }
    // Initialises the source unit before its consumer and looks up the device last. The fatal
    // assertions only leave this helper, not the calling test.
    void startGraph() {
        ASSERT_EQ(AudioUnitInitialize(*mixer), noErr);
        ASSERT_EQ(AudioUnitInitialize(*io), noErr);
        ASSERT_EQ(AudioOutputUnitStart(*io), noErr);
        device = aud::manualDeviceOf(*io);
        ASSERT_NE(device, nullptr);
    }
    /** One cycle; answers the interleaved stereo output. */
    std::vector<float> pump(const std::vector<float>* in = nullptr, UInt32 frames = kFrames) {
        // The fill value lies outside the clipped range of -1 to 1, so a sample the device never
        // wrote cannot pass for audio. The check on the next line is an EXPECT because fatal
        // assertions need a function returning void.
        std::vector<float> out(frames * 2, -9.0f);
        EXPECT_TRUE(device->pump(frames, in ? in->data() : nullptr, out.data()));
        return out;
    }

    std::unique_ptr<OwnedUnit> io, mixer;
    // Not owned, and null until startGraph has run, so pump must not be called earlier.
    aud::ManualDevice* device = nullptr;
};

TEST_F(Graph, ThirtyFourBusesOfInt16AndFloatSumExactly) {
    // Bus b carries (b + 1) / 1024, exact in both forms; bus 0 is a staircase in int16 so a
    // dropped, doubled or misplaced frame shows; mono buses feed both channels.
    std::vector<std::unique_ptr<Source>> sources;
    // The three remainders mix sample type, channel count and interleaving. Bus 1, for example, is
    // stereo float in separate buffers, bus 9 is mono float, and bus 0 is mono int16. Only odd
    // buses can be non-interleaved, so int16 is always packed here.
    for (UInt32 b = 0; b < 34; ++b) {
        const bool int16 = b % 2 == 0;
        const bool mono = b % 3 == 0;
        auto fmt = makeDescription(int16 ? SampleKind::Int16 : SampleKind::Float32, mono ? 1 : 2, b % 4 != 1);
        // Each source lives on the heap because the mixer is given its raw address, which must
        // stay put while the vector grows.
        auto s = std::make_unique<Source>();
        s->format = fmt;
        if (b == 0)
            s->sample = [](UInt32 ch, double t) { return float((std::int64_t(t) % 4096) * (ch ? -1 : 1)) / 32768.0f; };
        else
            s->sample = [b](UInt32, double) { return float(b + 1) / 1024.0f; };
        ASSERT_EQ(setFormat(*mixer, kAudioUnitScope_Input, b, fmt), noErr);
        ASSERT_EQ(setCallback(*mixer, b, &Source::render, s.get()), noErr);
        sources.push_back(std::move(s));
    }
    startGraph();
    float constant = 0;
    // The numerators 2 to 34 add up to 594, so the constant is 594 / 1024 = 0.580078125. Every
    // partial sum is a multiple of 1/1024 and exact in a float, which is why the order of mixing
    // cannot matter and the test may compare with ASSERT_EQ.
    for (UInt32 b = 1; b < 34; ++b) constant += float(b + 1) / 1024.0f;
    for (int cycle = 0; cycle < 3; ++cycle) {
        const std::vector<float> out = pump();
        for (UInt32 i = 0; i < kFrames; ++i) {
            // The staircase runs on across cycles: frame 0 of cycle 2 expects 1024 / 32768 =
            // 0.03125. Its highest value here is 1535 / 32768, so the total stays below 1 and is
            // never clipped.
            const float stair = float((cycle * kFrames + i) % 4096) / 32768.0f;
            // Bus 0 is mono, so its left staircase feeds both channels.
            ASSERT_EQ(out[2 * i], constant + stair) << "cycle " << cycle << " frame " << i;
            ASSERT_EQ(out[2 * i + 1], constant + stair) << "cycle " << cycle << " frame " << i;
        }
    }
    // One call per cycle for each source: a bus pulled twice would also advance or repeat its
    // audio.
    for (const auto& s : sources) EXPECT_EQ(s->calls, 3);
}

TEST_F(Graph, BusGainScalesItsBusAndTheOutputIsClipped) {
    // With the gain of 0.5 the left channel becomes 0.25 and the right -1.5, so one channel stays
    // in range and the other has to be clipped.
    Source loud{makeDescription(SampleKind::Float32, 2, true), [](UInt32 ch, double) { return ch ? -3.0f : 0.5f; }};
    ASSERT_EQ(setCallback(*mixer, 4, &Source::render, &loud), noErr);
    ASSERT_EQ(AudioUnitSetParameter(*mixer, kMultiChannelMixerParam_Volume, kAudioUnitScope_Input, 4, 0.5f, 0), noErr);
    startGraph();
    const std::vector<float> out = pump();
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], -1.0f); // -1.5 clipped by the hardware unit
    // The peaks are magnitudes taken in the mixer, before the hardware unit clips: the right one
    // reads 1.5 although the device received -1.0.
    Float32 peaks[2];
    UInt32 size = sizeof peaks;
    ASSERT_EQ(AudioUnitGetProperty(*mixer, kVelmoraMixerProperty_OutputPeaks, kAudioUnitScope_Global, 0, peaks, &size), noErr);
    EXPECT_EQ(peaks[0], 0.25f);
    EXPECT_EQ(peaks[1], 1.5f);
}

// Stands in for an application's input callback: when told that frames are ready, it pulls them
// from bus 1 of the hardware unit into its own buffer.
struct MicTap {
    AudioUnit io;
    std::vector<std::int16_t> got;
    // Starts at a value other than noErr, so a callback that never ran fails the status check.
    OSStatus status = 1;
    static OSStatus input(void* ctx, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                          UInt32 frames, AudioBufferList*) {
        auto* t = static_cast<MicTap*>(ctx);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        // The byte size is samples times two: 1,024 int16 samples give 2,048 bytes, enough for 512
        // stereo frames.
        list.mBuffers[0] = AudioBuffer{2, UInt32(t->got.size() * 2), t->got.data()};
        t->status = AudioUnitRender(t->io, flags, ts, bus, frames, &list);
        return t->status;
    }
};

TEST_F(Graph, InputCallbackAndBus32SeeTheSameCapturedFrames) {
    enableInput();
    const auto int16 = makeDescription(SampleKind::Int16, 2, true);
    // Output scope of bus 1 is the format in which clients receive the microphone. It is set
    // before startGraph, while the unit still accepts format changes.
    ASSERT_EQ(setFormat(*io, kAudioUnitScope_Output, 1, int16), noErr);
    MicTap tap{*io, std::vector<std::int16_t>(kFrames * 2, 0)};
    AURenderCallbackStruct cb{&MicTap::input, &tap};
    ASSERT_EQ(AudioUnitSetProperty(*io, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb, sizeof cb), noErr);
    startGraph();
    // Pass-through is connected while the graph runs.
    ASSERT_EQ(connect(*io, 1, *mixer, 32), noErr);

    std::vector<float> in(kFrames * 2);
    for (UInt32 i = 0; i < kFrames; ++i) {
        // Each value is a whole int16 step, so the trip through the int16 client format and back
        // to float loses nothing. Frame 100 carries 100 on the left and -100 on the right.
        in[2 * i] = float(i) / 32768.0f;
        in[2 * i + 1] = -float(i) / 32768.0f;
    }
    // Both readers are served within this one cycle; if the first pull used up the captured
    // frames, the second comparison in the loop below would fail.
    const std::vector<float> out = pump(&in);
    ASSERT_EQ(tap.status, noErr);
    for (UInt32 i = 0; i < kFrames * 2; ++i) {
        ASSERT_EQ(tap.got[i], std::int16_t(in[i] * 32768.0f)) << i;
        ASSERT_EQ(out[i], in[i]) << i;
    }

    // Outside a cycle there are no captured frames.
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = AudioBuffer{2, UInt32(tap.got.size() * 2), tap.got.data()};
    AudioTimeStamp ts;
    EXPECT_EQ(AudioUnitRender(*io, nullptr, &ts, 1, kFrames, &list), kAudioUnitErr_CannotDoInCurrentContext);

    // Disconnecting bus 32 silences the pass-through; the callback still meters.
    AudioUnitConnection none{nullptr, 0, 32};
    // A null source unit means disconnect, and the last field of the structure names the same bus
    // as the element argument.
    ASSERT_EQ(AudioUnitSetProperty(*mixer, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 32, &none, sizeof none), noErr);
    const std::vector<float> silent = pump(&in);
    // Frame 100 is checked because frame 0 of the input is zero anyway and would look silent even
    // while connected.
    EXPECT_EQ(silent[2 * 100], 0.0f);
    EXPECT_EQ(tap.got[2 * 100], 100);
}

TEST_F(Graph, DisconnectAndDisposeSpareTheOtherBuses) {
    // The three levels are distinct powers of two, so each sum tells which buses were heard: 0.875
    // is all three, 0.625 lacks b, and 0.125 is a alone.
    auto constant = [](float v) {
        return std::make_unique<Source>(Source{makeDescription(SampleKind::Float32, 2, true), [v](UInt32, double) { return v; }});
    };
    auto a = constant(0.125f), b = constant(0.25f), c = constant(0.5f);
    ASSERT_EQ(setCallback(*mixer, 0, &Source::render, a.get()), noErr);
    ASSERT_EQ(setCallback(*mixer, 1, &Source::render, b.get()), noErr);
    // Bus 2 is fed through a converter unit, so disposing that unit must drop the connection.
    OwnedUnit conv(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
    ASSERT_EQ(setCallback(conv, 0, &Source::render, c.get()), noErr);
    // The converter is initialised here because startGraph only takes care of the mixer and the
    // hardware unit.
    ASSERT_EQ(AudioUnitInitialize(conv), noErr);
    ASSERT_EQ(connect(conv, 0, *mixer, 2), noErr);
    startGraph();
    EXPECT_EQ(pump()[0], 0.875f);

    // A null callback clears the bus input, here while the graph is running.
    ASSERT_EQ(setCallback(*mixer, 1, nullptr, nullptr), noErr);
    EXPECT_EQ(pump()[0], 0.625f);

    // The source unit goes away while the mixer is still running. The connection on bus 2 must
    // then read back as null, and the next pump must leave that bus out.
    conv.dispose();
    AudioUnitConnection left{};
    UInt32 size = sizeof left;
    ASSERT_EQ(AudioUnitGetProperty(*mixer, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 2, &left, &size), noErr);
    EXPECT_EQ(left.sourceAudioUnit, nullptr);
    EXPECT_EQ(pump()[0], 0.125f);
}

TEST_F(Graph, StopIsSynchronousAndRestartResumes) {
    Source s{makeDescription(SampleKind::Float32, 2, true), [](UInt32, double) { return 0.5f; }};
    ASSERT_EQ(setCallback(*mixer, 0, &Source::render, &s), noErr);
    startGraph();
    pump();
    ASSERT_EQ(AudioOutputUnitStop(*io), noErr);
    std::vector<float> out(kFrames * 2, -9.0f);
    // A stopped device refuses the cycle: the buffer keeps its fill value and the source is not
    // called again, so its count stays at 1.
    EXPECT_FALSE(device->pump(kFrames, nullptr, out.data()));
    EXPECT_EQ(out[0], -9.0f);
    EXPECT_EQ(s.calls, 1);
    // Restarting needs no new initialisation, because stopping leaves both units initialised and
    // connected.
    ASSERT_EQ(AudioOutputUnitStart(*io), noErr);
    EXPECT_EQ(pump()[0], 0.5f);
    // An uninitialised mixer renders nothing; the hardware then outputs silence.
    ASSERT_EQ(AudioUnitUninitialize(*mixer), noErr);
    EXPECT_EQ(pump()[0], 0.0f);
}

TEST_F(Graph, ACycleWithThirtyFourActiveBusesAllocatesNothing) {
    enableInput();
    std::vector<std::unique_ptr<Source>> sources;
    for (UInt32 b = 0; b < 34; ++b) {
        // Bus 32 is left for the microphone, so 33 callbacks and one connection make up the 34
        // active buses.
        if (b == 32) continue;
        auto fmt = makeDescription(b % 2 ? SampleKind::Float32 : SampleKind::Int16, 2, true);
        sources.push_back(std::make_unique<Source>(Source{fmt, [](UInt32, double t) { return float(std::sin(t * 0.01)) * 0.01f; }}));
        ASSERT_EQ(setFormat(*mixer, kAudioUnitScope_Input, b, fmt), noErr);
        ASSERT_EQ(setCallback(*mixer, b, &Source::render, sources.back().get()), noErr);
    }
    ASSERT_EQ(connect(*io, 1, *mixer, 32), noErr);
    startGraph();
    std::vector<float> in(kFrames * 2, 0.1f), out(kFrames * 2);
    // The first cycle is run before counting starts, so anything set up on first use is not
    // charged to the steady state.
    device->pump(kFrames, in.data(), out.data()); // warm up
    vtest::AllocationCounter allocs;
    // The device is pumped directly because the fixture's own pump creates a vector on each call,
    // which the counter would see.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(device->pump(kFrames, in.data(), out.data()));
    EXPECT_EQ(allocs.count(), 0u);
    // Guards against passing for the wrong reason: a graph that rendered nothing would not
    // allocate either.
    EXPECT_NE(out[0], 0.0f);
}

} // namespace
