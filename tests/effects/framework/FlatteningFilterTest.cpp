/*
 * Runs two small filters through applyToSequence, over waves written to a temporary folder, to pin
 * down how the driver splits, reports and stops its work. One filter doubles samples and logs each
 * call it gets, so a test can compare the log with the exact chunks expected. The other scales by
 * a gain that depends on a frame's position, which shows whether offsets reach the hook correctly.
 * Several tests also compare file counts before and after a run, so the count has to be taken once
 * the input wave exists.
 */
#include "effects/framework/FlatteningFilter.h"
#include "effects/framework/MultisliderValue.h"
#include "tests/effects/kit/FilterTestKit.h"
#include "tests/support/TempDir.h"

#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using fnd::Value;

// Counts regular files directly inside the folder; subfolders and their contents add nothing. The
// iterator throws if the folder does not exist.
std::size_t filesIn(const std::string &folder) {
    std::size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        n += e.is_regular_file();
    return n;
}

/** Doubles every sample and records what the driver hands it. */
class RecordingFilter : public FlatteningFilter {
public:
    struct Chunk {
        std::uint32_t length, channels, offset, fullLength;
        // Memberwise equality lets a whole vector of recorded calls be compared in one
        // expectation.
        bool operator==(const Chunk &) const = default;
    };

    std::string className() const override { return "RecordingFilter"; }
    std::string localizedName() const override { return "Recording"; }
    std::string localizedSection() const override { return "Test"; }
    std::string localizedDescription() const override { return "Records its calls"; }
    bool hasUI() const override { return false; }
    bool chunkable() const override { return chunkable_; }
    std::optional<std::uint32_t> forceChannelCount() const override { return forced_; }

    void prepassData(float *, std::uint32_t length, std::uint32_t channels,
                     const FilterOptionsDictionary &) override {
        // The prepass hook receives no position, so the last two fields are recorded as 0.
        prepasses.push_back({length, channels, 0, 0});
        // Remembers how many chunks had been seen when the prepass ran; 0 proves that it came
        // first.
        chunksAtPrepass = chunks.size();
    }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &, std::uint32_t offset,
                    std::uint32_t fullLength) override {
        chunks.push_back({length, channels, offset, fullLength});
        // The product is widened before multiplying, so a long multichannel buffer cannot wrap at
        // 32 bits.
        for (std::size_t i = 0; i < std::size_t(length) * channels; ++i)
            data[i] *= 2;
    }

    bool chunkable_ = true;
    std::optional<std::uint32_t> forced_;
    std::vector<Chunk> chunks, prepasses;
    // Starts at a value other than 0, so a prepass that did not run fails the ordering check.
    std::size_t chunksAtPrepass = 99;
};

/** Multiplies by an automated gain evaluated at the frame's normalised position. */
class SlideFilter : public FlatteningFilter {
public:
    std::string className() const override { return "SlideFilter"; }
    std::string localizedName() const override { return "Slide"; }
    std::string localizedSection() const override { return "Test"; }
    std::string localizedDescription() const override { return "Automated gain"; }
    bool hasUI() const override { return true; }
    void prepareWithOptions(const FilterOptionsDictionary &options) override {
        // The gain is parsed once here and then read by filterData, so prepare has to run before
        // any samples are filtered.
        gain = MultisliderValue(options["gain"]);
    }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &, std::uint32_t offset,
                    std::uint32_t fullLength) override {
        for (std::uint32_t i = 0; i < length; ++i) {
            // The position counts from the start of the whole wave, not of the chunk: frame 16384
            // of 40000 evaluates at 0.4096 whether it is reached as offset 0, i 16384 or as offset
            // 16384, i 0. An empty buffer skips the loop, so there is no division by 0.
            const float g = gain.valueAt(float(offset + i) / float(fullLength));
            for (std::uint32_t c = 0; c < channels; ++c)
                data[std::size_t(i) * channels + c] *= g;
        }
    }
    MultisliderValue gain;
};

