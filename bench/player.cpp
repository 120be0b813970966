// One render cycle of the editor's live graph at its largest: 32 players and the scrubber
// rendering 512 frames from 32 different stereo sequences of 1,000 blocks each (10 s a track,
// so a cycle crosses window bounds). Measured twice: the callbacks alone, and the whole cycle
// through the mixer and the hardware unit on the manual device. Counter budget_pct is the
// cycle's share of the 11.6 ms that 512 frames last at 44,100 Hz (goal: under 5).

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/AudioUnit.h"
#include "platform/audio/units/HardwareIOUnit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures how much of a 512-frame cycle the players and the scrubber use, first by calling their
// render callbacks directly and then by pulling the same nodes through a mixer and an output unit.
// Both benchmarks build a Nodes, which gives every node its own sequence and starts the players.
// Only the rendering is timed by hand; scrub requests fall outside the clock readings. The summed
// times go to reportBudget, which turns them into a share of the cycle.
constexpr UInt32 kFrames = 512;
constexpr int kPlayers = 32;
constexpr std::uint32_t kBlocks = 1000;
// Shorter than the 512 frames of a cycle, so every cycle crosses at least one block bound in each
// player.
constexpr std::uint32_t kBlockFrames = 441;
constexpr double kCycleSeconds = double(kFrames) / 44100.0;

const std::string& folder() {
    static const std::string path = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "velmora-bench-player-XXXXXX").string();
        if (!mkdtemp(templ.data())) return std::string();
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return templ;
    }();
    return path;
}

/** Sequence k: 1,000 blocks of 10 ms, taken from its own wave in a scattered order. */
std::shared_ptr<const OrvelWaveSequence> sequence(int k) {
    const StreamDescription d = StreamDescription::workingFormat(2);
    auto wave = OrvelWave3::mutableWaveOfLength(kBlocks * kBlockFrames, &d, "Bench", folder());
    if (!wave) return nullptr;
    float* p = wave->mutableData();
    // A ramp from 0 to 0.4995 that repeats every 1,000 samples at most, shifted by k so that the
    // waves differ.
    for (std::uint32_t i = 0; i < 2 * kBlocks * kBlockFrames; ++i) p[i] = float((i * 7 + std::uint32_t(k)) % 1000) / 2000.0f;
    OrvelWaveSequence::BlockList blocks;
    // 37 shares no factor with 1,000, so each block of the wave is used exactly once. Blocks 0, 1
    // and 2 come from places 0, 37 and 74, so successive blocks are never neighbours in the wave.
    for (std::uint32_t b = 0; b < kBlocks; ++b)
        blocks.push_back(OrvelWaveBlock::blockWithWave(wave, ((b * 37) % kBlocks) * kBlockFrames, kBlockFrames));
    return OrvelWaveSequence::sequenceWithBlocks(blocks, &d, OrvelExtractAll);
}

struct Nodes {
    std::vector<std::unique_ptr<OrvelSequencePlayer>> players;
    std::unique_ptr<OrvelSequenceScrubber> scrubber;

    Nodes() {
        for (int k = 0; k < kPlayers; ++k) {
            auto p = std::make_unique<OrvelSequencePlayer>(sequence(k), true);
            // A sequence lasts 441,000 frames, about 861 cycles; looping keeps a player busy
            // however many passes the benchmark makes.
            p->setLooping(true);
            // Spreads the players out: 4,999 frames is 11 blocks and 148 frames, so they meet
            // block bounds at different points of a cycle. The last starts at 154,969, well inside
            // its sequence.
            p->setPlayPosition(std::uint32_t(k) * 4999);
            p->play();
            players.push_back(std::move(p));
        }
        scrubber = std::make_unique<OrvelSequenceScrubber>();
        // Number 32 follows the players' 0 to 31, so the scrubber shares no wave with them.
        scrubber->setSequence(sequence(kPlayers));
    }
};

// seconds is the sum over all passes. An average of 0.29 ms against a cycle of 11.61 ms gives
// about 2.5.
void reportBudget(benchmark::State& state, double seconds) {
    const double perCycle = seconds / double(state.iterations());
    state.counters["budget_pct"] = 100.0 * perCycle / kCycleSeconds;
}

