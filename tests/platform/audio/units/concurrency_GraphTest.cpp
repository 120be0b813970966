// Graph changes from the main thread while a render thread runs cycles: connections, callbacks,
// dispose and stop must never let a cycle touch a unit or context that has gone.

#include "UnitTestSupport.h"

#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/HardwareIOUnit.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace vtest;
using aud::makeDescription;
using aud::SampleKind;

namespace {

/** A callback context that notices use after it was retired. */
struct Counted {
    // The counters are atomic because the render thread writes them while the test thread reads
    // them.
    std::atomic<int> calls{0};
    std::atomic<bool> retired{false};
    std::atomic<int> lateCalls{0};
    static OSStatus render(void* ctx, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                           AudioBufferList* io) {
        auto* c = static_cast<Counted*>(ctx);
        // The object is still allocated while `retired` is set, so a call that comes too late
        // shows up as a number and not as a crash.
        if (c->retired.load()) c->lateCalls.fetch_add(1);
        c->calls.fetch_add(1);
        // Silence is written as 8 bytes per frame into the first buffer alone, so the bus must
        // have a format of at least that size: 512 frames clear 4096 bytes.
        std::memset(io->mBuffers[0].mData, 0, frames * 8);
        return noErr;
    }
};

// Rewires the mixer until the time is up, while another thread renders. A context is flagged as
// retired once the call that unhooks it has returned, so a late call means that the unhooking did
// not wait for the running cycle. A failed ASSERT leaves this function but not the calling test.
void hammer(AudioUnit mixer, std::chrono::milliseconds duration, std::atomic<int>& lateCalls) {
    const auto end = std::chrono::steady_clock::now() + duration;
    int round = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Rounds use buses 0 to 29 for the callback and the one above for the converter, so 30 is
        // the highest touched: round 29 uses 29 and 30, round 30 starts again at 0. Bus 33 stays
        // free for a steady callback.
        const UInt32 bus = UInt32(round % 30);
        auto direct = std::make_unique<Counted>();
        ASSERT_EQ(setCallback(mixer, bus, &Counted::render, direct.get()), noErr);

        // A converter fed by its own callback, connected to the next bus, then disposed while
        // still connected: dispose must drop the connection and wait out the cycle.
        auto viaConverter = std::make_unique<Counted>();
        auto conv = std::make_unique<OwnedUnit>(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
        ASSERT_EQ(setCallback(*conv, 0, &Counted::render, viaConverter.get()), noErr);
        ASSERT_EQ(AudioUnitInitialize(*conv), noErr);
        ASSERT_EQ(connect(*conv, 0, mixer, bus + 1), noErr);
        // Gives the render thread time to get into the new connection before it is torn down.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        conv.reset();
        viaConverter->retired.store(true);

        ASSERT_EQ(setCallback(mixer, bus, nullptr, nullptr), noErr);
        direct->retired.store(true);
        // Both contexts are freed at the end of this round, so their counts have to be added up
        // first.
        lateCalls += direct->lateCalls.load() + viaConverter->lateCalls.load();
        ++round;
    }
}

TEST(GraphConcurrency, ChangesWhileTheTimedDeviceRenders) {
    // The environment and the manual switch are set before the unit is created and put back after
    // the inner block has destroyed it.
    setenv("VELMORA_AUDIO", "null", 1);
    unsetenv("VELMORA_AUDIO_OUTPUT");
    aud::AudioDevices::useManual(false);
    {
        OwnedUnit io(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
        OwnedUnit mixer(kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer);
        const UInt32 buses = 34;
        ASSERT_EQ(AudioUnitSetProperty(mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses, 4), noErr);
        ASSERT_EQ(connect(mixer, 0, io, 0), noErr);
        // Declared last, so it is destroyed before the mixer that holds its address; the device
        // has to be stopped before the block ends.
        Counted steady;
        ASSERT_EQ(setCallback(mixer, 33, &Counted::render, &steady), noErr);
        ASSERT_EQ(AudioUnitInitialize(mixer), noErr);
        ASSERT_EQ(AudioOutputUnitStart(io), noErr);
        auto* hw = dynamic_cast<aud::HardwareIOUnit*>(io.get());
        ASSERT_NE(hw, nullptr);
        EXPECT_STREQ(hw->device()->kind(), "null");
        std::atomic<int> late{0};
        hammer(mixer, std::chrono::milliseconds(400), late);
        EXPECT_EQ(late.load(), 0);
        // Shows that cycles kept running during the changes; without them the zero late calls
        // above would prove nothing.
        EXPECT_GT(steady.calls.load(), 10); // about 34 cycles in 400 ms
        ASSERT_EQ(AudioOutputUnitStop(io), noErr);
        const int after = steady.calls.load();
        // At roughly 12 ms a cycle, 30 ms leaves room for two more cycles if the device were still
        // running.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(steady.calls.load(), after); // stop is synchronous
    }
    unsetenv("VELMORA_AUDIO");
    aud::AudioDevices::useManual(true);
}

TEST(GraphConcurrency, StopDisconnectAndDisposeWhileAThreadPumps) {
    aud::AudioDevices::useManual(true);
    auto io = std::make_unique<OwnedUnit>(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
    auto mixer = std::make_unique<OwnedUnit>(kAudioUnitType_Mixer, kAudioUnitSubType_AU3DMixerEmbedded);
    const UInt32 buses = 34;
    ASSERT_EQ(AudioUnitSetProperty(*mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses, 4), noErr);
    ASSERT_EQ(connect(*mixer, 0, *io, 0), noErr);
    ASSERT_EQ(AudioUnitInitialize(*mixer), noErr);
    ASSERT_EQ(AudioOutputUnitStart(*io), noErr);
    aud::ManualDevice* device = aud::manualDeviceOf(*io);
    ASSERT_NE(device, nullptr);

    std::atomic<bool> quit{false};
    std::atomic<int> pumped{0};
    std::thread render([&] {
        // Two floats per frame for the 512 frames of a pump.
        std::vector<float> in(1024, 0.0f), out(1024);
        while (!quit.load()) {
            if (device->pump(512, in.data(), out.data())) pumped.fetch_add(1);
            else std::this_thread::yield();
        }
    });
    std::atomic<int> late{0};
    for (int i = 0; i < 20; ++i) {
        // Short bursts of rewiring alternate with stop and start, so the pumping thread meets both
        // kinds of change.
        hammer(*mixer, std::chrono::milliseconds(5), late);
        ASSERT_EQ(AudioOutputUnitStop(*io), noErr);
        ASSERT_EQ(AudioOutputUnitStart(*io), noErr);
    }
    // Dispose the mixer while cycles run: the hardware unit drops its connection first.
    mixer.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ten more successful pumps show that the device still runs without its mixer; the deadline
    // keeps a stuck device from hanging the test.
    const int before = pumped.load();
    while (pumped.load() < before + 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(pumped.load(), before + 10);
    ASSERT_EQ(AudioOutputUnitStop(*io), noErr);
    quit.store(true);
    // The thread uses the device taken from `io`, so it must end before `io` is destroyed at the
    // end of the test.
    render.join();
    EXPECT_EQ(late.load(), 0);
}

} // namespace