// 40000 frames split into two chunks of 16384 and a remainder of 7232, each told its own offset
// and the full length.
TEST(FlatteningFilter, ChunksFortyThousandFramesWithProgress) {
    vtest::TempDir dir;
    RecordingFilter filter;
    const auto input = fxtest::staircase(40000, 2);
    auto sequence = fxtest::sequenceOf(input, 2, dir.path());
    ASSERT_TRUE(sequence);
    // Counted after the input wave is written, so the later difference comes from the run alone.
    const std::size_t filesBefore = filesIn(dir.path());

    fxtest::RecordingProgress progress;
    FilterResult result = filter.applyToSequence(sequence, FilterOptionsEmpty(), &progress, dir.path());
    ASSERT_TRUE(result);

    using Chunk = RecordingFilter::Chunk;
    EXPECT_EQ(filter.prepasses, (std::vector<Chunk>{{40000, 2, 0, 0}}));
    EXPECT_EQ(filter.chunksAtPrepass, 0u) << "the prepass comes before every chunk";
    EXPECT_EQ(filter.chunks,
              (std::vector<Chunk>{{16384, 2, 0, 40000}, {16384, 2, 16384, 40000}, {7232, 2, 32768, 40000}}));
    // Each chunk reports the share done once it is finished, and the run adds a closing 1.0. The
    // last chunk already reaches 40000 / 40000, hence two reports of 1.0.
    EXPECT_EQ(progress.values, (std::vector<float>{16384.0f / 40000, 32768.0f / 40000, 1.0f, 1.0f}));
    EXPECT_FLOAT_EQ(progress.values[0], 0.4096f);
    EXPECT_FLOAT_EQ(progress.values[1], 0.8192f);

    // Exactly one new wave, holding the processed copy; the input is untouched.
    EXPECT_EQ(filesIn(dir.path()), filesBefore + 1);
    std::vector<float> doubled = input;
    for (float &s : doubled)
        s *= 2;
    // A tolerance of 0 works because the staircase holds multiples of 0.5 below 40001, which
    // floats store and double exactly.
    EXPECT_TRUE(fxtest::samplesNear(fxtest::samplesOf(*result), doubled, 0));
    EXPECT_TRUE(fxtest::samplesNear(fxtest::samplesOf(*sequence), input, 0));
}

// Checks the edges of the splitting: an empty wave gives a chunkable filter no call at all but a
// whole-buffer filter one call of length 0, and a wave of exactly 16384 frames gives one chunk
// with no empty one after it.
TEST(FlatteningFilter, EmptyAndWholeBufferRuns) {
    struct Case {
        const char *name;
        std::uint32_t frames;
        bool chunkable;
        std::vector<RecordingFilter::Chunk> chunks;
        std::vector<float> progress;
    };
    // A whole-buffer run reports just the closing 1.0, while a single chunk reports its own 1.0
    // first.
    const std::vector<Case> cases = {
        {"empty, chunkable", 0, true, {}, {1.0f}},
        {"empty, whole", 0, false, {{0, 1, 0, 0}}, {1.0f}},
        {"long, whole", 40000, false, {{40000, 1, 0, 40000}}, {1.0f}},
        {"one chunk exactly", 16384, true, {{16384, 1, 0, 16384}}, {1.0f, 1.0f}},
    };
    for (const Case &c : cases) {
        // A new folder and filter for each case keep calls recorded by one case out of the next.
        vtest::TempDir dir;
        RecordingFilter filter;
        filter.chunkable_ = c.chunkable;
        fxtest::RecordingProgress progress;
        FilterResult result =
            filter.applyToSequence(fxtest::sequenceOf(fxtest::ramp(c.frames, 1), 1, dir.path()),
                                   FilterOptionsEmpty(), &progress, dir.path());
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->sampleCount(), c.frames) << c.name;
        EXPECT_EQ(filter.chunks, c.chunks) << c.name;
        EXPECT_EQ(progress.values, c.progress) << c.name;
    }
}

// A forced count converts the input before the hooks see it. Mono to stereo repeats each sample:
// 1, 2, 3 becomes 1, 1, 2, 2, 3, 3 and is then doubled.
TEST(FlatteningFilter, ForcedChannelCounts) {
    vtest::TempDir dir;
    RecordingFilter filter;
    filter.forced_ = 2;
    FilterResult stereo = filter.applyToSequence(fxtest::sequenceOf({1, 2, 3}, 1, dir.path()),
                                                 FilterOptionsEmpty(), nullptr, dir.path());
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->audioDescription()->mChannelsPerFrame, 2u);
    // The filter is reused below and its log keeps growing, so index 0 is the stereo run's chunk.
    EXPECT_EQ(filter.chunks.at(0).channels, 2u);
    EXPECT_EQ(fxtest::samplesOf(*stereo), (std::vector<float>{2, 2, 4, 4, 6, 6}));

    filter.forced_ = 1;
    FilterResult mono = filter.applyToSequence(fxtest::sequenceOf({1, 3, 2, 4}, 2, dir.path()),
                                               FilterOptionsEmpty(), nullptr, dir.path());
    ASSERT_TRUE(mono);
    // Stereo to mono averages each frame: (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3, doubled to 4 and 6.
    EXPECT_EQ(fxtest::samplesOf(*mono), (std::vector<float>{4, 6}));

    // Counts other than 1 and 2 give no result, even though the input itself is valid.
    for (std::uint32_t bad : {0u, 3u}) {
        filter.forced_ = bad;
        EXPECT_FALSE(filter.applyToSequence(fxtest::sequenceOf({1, 2}, 1, dir.path()), FilterOptionsEmpty(),
                                            nullptr, dir.path()))
            << bad;
    }
}

