// Edits on long tracks: slicing, appending and windows of a 10,000-block sequence over a
// 1-minute and a 2-hour stereo wave (goal: each edit under 1 ms, the same for both lengths),
// and flattening 10 minutes of stereo beside a plain memcpy of the same bytes in the same run
// (counters flatten_s, memcpy_s, ratio; goal: ratio at most 3). write_s is a plain write of the
// same bytes from memory into a new file of the same folder, and write_ratio its multiple of the
// memcpy: the floor under any new wave. Padding ten minutes of those
// blocks to eleven for the mixer, and merging two ten-minute mono waves into stereo, are timed
// the same way beside a memcpy of the bytes they write. The long wave is synced to disk once it
// is made, as a track recorded or imported earlier would be: otherwise the flatten would be
// timed against the write-back of its 2.5 GB.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBlocks = 10000;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const std::string& folder() {
    // Never destroyed, so the exit handler that removes the folder can still read its name.
    static const std::string& path = *new std::string([] {
        std::string templ = (std::filesystem::temp_directory_path() / "velmora-bench-seq-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            return std::string();
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return templ;
    }());
    return path;
}

/** A stereo wave of `minutes` and a sequence of 10,000 blocks over it, each a slice from a
    scattered place, as a long edited track is. */
struct Track {
    std::shared_ptr<OrvelWave3> wave;
    std::shared_ptr<const OrvelWaveSequence> seq;
};

const Track& track(int minutes) {
    static std::map<int, Track> tracks;
    auto it = tracks.find(minutes);
    if (it != tracks.end())
        return it->second;
    Track t;
    const StreamDescription d = StreamDescription::workingFormat(2);
    const std::uint32_t frames = std::uint32_t(minutes) * 60 * kRate;
    t.wave = OrvelWave3::mutableWaveOfLength(frames, &d, "Bench", folder());
    if (t.wave) {
        float* p = t.wave->mutableData();
        for (std::uint64_t i = 0; i < std::uint64_t(frames) * 2; i += 4096)
            p[i] = float(i);
        const int fd = ::open(t.wave->fullPath().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        const std::uint32_t step = frames / kBlocks;
        OrvelWaveSequence::BlockList blocks;
        for (std::uint32_t i = 0; i < kBlocks; ++i)
            blocks.push_back(t.wave->sliceBlockFrom(((i * 7919u) % kBlocks) * step, step - i % 7));
        t.seq = OrvelWaveSequence::sequenceWithBlocks(std::move(blocks), &d, 0);
    }
    return tracks.emplace(minutes, std::move(t)).first->second;
}

void BM_Slice(benchmark::State& state) {
    const Track& t = track(int(state.range(0)));
    if (!t.seq) return state.SkipWithError("no wave");
    const std::uint32_t n = t.seq->sampleCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(t.seq->sliceFrom(n / 4 + 17, n / 2));
}

void BM_AppendSequence(benchmark::State& state) {
    const Track& t = track(int(state.range(0)));
    if (!t.seq) return state.SkipWithError("no wave");
    const std::uint32_t n = t.seq->sampleCount();
    auto head = t.seq->sliceFrom(0, n / 2);
    auto tail = t.seq->sliceFrom(n / 2, n);
    for (auto _ : state)
        benchmark::DoNotOptimize(head->sequenceByAppendingSequence(*tail));
}

void BM_AppendBlock(benchmark::State& state) {
    const Track& t = track(int(state.range(0)));
    if (!t.seq) return state.SkipWithError("no wave");
    auto block = t.wave->sliceBlockFrom(1000, 5000);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.seq->sequenceByAppendingBlock(block));
}

/** Deleting a selection in the middle: head + tail, as the track builds it. */
void BM_DeleteSelection(benchmark::State& state) {
    const Track& t = track(int(state.range(0)));
    if (!t.seq) return state.SkipWithError("no wave");
    const std::uint32_t n = t.seq->sampleCount();
    for (auto _ : state) {
        auto head = t.seq->sliceFrom(0, n / 3 + 101);
        auto tail = t.seq->sliceFrom(n / 2 + 33, n);
        benchmark::DoNotOptimize(head->sequenceByAppendingSequence(*tail));
    }
}

void BM_WindowsOfWholeSequence(benchmark::State& state) {
    const Track& t = track(int(state.range(0)));
    if (!t.seq) return state.SkipWithError("no wave");
    for (auto _ : state) {
        std::uint32_t count = t.seq->sampleCount();
        WaveWindowArray windows = t.seq->retrieveWindowsAt(0, &count);
        benchmark::DoNotOptimize(windows.get());
    }
}

