// One render cycle of 512 frames through the hardware unit and the mixer with 34 active buses:
// 32 players' worth of int16 stereo callbacks, the microphone pass-through on bus 32 and a
// scrubber-like int16 bus 33. The budget of a cycle is 512 / 44,100 s = 11.6 ms; the goal is
// under 2 % of it. No standard tool renders a live graph, so there is no side-by-side figure.

#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/AudioUnit.h"
#include "platform/audio/units/HardwareIOUnit.h"
#include "platform/audio/units/SampleFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

// Measures how long one pull through a two-unit graph takes. The units are joined both ways: the
// hardware unit's input element feeds one mixer bus, and the mixer's output feeds the hardware
// unit's output element, while Player callbacks fill the other buses. The wiring is finished
// before the units are initialised and started; the timed loop then pumps a manual device, one
// cycle per pump.
constexpr UInt32 kFrames = 512;

/** A player stand-in: converts float frames from memory to int16 with the player's clamp. */
struct Player {
    std::vector<float> samples;
    static OSStatus render(void* ctx, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
                           AudioBufferList* io) {
        auto* p = static_cast<Player*>(ctx);
        auto* out = static_cast<std::int16_t*>(io->mBuffers[0].mData);
        // The sample time wraps every 44,100 frames, and the factor 2 turns frames into
        // interleaved samples: time 44,200 gives frame 100, index 200. The latest start, frame
        // 44,099, leaves 4,097 frames in the buffer, so a 512-frame read stays inside it.
        const std::size_t base = (std::size_t(ts->mSampleTime) % 44100) * 2;
        const float* in = p->samples.data() + base;
        for (UInt32 i = 0; i < frames * 2; ++i) {
            const float v = in[i] * 32767.0f;
            // The clamp has to come before the cast, because converting a float outside the int16
            // range is undefined. An input of 1.5 scales to 49,150.5 and is stored as 32,767.
            out[i] = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : std::int16_t(v);
        }
        return noErr;
    }
};

AudioUnit make(OSType type, OSType sub) {
    AudioComponentDescription d{type, sub, kAudioUnitManufacturer_Apple, 0, 0};
    AudioUnit u = nullptr;
    AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &u);
    return u;
}

void BM_RenderCycle34Buses(benchmark::State& state) {
    aud::AudioDevices::useManual();
    AudioUnit io = make(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
    AudioUnit mixer = make(kAudioUnitType_Mixer, kAudioUnitSubType_AU3DMixerEmbedded);
    const UInt32 buses = 34, one = 1;
    // The bus count is raised first, since the loop below sets properties on buses up to 33.
    AudioUnitSetProperty(mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses, 4);
    AudioUnitSetProperty(io, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4);
    const AudioStreamBasicDescription int16 = aud::makeDescription(aud::SampleKind::Int16, 2, true);
    AudioUnitSetProperty(io, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &int16, sizeof int16);

    // The callbacks keep raw pointers to these elements, so the vector must not grow once the
    // buses are wired.
    std::vector<Player> players(33);
    for (std::size_t p = 0; p < players.size(); ++p) {
        players[p].samples.resize((44100 + 4096) * 2);
        for (std::size_t i = 0; i < players[p].samples.size(); ++i)
            players[p].samples[i] = float(0.02 * std::sin(0.001 * double(i) * double(p + 1)));
    }
    for (UInt32 b = 0; b < 34; ++b) {
        if (b == 32) {
            AudioUnitConnection c{io, 1, 32};
            AudioUnitSetProperty(mixer, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 32, &c, sizeof c);
            continue;
        }
        AudioUnitSetProperty(mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, b, &int16, sizeof int16);
        // Bus 32 has no player, so bus 33 takes the last one, at index 32.
        AURenderCallbackStruct cb{&Player::render, &players[b < 32 ? b : 32]};
        AudioUnitSetProperty(mixer, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, b, &cb, sizeof cb);
    }
    AudioUnitConnection toIO{mixer, 0, 0};
    AudioUnitSetProperty(io, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, &toIO, sizeof toIO);
    AudioUnitInitialize(mixer);
    AudioUnitInitialize(io);
    AudioOutputUnitStart(io);
    aud::ManualDevice* device = aud::manualDeviceOf(io);

    std::vector<float> in(kFrames * 2, 0.01f), out(kFrames * 2);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        device->pump(kFrames, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The mean over the whole loop, with the divisor kept at 1 or more. A mean of 0.1 ms gives 100
    // × 0.0001 / 0.01161, about 0.86 percent.
    const double perCycle = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["budget_percent"] = 100.0 * perCycle / (double(kFrames) / 44100.0);
    // Stopping comes first, so that the output is no longer running when the mixer it pulls from
    // is disposed.
    AudioOutputUnitStop(io);
    AudioComponentInstanceDispose(mixer);
    AudioComponentInstanceDispose(io);
}
BENCHMARK(BM_RenderCycle34Buses)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
