// Mixing down eight tracks of ten minutes of stereo float into one new wave, beside `sox -m` of
// the same eight files into a float WAV in the same run. Counters: ours_s, sox_s and ratio
// (ours / sox; goal: below 1).

#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/tasks/MixdownTask.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times a mixdown task over eight generated tone tracks and, where sox is installed, the same mix
// by sox from the same wave files. The first call of fixtures() makes the project, its tracks and
// their files before any timing starts, and later calls share them. Each pass starts a task, runs
// the main run loop until the task has reported to a Done on the stack, and then times sox
// separately. main ends by dropping the tracks and deleting the folder, so nothing may use the
// fixtures after that.
constexpr int kSeconds = 600;
constexpr int kTracks = 8;
// 26,460,000 frames, about 212 MB a track at two 4-byte floats a frame; a finished mix must have
// exactly this count.
constexpr std::uint32_t kFrames = kSeconds * 44100;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// True only when the shell answers 0, so a missing program and a failing one both read as false.
bool run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct Fixtures {
    std::string folder;
    std::shared_ptr<Document> document;
    // Each track is given the document as a raw pointer; declared after it, the tracks are
    // destroyed first.
    std::vector<std::shared_ptr<VelmoraTrack>> tracks;
    std::vector<std::string> paths;
    bool ok = false;
};

/** Eight stereo tones of ten minutes as saved waves of one project. */
Fixtures &fixtures() {
    static Fixtures f = [] {
        Fixtures x;
        char folder[] = "/tmp/velmora-bench-mixdown-XXXXXX";
        if (!mkdtemp(folder)) return x;
        x.folder = folder;
        // Set before the Document is made, so that the project goes under the temporary folder.
        setenv("VELMORA_HOME", (x.folder + "/home").c_str(), 1);
        x.document = std::make_shared<Document>("Bench Mixdown");
        x.document->ensureDocumentExists();
        const StreamDescription stereo = StreamDescription::workingFormat(2);
        for (int t = 0; t < kTracks; ++t) {
            auto wave =
                OrvelWave3::mutableWaveOfLength(kFrames, &stereo, "Track", x.document->audioFilePath(""));
            if (!wave) return x;
            float *data = wave->mutableData();
            // 110 Hz for the first track up to 880 Hz for the eighth. A whole number of hertz
            // completes whole cycles in 44,100 frames, so restarting the phase every second makes
            // no jump, and it keeps the float argument small enough to stay accurate.
            const float step = float(2 * M_PI * (110.0 * (t + 1)) / 44100.0);
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                // Eight tones of peak 0.1 sum to at most 0.8, below full scale at unity gain.
                data[2 * i] = 0.1f * std::sin(step * float(i % 44100));
                data[2 * i + 1] = -data[2 * i];
            }
            wave->save();
            x.paths.push_back(wave->fullPath());
            x.tracks.push_back(VelmoraTrack::trackWithOwner(
                x.document.get(), OrvelWaveSequence::sequenceWithWave(wave), "Track"));
        }
        // Reached only with all eight tracks made; an earlier return leaves ok false.
        x.ok = true;
        return x;
    }();
    return f;
}

struct Done : MixdownTaskDelegate {
    void mixdownTaskFinished(const std::shared_ptr<MixdownTask> &,
                             const std::vector<std::shared_ptr<VelmoraTrack>> &,
                             const std::shared_ptr<const OrvelWaveSequence> &r) override {
        result = r;
        finished = true;
    }
    std::shared_ptr<const OrvelWaveSequence> result;
    bool finished = false;
};

void BM_MixdownEightTenMinuteStereoTracks(benchmark::State &state) {
    Fixtures &f = fixtures();
    if (!f.ok) {
        state.SkipWithError("the tracks could not be made");
        return;
    }
    const bool haveSox = run("command -v sox");
    fnd::LogCapture quiet;
    std::string soxCommand = "sox -m";
    for (const std::string &p : f.paths)
        soxCommand += " '" + p + "'";
    const std::string soxOut = f.folder + "/sox.wav";
    soxCommand += " -e floating-point -b 32 '" + soxOut + "'";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // Declared before the task, so it outlives the task that is given its address.
        Done done;
        const double t0 = now();
        auto task = MixdownTask::initWithTracks(f.tracks, &done, f.document->audioFilePath(""));
        task->setApplyTrackGains(true);
        task->start(true);
        // A wait that runs out after 600 s without a result is caught by the check below.
        fnd::RunLoop::main().runUntil([&] { return done.finished && task->progress() >= 1.0f; }, 600.0);
        const double t = now() - t0;
        if (!done.result || done.result->sampleCount() != kFrames) state.SkipWithError("mix failed");
        state.SetIterationTime(t);
        ours += t;
        done.result.reset(); // the unsaved result deletes its file
        if (haveSox) {
            const double s0 = now();
            if (!run(soxCommand)) state.SkipWithError("sox failed");
            theirs += now() - s0;
        }
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["sox_s"] = theirs / n;
    // Without sox, theirs stays 0 and the ratio is reported as 0.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

} // namespace

BENCHMARK(BM_MixdownEightTenMinuteStereoTracks)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!fixtures().folder.empty()) {
        fixtures().tracks.clear();
        run("rm -rf '" + fixtures().folder + "'");
    }
    return 0;
}