/** Times `make` (answering what it made, or null) beside a memcpy of `bytes`, over the
    benchmark's iterations. Releasing what was made, which deletes its files, is not timed. */
template <class Make>
void timeBesideMemcpy(benchmark::State& state, std::size_t bytes, const char* counter, Make make) {
    std::vector<char> from(bytes, 1), to(bytes, 0);
    const std::string plain = folder() + "/plain-write.bin";
    double made = 0, copy = 0, write = 0;
    for (auto _ : state) {
        double t0 = now();
        std::shared_ptr<const void> result = make();
        double t1 = now();
        if (!result) return state.SkipWithError("no wave");
        benchmark::DoNotOptimize(result.get());
        result.reset();
        double t2 = now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        double t3 = now();
        // The same bytes written from memory into a new file of the same folder, a mebibyte at a
        // time: what the kernel alone takes to hold a new file of this size.
        const int fd = ::open(plain.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) return state.SkipWithError("no plain file");
        for (std::size_t at = 0; at < bytes;) {
            const ssize_t n = ::pwrite(fd, from.data() + at, std::min<std::size_t>(1 << 20, bytes - at), off_t(at));
            if (n <= 0) break;
            at += std::size_t(n);
        }
        double t4 = now();
        ::close(fd);
        ::unlink(plain.c_str());
        made += t1 - t0;
        copy += t3 - t2;
        write += t4 - t3;
    }
    const double n = double(state.iterations());
    state.counters[counter] = made / n;
    state.counters["memcpy_s"] = copy / n;
    state.counters["ratio"] = made / copy;
    state.counters["write_s"] = write / n;
    state.counters["write_ratio"] = write / copy;
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

/** Ten minutes of the long track's blocks into one new stereo wave, beside the same bytes by memcpy. */
void BM_Flatten10MinutesStereo(benchmark::State& state) {
    const Track& t = track(120);
    if (!t.seq) return state.SkipWithError("no wave");
    auto tenMinutes = t.seq->sliceFrom(t.seq->sampleCount() / 3, 600 * kRate);
    timeBesideMemcpy(state, std::size_t(tenMinutes->sampleCount()) * 8, "flatten_s",
                     [&]() -> std::shared_ptr<const void> { return tenMinutes->flattenInto(folder(), 2); });
    state.counters["blocks"] = double(tenMinutes->blocks().size());
}

/** Ten minutes of the long track's blocks padded to eleven minutes, as the mixer pads a chunk. */
void BM_Pad10MinutesStereoTo11(benchmark::State& state) {
    const Track& t = track(120);
    if (!t.seq) return state.SkipWithError("no wave");
    auto tenMinutes = t.seq->sliceFrom(t.seq->sampleCount() / 3, 600 * kRate);
    const std::uint32_t length = 660 * kRate;
    timeBesideMemcpy(state, std::size_t(length) * 8, "pad_s", [&]() -> std::shared_ptr<const void> {
        auto block = tenMinutes->flattenAndPadSequenceTo(length, folder());
        return block && block->frameCount() == length ? block : nullptr;
    });
    state.counters["blocks"] = double(tenMinutes->blocks().size());
}

/** Two ten-minute mono waves (not the halves of one stereo wave) merged into one stereo sequence. */
void BM_Merge10MinuteMonoHalves(benchmark::State& state) {
    const Track& t = track(120);
    if (!t.seq) return state.SkipWithError("no wave");
    const std::uint32_t frames = 600 * kRate;
    const std::uint32_t n = t.seq->sampleCount();
    auto left = t.seq->sliceFrom(n / 3, frames)->sequenceBySlicingChannel(true)->flattenInto(folder(), 1);
    auto right = t.seq->sliceFrom(n / 2, frames)->sequenceBySlicingChannel(false)->flattenInto(folder(), 1);
    if (!left || !right) return state.SkipWithError("no mono wave");
    auto l = OrvelWaveSequence::sequenceWithWave(left);
    auto r = OrvelWaveSequence::sequenceWithWave(right);
    timeBesideMemcpy(state, std::size_t(frames) * 8, "merge_s", [&]() -> std::shared_ptr<const void> {
        auto merged = OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*l, *r, folder());
        return merged && merged->sampleCount() == frames ? merged : nullptr;
    });
}

} // namespace

BENCHMARK(BM_Slice)->Arg(1)->Arg(120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendSequence)->Arg(1)->Arg(120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendBlock)->Arg(1)->Arg(120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteSelection)->Arg(1)->Arg(120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowsOfWholeSequence)->Arg(1)->Arg(120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Flatten10MinutesStereo)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pad10MinutesStereoTo11)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge10MinuteMonoHalves)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