// When a cancel arrives decides the outcome: before any chunk has run there is no result and no
// file, but between chunks the run stops early and still returns its partly processed wave.
TEST(FlatteningFilter, CancelsLeaveNoFileOrStopEarly) {
    vtest::TempDir dir;
    auto input = fxtest::sequenceOf(fxtest::ramp(40000, 1), 1, dir.path());
    const std::size_t inputFiles = filesIn(dir.path());

    struct Case {
        const char *name;
        int cancelAfterReports; // the target answers cancelled once this many progress reports came
        bool result;
        std::size_t chunks;
    };
    // With 0 the first poll already answers cancelled. With 1 or 2 the answer changes after that
    // many chunk reports, so that many chunks have been filtered.
    const std::vector<Case> cases = {
        {"before flattening", 0, false, 0},
        {"between chunks", 1, true, 1},
        {"before the last chunk", 2, true, 2},
    };
    for (const Case &c : cases) {
        RecordingFilter filter;
        fxtest::RecordingProgress progress(c.cancelAfterReports);
        FilterResult result = filter.applyToSequence(input, FilterOptionsEmpty(), &progress, dir.path());
        EXPECT_EQ(bool(result), c.result) << c.name;
        EXPECT_EQ(filter.chunks.size(), c.chunks) << c.name;
        if (result) {
            // A run stopped between chunks still closes with 1.0, so its target does not stay at a
            // partial value.
            EXPECT_EQ(progress.values.back(), 1.0f) << c.name;
        } else {
            EXPECT_EQ(filesIn(dir.path()), inputFiles) << c.name << ": no wave left behind";
        }
    }

    // A cancel noticed right after flattening: the new wave goes again with its file.
    class CancelOnSecondPoll : public ProgressProtocol {
    public:
        void setProgress(float) override {}
        // Answers false once and true from then on, whatever the progress. The counter is mutable
        // because this method is const.
        bool cancelled() const override { return ++polls >= 2; }
        mutable int polls = 0;
    } late;
    RecordingFilter filter;
    // The first poll lets flattening start and the second stops the run before the first chunk, so
    // a wave already made has to be discarded.
    EXPECT_FALSE(filter.applyToSequence(input, FilterOptionsEmpty(), &late, dir.path()));
    EXPECT_TRUE(filter.chunks.empty());
    // Two cases above did return waves, so this count also relies on their files going away when
    // each result leaves scope.
    EXPECT_EQ(filesIn(dir.path()), inputFiles);
}

TEST(FlatteningFilter, NoWaveMeansNoResult) {
    vtest::TempDir dir;
    auto input = fxtest::sequenceOf(fxtest::ramp(1000, 1), 1, dir.path());
    // One filter serves every attempt below, so the empty chunk log at the end covers them all.
    RecordingFilter filter;
    // Has to exist before the failing runs, since their messages are checked at the end.
    fnd::LogCapture log;
    EXPECT_FALSE(filter.applyToSequence(input, FilterOptionsEmpty(), nullptr, dir.file("missing/folder")));
    EXPECT_FALSE(filter.applyToSequence(nullptr, FilterOptionsEmpty(), nullptr, dir.path()));

    const std::string locked = dir.file("locked");
    // Mode 0500 lets the owner read and enter the folder but not create files in it.
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    if (::access(locked.c_str(), W_OK) != 0) { // root writes anywhere
        EXPECT_FALSE(filter.applyToSequence(input, FilterOptionsEmpty(), nullptr, locked));
    }
    EXPECT_TRUE(filter.chunks.empty()) << "the hooks never see a missing buffer";
    EXPECT_TRUE(log.contains("RecordingFilter"));
}

// Splitting must not change an automated gain, so a slide, an oscillation and a painted curve are
// each compared with a whole-buffer run at a tolerance of 0: every sample has to match exactly.
TEST(FlatteningFilter, AutomatedValuesDoNotDependOnChunking) {
    SlideFilter filter;
    const Value painted =
        Value::dictionary({{"mode", 3},
                           {"valueList", Value::array({Value::array({0, 0}), Value::array({0.3, 1}),
                                                       Value::array({0.6, 0.2}), Value::array({1, 1})})}});
    for (const Value &gain :
         {Value::dictionary({{"mode", 1}, {"value1", 0}, {"value2", 1}}),
          Value::dictionary({{"mode", 2}, {"value1", 0.2}, {"value2", 1}, {"count", 5}}), painted}) {
        EXPECT_TRUE(fxtest::chunkInvariant(filter, fxtest::noise(40000, 2, 3), 2,
                                           Value::dictionary({{"gain", gain}}), 0))
            << gain.description();
    }

    // Through the driver the slide reaches 0 at the first frame and just under 1 at the last.
    vtest::TempDir dir;
    // The input is all ones, so each output sample is the gain itself.
    const auto out = fxtest::runFilter(
        filter, std::vector<float>(40000, 1.0f), 1,
        Value::dictionary({{"gain", Value::dictionary({{"mode", 1}, {"value1", 0}, {"value2", 1}})}}),
        dir.path());
    ASSERT_EQ(out.samples.size(), 40000u);
    EXPECT_EQ(out.samples.front(), 0.0f);
    // The last frame sits at 39999 / 40000, not at 1. If the driver lost the offset, the last
    // chunk would end near 7231 / 40000, about 0.18.
    EXPECT_FLOAT_EQ(out.samples.back(), 39999.0f / 40000);
}

} // namespace
