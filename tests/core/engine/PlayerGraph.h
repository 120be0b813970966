#pragma once

// The graph the players and the scrubber play into in tests: a 34-bus mixer feeding the hardware
// unit on the manual device, pumped cycle by cycle. Also small waves of chosen samples.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/engine/OrvelUnit.h"
#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/HardwareIOUnit.h"
#include "platform/foundation/RunLoop.h"
#include "tests/platform/audio/units/UnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

/** A wave holding `samples` (interleaved when `channels` is 2). */
inline std::shared_ptr<OrvelWave3> waveOf(const std::string& folder, const std::vector<float>& samples,
                                          std::uint32_t channels) {
    const StreamDescription d = StreamDescription::workingFormat(channels);
    const auto frames = std::uint32_t(samples.size() / channels);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, "Player", folder);
    EXPECT_NE(wave, nullptr);
    if (!wave) return nullptr;
    std::copy(samples.begin(), samples.end(), wave->mutableData());
    return wave;
}

/** The wave cut into blocks at `cuts` (frame offsets), as one sequence: several windows. */
inline std::shared_ptr<const OrvelWaveSequence> sequenceOf(std::shared_ptr<OrvelWave3> wave,
                                                           const std::vector<std::uint32_t>& cuts = {}) {
    OrvelWaveSequence::BlockList blocks;
    std::uint32_t start = 0;
    std::vector<std::uint32_t> ends = cuts;
    ends.push_back(wave->sampleCount());
    for (std::uint32_t end : ends) {
        blocks.push_back(OrvelWaveBlock::blockWithWave(wave, start, end - start));
        start = end;
    }
    return OrvelWaveSequence::sequenceWithBlocks(blocks, wave->audioDescription(), OrvelExtractAll);
}

/** Player staircase: frame i holds (i + 0.5) / 32,767 on the left and (i + 2,000.5) / 32,767 on
    the right, so 16-bit output of frame i at gain 1 is exactly i and i + 2,000. */
inline float stepLeft(std::uint32_t i) { return (float(i) + 0.5f) / 32767.0f; }
inline float stepRight(std::uint32_t i) { return (float(i) + 2000.5f) / 32767.0f; }
inline std::vector<float> staircase(std::uint32_t frames, std::uint32_t channels) {
    std::vector<float> v;
    for (std::uint32_t i = 0; i < frames; ++i) {
        v.push_back(stepLeft(i));
        if (channels == 2) v.push_back(stepRight(i));
    }
    return v;
}

/** Mixer and hardware unit on the manual device; nodes are attached to buses before start. */
class PlayerGraph {
public:
    PlayerGraph() {
        aud::AudioDevices::useManual();
        io_ = std::make_unique<OwnedUnit>(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
        mixer_ = std::make_unique<OwnedUnit>(kAudioUnitType_Mixer, kAudioUnitSubType_AU3DMixerEmbedded);
        const UInt32 buses = 34;
        EXPECT_EQ(AudioUnitSetProperty(*mixer_, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses, 4),
                  noErr);
        EXPECT_EQ(connect(*mixer_, 0, *io_, 0), noErr);
    }
    ~PlayerGraph() {
        stop();
        mixer_.reset();
        io_.reset();
    }

    /** Gives bus `bus` the node's format and callback (the mixer is initialised when started). */
    void attach(const OrvelUnit& node, UInt32 bus) {
        EXPECT_EQ(setFormat(*mixer_, kAudioUnitScope_Input, bus, *node.outputFormat()), noErr);
        EXPECT_EQ(AudioUnitSetProperty(*mixer_, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, bus,
                                       node.callback(), sizeof(AURenderCallbackStruct)),
                  noErr);
    }
    /** Disconnects a bus; waits out a running cycle. */
    void detach(UInt32 bus) {
        AURenderCallbackStruct none{};
        EXPECT_EQ(AudioUnitSetProperty(*mixer_, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, bus,
                                       &none, sizeof none),
                  noErr);
    }
    void start() {
        if (!initialised_) {
            ASSERT_EQ(AudioUnitInitialize(*mixer_), noErr);
            ASSERT_EQ(AudioUnitInitialize(*io_), noErr);
            initialised_ = true;
        }
        ASSERT_EQ(AudioOutputUnitStart(*io_), noErr);
        // The device opens once and survives stops, so a pumping thread may keep its pointer.
        if (!device_) device_ = aud::manualDeviceOf(*io_);
        ASSERT_NE(device_, nullptr);
    }
    /** Synchronous: no cycle runs once it returns. */
    void stop() {
        if (initialised_) AudioOutputUnitStop(*io_);
    }
    aud::ManualDevice* device() const { return device_; }

    /** One cycle of `frames`; answers the interleaved float stereo output. */
    std::vector<float> pump(UInt32 frames) {
        std::vector<float> out(std::size_t(frames) * 2, -9.0f);
        EXPECT_TRUE(device_ && device_->pump(frames, nullptr, out.data()));
        return out;
    }
    /** One cycle, read back as the 16-bit values the buses carried (the mixer scales by 1/32,768). */
    std::vector<int> pump16(UInt32 frames) {
        std::vector<int> v;
        for (float f : pump(frames)) v.push_back(int(std::lround(double(f) * 32768.0)));
        return v;
    }

private:
    std::unique_ptr<OwnedUnit> io_, mixer_;
    aud::ManualDevice* device_ = nullptr;
    bool initialised_ = false;
};

/** Virtual main-loop time for deferred releases; flushes them at the end. */
class VirtualMainLoop {
public:
    VirtualMainLoop() {
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useVirtualClock();
    }
    ~VirtualMainLoop() {
        fnd::RunLoop::main().runFor(5.0);
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useSystemClock();
    }
    void runFor(double seconds) { fnd::RunLoop::main().runFor(seconds); }
};

} // namespace vtest