/** The callbacks alone, as the mixer calls them. */
void BM_PlayerCallbacks(benchmark::State& state) {
    Nodes nodes;
    std::vector<short> pcm(2 * kFrames);
    AudioBufferList list;
    // One interleaved stereo buffer of 1,024 shorts, 2,048 bytes. Every node writes over it in
    // turn, so no mixing cost enters this figure.
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 2;
    list.mBuffers[0].mDataByteSize = UInt32(pcm.size() * sizeof(short));
    list.mBuffers[0].mData = pcm.data();
    AudioTimeStamp ts{};
    double total = 0;
    // Counts passes to place the scrub requests: one every 8 cycles, about 93 ms of audio. It is
    // already incremented when the position is worked out, so the first two requests go to 3,001
    // and 27,009; the modulo keeps later ones inside the sequence.
    std::uint64_t n = 0;
    for (auto _ : state) {
        // Keep grains sounding, as a drag does; requests are main-thread work, not timed.
        if (n++ % 8 == 0) nodes.scrubber->scrubTo(std::uint32_t(n * 3001 % (kBlocks * kBlockFrames)), 1024);
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& p : nodes.players) {
            const AURenderCallbackStruct* cb = p->callback();
            cb->inputProc(cb->inputProcRefCon, nullptr, &ts, 0, kFrames, &list);
        }
        const AURenderCallbackStruct* cb = nodes.scrubber->callback();
        cb->inputProc(cb->inputProcRefCon, nullptr, &ts, 33, kFrames, &list);
        benchmark::DoNotOptimize(pcm.data());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    reportBudget(state, total);
}
BENCHMARK(BM_PlayerCallbacks)->UseManualTime()->Unit(benchmark::kMicrosecond);

/** A whole cycle: the 34-bus mixer pulling every node, the hardware unit converting and clipping. */
void BM_GraphCycle(benchmark::State& state) {
    // Chosen before the units are made; the cycles are then driven by pump below, not by sound
    // hardware running in real time.
    aud::AudioDevices::useManual();
    Nodes nodes;
    auto find = [](OSType type, OSType sub) {
        AudioComponentDescription d;
        d.componentType = type;
        d.componentSubType = sub;
        d.componentManufacturer = kAudioUnitManufacturer_Apple;
        // u stays null if no instance can be made, which the check below relies on.
        AudioUnit u = nullptr;
        AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &u);
        return u;
    };
    AudioUnit io = find(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
    AudioUnit mixer = find(kAudioUnitType_Mixer, kAudioUnitSubType_AU3DMixerEmbedded);
    if (!io || !mixer) {
        state.SkipWithError("no mixer or hardware unit");
        return;
    }
    // Players take buses 0 to 31 and the scrubber 33; bus 32 gets no callback here. The count is
    // set first because the later calls address buses up to 33.
    const UInt32 buses = 34;
    AudioUnitSetProperty(mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses, sizeof buses);
    // Feeds the mixer's output 0 into the output unit's input 0, so that pulling the output unit
    // pulls the mixer.
    AudioUnitConnection c{mixer, 0, 0};
    AudioUnitSetProperty(io, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, &c, sizeof c);
    // Gives the bus the node's own format along with its callback, so the mixer reads the samples
    // as the node writes them.
    auto attach = [&](const OrvelUnit& node, UInt32 bus) {
        AudioUnitSetProperty(mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, bus, node.outputFormat(),
                             sizeof(AudioStreamBasicDescription));
        AudioUnitSetProperty(mixer, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, bus, node.callback(),
                             sizeof(AURenderCallbackStruct));
    };
    for (int k = 0; k < kPlayers; ++k) attach(*nodes.players[std::size_t(k)], UInt32(k));
    attach(*nodes.scrubber, 33);
    // Initialized after the bus count, formats and connection are set, since Audio Units generally
    // refuse such changes once initialized.
    AudioUnitInitialize(mixer);
    AudioUnitInitialize(io);
    AudioOutputUnitStart(io);
    aud::ManualDevice* device = aud::manualDeviceOf(io);
    std::vector<float> out(2 * kFrames);
    double total = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (n++ % 8 == 0) nodes.scrubber->scrubTo(std::uint32_t(n * 3001 % (kBlocks * kBlockFrames)), 1024);
        const auto t0 = std::chrono::steady_clock::now();
        device->pump(kFrames, nullptr, out.data());
        benchmark::DoNotOptimize(out.data());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    reportBudget(state, total);
    // Stopped and disposed while nodes still exists, because the mixer was given their callbacks.
    // The output unit goes first, as it pulls from the mixer.
    AudioOutputUnitStop(io);
    AudioComponentInstanceDispose(io);
    AudioComponentInstanceDispose(mixer);
}
BENCHMARK(BM_GraphCycle)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
