// velmora-render: applies one registered filter to an audio file as a final render.
//
//   velmora-render --list
//   velmora-render CLASS IN OUT.wav [OPTIONS.json] [--frames N] [--channels C]
//
// IN is imported as the editor imports (any supported format, converted to 44,100 Hz float, one
// or two channels); "-" runs a generator without input, or over N silent frames with --frames.
// OPTIONS.json is an object of option keys: numbers, strings, and MultisliderValue dictionaries.
// The result is written as a 32-bit float WAV; the last line printed is "filter: S s", the time
// spent in the filter alone. Exit status 2 for bad arguments or an unknown class, 1 when a file
// cannot be read or written or the filter gives no result.

#include "core/storage/OrvelExtAudioFile.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/framework/CookTasks.h"
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "effects/framework/FilterOptionsJson.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

int fail(int status, const std::string &reason) {
    std::fprintf(stderr, "velmora-render: %s\n", reason.c_str());
    return status;
}

const char *kUsage =
    "usage: velmora-render --list | CLASS IN OUT.wav [OPTIONS.json] [--frames N] [--channels C]";

/** The options of the file, or a reason. */
std::optional<fnd::Value> readOptions(const std::string &path, std::string *reason) {
    std::ifstream in(path);
    if (!in) {
        *reason = "cannot read the options file " + path;
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    auto options = FilterOptionsFromJson(text, &why);
    if (!options) *reason = "the options file " + path + ": " + why;
    return options;
}

/** IN in the working format, as a sequence over a new wave in `folder`. */
FilterInput importFile(const std::string &path, const std::string &folder, std::string *reason) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *reason = "cannot read " + path + ": not a file";
        return nullptr;
    }
    auto file = OrvelExtAudioFileOpen(path);
    if (!file || !file->file) {
        *reason = "cannot read " + path + ": not an audio file this program opens";
        return nullptr;
    }
    const std::uint32_t channels = file->fileFormat.mChannelsPerFrame >= 2 ? 2 : 1;
    const StreamDescription working = StreamDescription::workingFormat(channels);
    OrvelExtAudioFileSetClientFormat(file.get(), &working);
    std::vector<float> samples;
    std::vector<float> chunk(std::size_t(32768) * channels);
    for (;;) {
        const UInt32 n = OrvelExtAudioFileRead(file.get(), chunk.data(), 32768);
        if (!n) break;
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + std::size_t(n) * channels);
        if (samples.size() / channels > UINT32_MAX - 32768) {
            *reason = path + " is too long";
            return nullptr;
        }
    }
    const auto frames = std::uint32_t(samples.size() / channels);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &working, "Import", folder);
    float *data = wave ? wave->mutableData() : nullptr;
    if (!wave || (frames && !data)) {
        *reason = "cannot make a wave for " + path;
        return nullptr;
    }
    std::copy(samples.begin(), samples.end(), data);
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

bool parseCount(const char *text, std::uint32_t low, std::uint32_t high, std::uint32_t *out) {
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!*text || *end || v < low || v > high) return false;
    *out = std::uint32_t(v);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    VelmoraInstallFilterLibrary();
    std::vector<std::string> positional;
    std::optional<std::uint32_t> frames;
    std::uint32_t channels = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--list") {
            if (argc != 2) return fail(2, kUsage);
            for (const std::string &name : FilterDatabase::registeredClassNames())
                std::printf("%s\n", name.c_str());
            return 0;
        }
        if (a == "--frames" || a == "--channels") {
            std::uint32_t n = 0;
            if (i + 1 >= argc ||
                !parseCount(argv[i + 1], a == "--frames" ? 0 : 1, a == "--frames" ? UINT32_MAX : 2, &n))
                return fail(2, a + " needs " + (a == "--frames" ? "a frame count" : "1 or 2"));
            if (a == "--frames")
                frames = n;
            else
                channels = n;
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && a != "-") return fail(2, "unknown option " + a);
        positional.push_back(a);
    }
    if (positional.size() < 3 || positional.size() > 4) return fail(2, kUsage);
    const std::string &className = positional[0];
    const std::string &inPath = positional[1];
    const std::string &outPath = positional[2];

    if (!FilterDatabase::classInfo(className)) return fail(2, "unknown filter class " + className);
    std::shared_ptr<VelmoraFilter> filter = FilterDatabase::makeFilter(className);
    if (!filter) return fail(2, "the filter " + className + " is not built into this program");

    fnd::Value options = FilterOptionsEmpty();
    if (positional.size() == 4) {
        std::string reason;
        auto read = readOptions(positional[3], &reason);
        if (!read) return fail(2, reason);
        options = std::move(*read);
    }
    options = FilterOptionsForFinalRender(options);

    // Waves are made in a private folder; unsaved ones take their files with them.
    std::string folderTemplate = (std::filesystem::temp_directory_path() / "velmora-render-XXXXXX").string();
    if (!::mkdtemp(folderTemplate.data())) return fail(1, "cannot make a working folder");
    const std::string folder = folderTemplate;
    int status = 0;
    {
        FilterInput input;
        std::string reason;
        if (inPath == "-") {
            if (frames)
                input = OrvelWaveSequence::sequenceWithBlock(
                    OrvelWaveBlock::blockOfSilenceLength(*frames, channels, folder));
        } else {
            input = importFile(inPath, folder, &reason);
            if (!input) status = fail(1, reason);
        }
        if (status == 0) {
            auto task = CookFilterTask::cook(input, filter, options, folder);
            const auto start = std::chrono::steady_clock::now();
            task->start(false);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            FilterResult result = task->resultSequence();
            if (!result) {
                status = fail(1, "the filter " + className + " gave no result");
            } else {
                const StreamDescription description = *result->audioDescription();
                const std::uint32_t ch = description.mChannelsPerFrame;
                std::vector<float> samples(std::size_t(result->sampleCount()) * ch);
                const std::uint32_t n = result->write(result->sampleCount(), samples.data());
                if (!OrvelWave3::writeData(samples.data(), n, &description, outPath))
                    status = fail(1, "cannot write " + outPath);
                else
                    std::printf("filter: %.6f s\n", seconds);
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
