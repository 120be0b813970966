// Importing ten minutes of MP3 and of M4A into a project (decode, 16-bit client format, float
// WAV written into the project's audio folder and synced), each beside ffmpeg decoding the same
// file to 32-bit float in the same run, written as a file beside the project on the same
// filesystem (not to a pipe or /dev/null; ffmpeg does not sync it). Counters: ours_s, ffmpeg_s
// and ratio (ours / ffmpeg; goal: at most 1.3).

#include "core/model/Document.h"
#include "core/tasks/ImportTask.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kSeconds = 600;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct Fixtures {
    std::string folder, mp3, m4a;
    bool ok = false;
};

/** A 10-minute stereo programme as MP3 and M4A, made once per run by ffmpeg. */
const Fixtures &fixtures() {
    static Fixtures f = [] {
        Fixtures x;
        char folder[] = "/tmp/velmora-bench-import-XXXXXX";
        if (!mkdtemp(folder)) return x;
        x.folder = folder;
        setenv("VELMORA_HOME", (x.folder + "/home").c_str(), 1);
        x.mp3 = x.folder + "/ten.mp3";
        x.m4a = x.folder + "/ten.m4a";
        const std::string src = "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*(220+0.5*t)*t)+0.05*(random(0)-0.5)|"
                                "0.3*sin(2*PI*(330+0.3*t)*t)+0.05*(random(1)-0.5):s=44100:d=" +
                                std::to_string(kSeconds) + "\"";
        x.ok = run("ffmpeg -nostdin -y -v error " + src + " -c:a libmp3lame -b:a 192k " + x.mp3) &&
               run("ffmpeg -nostdin -y -v error " + src + " -c:a aac -b:a 160k " + x.m4a);
        return x;
    }();
    return f;
}

void importBench(benchmark::State &state, const std::string &path) {
    if (!fixtures().ok) {
        state.SkipWithError("ffmpeg could not make the fixtures");
        return;
    }
    fnd::LogCapture quiet;
    auto document = std::make_shared<Document>("Bench Import");
    document->ensureDocumentExists();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        auto task = ImportTask::forciblyImportFileFromPath(path, document, nullptr, nullptr);
        const bool done = fnd::RunLoop::main().runUntil(
            [&] { return task->progress() >= 1.0f || task->progress() < 0.0f; }, 600.0);
        const double t = now() - t0;
        if (!done || task->progress() < 1.0f) state.SkipWithError("import failed");
        state.SetIterationTime(t);
        ours += t;
        const double f0 = now();
        if (!run("ffmpeg -nostdin -y -v error -i " + path + " -f f32le " + fixtures().folder + "/ffmpeg.f32"))
            state.SkipWithError("ffmpeg failed");
        theirs += now() - f0;
        std::remove((fixtures().folder + "/ffmpeg.f32").c_str());
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["ffmpeg_s"] = theirs / n;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_ImportMp3TenMinutes(benchmark::State &state) { importBench(state, fixtures().mp3); }
void BM_ImportM4aTenMinutes(benchmark::State &state) { importBench(state, fixtures().m4a); }

} // namespace

BENCHMARK(BM_ImportMp3TenMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportM4aTenMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    fixtures();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!fixtures().folder.empty()) run("rm -rf '" + fixtures().folder + "'");
    return 0;
}
