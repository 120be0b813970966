// Exporting ten minutes of a four-track stereo project, beside sox mixing the same track files
// (and ffmpeg encoding sox's mix to AAC) in the same run. Counters: ours_s, tool_s and ratio
// (ours / tool). Our 16-bit exports mix twice (a peak pass, then the export pass); sox does not
// normalise, so it mixes once.

#include "app/ExportController.h"
#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times ExportController on a synthetic project against command-line tools fed with the same track
// files. fixture() builds the project once, on first use, and the benchmarks share it; soxMix
// turns its file list into a command, and exportBench runs both sides in turn but reports only our
// time as the iteration time. main removes the temporary folder after the benchmarks have run.
constexpr std::uint32_t kSeconds = 600;
constexpr std::uint32_t kFrames = kSeconds * 44100;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// For a pipeline the shell returns the status of the last command, so in the AAC case the result
// is ffmpeg's.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct Fixture {
    std::shared_ptr<Document> document;
    std::vector<std::string> trackFiles;
    std::string folder;
};

Fixture& fixture() {
    // If mkdtemp fails, document stays null and folder empty; exportBench then skips the benchmark
    // and main has nothing to remove.
    static Fixture f = [] {
        Fixture x;
        char folder[] = "/tmp/velmora-bench-export-XXXXXX";
        if (!mkdtemp(folder)) return x;
        x.folder = folder;
        // Set before the Document is made, so that code reading VELMORA_HOME from here on finds
        // the temporary folder.
        setenv("VELMORA_HOME", folder, 1);
        x.document = std::make_shared<Document>("Bench Export");
        x.document->ensureDocumentExists();
        for (int t = 0; t < 4; ++t) {
            StreamDescription d = StreamDescription::workingFormat(2);
            auto wave = OrvelWave3::mutableWaveOfLength(kFrames, &d, "Track", x.document->audioFilePath(""));
            float* data = wave->mutableData();
            const float step = 2.0f * 3.14159265f * (220.0f * float(t + 1)) / 44100.0f;
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                // Wrapping the index every second keeps the sine's argument small enough for float
                // precision. It causes no jump, because 220, 440, 660 and 880 Hz all complete
                // whole cycles in a second. Four tracks at 0.2 sum to at most 0.8, below full
                // scale.
                const float s = 0.2f * std::sin(step * float(i % 44100));
                data[2 * i] = s;
                data[2 * i + 1] = -s;
            }
            x.trackFiles.push_back(wave->fullPath());
            x.document->addTrack(VelmoraTrack::trackWithOwner(
                x.document.get(), OrvelWaveSequence::sequenceWithWave(wave), "Track"));
        }
        return x;
    }();
    return f;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void exportBench(benchmark::State& state, int format, int quality, const std::string& toolCommand) {
    Fixture& f = fixture();
    if (!f.document) {
        state.SkipWithError("no fixture");
        return;
    }
    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    // The settings are stored before the controller is created, since neither its creation nor
    // start is passed a format or quality.
    defaults.setInteger(format, "export.format");
    defaults.setInteger(quality, "export.quality");
    defaults.setInteger(0, "export.destination");
    double ours = 0, tool = 0;
    for (auto _ : state) {
        auto controller = ExportController::initWithDocuments({f.document}, nullptr);
        const double t0 = now();
        controller->start(false);
        ours = now() - t0;
        // Reading the progress right after start relies on the export being finished when start
        // returns; any value but 1.0 marks the run as failed.
        if (controller->progress() != 1.0f) state.SkipWithError("export failed");
        const double t1 = now();
        if (!run(toolCommand)) state.SkipWithError("the standard tool failed");
        tool = now() - t1;
        state.SetIterationTime(ours);
    }
    state.counters["ours_s"] = ours;
    state.counters["tool_s"] = tool;
    state.counters["ratio"] = tool > 0 ? ours / tool : 0;
}

// output is appended unquoted because it carries sox options along with the file name; callers
// quote the path themselves.
std::string soxMix(const std::string& output) {
    std::string cmd = "sox -m";
    for (const auto& file : fixture().trackFiles) cmd += " " + quoted(file);
    return cmd + " " + output;
}

void BM_ExportWavFloat(benchmark::State& state) {
    exportBench(state, 0, 0, soxMix("-e floating-point -b 32 " + quoted(fixture().folder + "/sox-float.wav")));
}
void BM_ExportWav16(benchmark::State& state) {
    exportBench(state, 0, 1, soxMix("-b 16 " + quoted(fixture().folder + "/sox-16.wav")));
}
void BM_ExportAac160(benchmark::State& state) {
    // sox writes the mix to standard output and ffmpeg reads it from standard input, so the tool
    // time covers mixing and encoding together.
    exportBench(state, 1, 0,
                soxMix("-b 16 -t wav -") + " | ffmpeg -y -f wav -i - -c:a aac -b:a 160k " +
                    quoted(fixture().folder + "/ffmpeg.m4a"));
}

} // namespace

BENCHMARK(BM_ExportWavFloat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWav16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportAac160)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string folder = fixture().folder;
    // The fixture is static and outlives this function, so its document is released by hand before
    // the folder with its audio files goes.
    fixture().document.reset();
    if (!folder.empty()) run("rm -rf '" + folder + "'");
    return 0;
}
