// Projects: saving and loading 32 tracks of 1,000 blocks each (goal: each under 100 ms), and
// opening a project whose tracks total two hours of stereo (goal: under 0.5 s and under 100 MB
// more resident memory, since audio stays mapped, not read).

#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Times saving and loading a project of many short blocks, and opening one of long waves together
// with the resident memory that opening adds. Each benchmark calls home() first, which points
// VELMORA_HOME at a temporary folder before a Document is made, so each can also run alone. The
// two loading benchmarks save a project in an inner scope, then load it by the same name into a
// new Document on each pass. The folder is removed when the static Home is destroyed at exit.
constexpr std::uint32_t kRate = 44100;

// Every project of the benchmark lives under a private VELMORA_HOME.
struct Home {
    Home() {
        std::string templ = (std::filesystem::temp_directory_path() / "velmora-bench-model-XXXXXX").string();
        if (mkdtemp(templ.data())) path = templ;
        setenv("VELMORA_HOME", path.c_str(), 1);
    }
    ~Home() { std::filesystem::remove_all(path); }
    std::string path;
};
Home& home() {
    static Home h;
    return h;
}

// The second field of statm counts resident pages: 25,600 pages of 4,096 bytes give 100 MB. A file
// that cannot be read gives 0.
double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 32 tracks, each 1,000 blocks cut from its own 10 s stereo wave.
void buildBlockyProject(Document& doc) {
    doc.ensureDocumentExists();
    const StreamDescription d = StreamDescription::workingFormat(2);
    for (int t = 0; t < 32; ++t) {
        auto wave = OrvelWave3::mutableWaveOfLength(10 * kRate, &d, "Bench", doc.audioFilePath(""));
        OrvelWaveSequence::BlockList blocks;
        // Starts step by 397 frames while a block lasts 400, so neighbours overlap by 3 and never
        // form one continuous run. The last start, 999 * 397 = 396,603, is still below the modulo
        // of 396,900, and its block ends well inside the 441,000 frames.
        for (std::uint32_t b = 0; b < 1000; ++b)
            blocks.push_back(OrvelWaveBlock::blockWithWave(wave, (b * 397) % (9 * kRate), 400));
        auto seq = OrvelWaveSequence::sequenceWithBlocks(std::move(blocks), &d, 0);
        doc.addTrack(VelmoraTrack::trackWithOwner(&doc, seq, "Track " + std::to_string(t)));
    }
}

void BM_SaveBlockyProject(benchmark::State& state) {
    home();
    Document doc("Blocky");
    buildBlockyProject(doc);
    for (auto _ : state) benchmark::DoNotOptimize(doc.save());
}
BENCHMARK(BM_SaveBlockyProject)->Unit(benchmark::kMillisecond);

void BM_LoadBlockyProject(benchmark::State& state) {
    home();
    {
        // Destroyed before the loop begins, so the timed loads work from what was saved.
        Document doc("BlockyLoad");
        buildBlockyProject(doc);
        doc.save();
    }
    for (auto _ : state) {
        Document doc("BlockyLoad");
        auto waves = doc.load();
        if (!waves || doc.trackCount() != 32) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadBlockyProject)->Unit(benchmark::kMillisecond);

// Four stereo tracks of 30 minutes: 2.5 GB of audio on disk.
void BM_OpenTwoHourProject(benchmark::State& state) {
    home();
    {
        Document doc("Long");
        doc.ensureDocumentExists();
        const StreamDescription d = StreamDescription::workingFormat(2);
        for (int t = 0; t < 4; ++t) {
            auto wave = OrvelWave3::mutableWaveOfLength(30 * 60 * kRate, &d, "Long", doc.audioFilePath(""));
            if (!wave) {
                state.SkipWithError("cannot create the long waves");
                return;
            }
            doc.addTrack(VelmoraTrack::trackWithOwner(&doc, OrvelWaveSequence::sequenceWithWave(wave), "Long"));
        }
        doc.save();
    }
    double grewMB = 0;
    for (auto _ : state) {
        double before = residentMB();
        Document doc("Long");
        auto waves = doc.load();
        // Taken while the document and its waves are still held. Each pass overwrites the figure,
        // so the counter shows the last pass.
        grewMB = residentMB() - before;
        // The tracks run side by side, so the project is as long as one of them: 79,380,000
        // frames.
        if (!waves || doc.length() != 30 * 60 * kRate) state.SkipWithError("load failed");
    }
    state.counters["resident_MB"] = grewMB;
}
BENCHMARK(BM_OpenTwoHourProject)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
