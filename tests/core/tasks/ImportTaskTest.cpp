/*
 * Drives imports from a source file to a finished wave in a project's audio folder and checks
 * formats, sample values, naming, length limits and failures. Each test writes a source into a
 * temporary folder, starts an import whose work runs off the main thread, and pumps the main run
 * loop until the task's progress ends. It then reads the wave back and compares it with what the
 * recording presenter and delegate were told. The presenter plays the user's part: its sheets and
 * questions stay open until the test answers them.
 */
#include "core/tasks/ImportTask.h"

#include "core/model/Document.h"
#include "core/storage/OrvelWave3.h"
#include "platform/audio/files/AudioFile.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/core/tasks/ImportFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace importtest;

namespace {

fnd::FileManager &files() { return fnd::FileManager::defaultManager(); }

// The tasks receive plain pointers to the presenter and delegate held here, so both must stay
// alive until an import has ended and its posted callbacks have run or been dropped.
class ImportTaskTest : public ::testing::Test {
protected:
    void SetUp() override { doc->ensureDocumentExists(); }
    // The write hook is static and would carry over into the next test, so it is reset here.
    // Queued main-thread work is dropped while the presenter and delegate it may refer to still
    // exist.
    void TearDown() override {
        ExtAudioFileTestHooks::failWrites(0, 0);
        fnd::RunLoop::main().discardPendingWork();
    }
    std::string audio(const std::string &name) const { return doc->audioFilePath(name); }
    /** Waits until the task has ended: the delegate told, or a failure reported. */
    bool finish(const std::shared_ptr<ImportTask> &task) {
        // A null task gives false at once, so asserting on this also catches an import that never
        // started. True only means the task ended: a negative progress is a failure, so tests that
        // need success must check further. The 30 s limit turns a hang into a failed assertion.
        return task && fnd::RunLoop::main().runUntil(
                           [&] { return task->progress() >= 1.0f || task->progress() < 0.0f; }, 30.0);
    }
    // Takes the route that shows no sheet when the name already exists, so a test needs no answer
    // from the presenter to get a running task.
    std::shared_ptr<ImportTask> importForcibly(const std::string &source) {
        return ImportTask::forciblyImportFileFromPath(source, doc, &delegate, &presenter);
    }

    vtest::TempDir sources{"import-src"};
    std::shared_ptr<Document> doc = std::make_shared<Document>("Import Test");
    RecordingPresenter presenter;
    RecordingDelegate delegate;
    fnd::LogCapture quiet;
};

TEST_F(ImportTaskTest, EveryFormatRateAndChannelCountBecomesAFloatWaveOfTheRightLength) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed: no compressed fixtures";
    struct Kind {
        const char *extension;
        const char *codec;
        const char *extra;
        // True where the codec stores plain samples and the length can be checked closely. AAC and
        // MP3 encoders pad the audio, so their decoded length may differ by far more.
        bool exact;
    };
    const Kind kinds[] = {{"wav", "pcm_s16le", "", true},
                          {"aiff", "pcm_s16be", "", true},
                          {"caf", "pcm_s16le", "-f caf", true},
                          {"m4a", "aac", "-b:a 96k", false},
                          {"mp3", "libmp3lame", "-b:a 96k", false}};
    constexpr double kSeconds = 0.5;
    struct Fixture {
        // Points into the kinds array, which is declared earlier in the same scope and so outlives
        // this list.
        const Kind *kind;
        std::string base;
        int channels;
    };
    std::vector<Fixture> fixtures;
    std::vector<ToneFile> outputs;
    for (const Kind &kind : kinds)
        for (int rate : {22050, 44100, 48000})
            for (int channels : {1, 2}) {
                // Gives names such as "wav 22050 1". Each combination has its own, so no import
                // meets the output of an earlier one and the expected short name is simply the
                // base plus ".wav".
                const std::string base =
                    std::string(kind.extension) + " " + std::to_string(rate) + " " + std::to_string(channels);
                // Both lists grow together, so index f in the loop below names the same file in
                // each.
                fixtures.push_back({&kind, base, channels});
                outputs.push_back(
                    {sources.file(base + "." + kind.extension), rate, channels, kind.codec, kind.extra});
            }
    ASSERT_TRUE(ffmpegTones(outputs, kSeconds));
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        const Kind &kind = *fixtures[f].kind;
        const std::string &base = fixtures[f].base;
        const int channels = fixtures[f].channels;
        const std::string &source = outputs[f].path;
        auto task = importForcibly(source);
        ASSERT_TRUE(finish(task)) << base;
        ASSERT_EQ(task->progress(), 1.0f) << base;
        EXPECT_EQ(task->shortName(), base + ".wav");
        auto wave = OrvelWave3::waveWithContentsOfFile(base + ".wav", audio(""));
        ASSERT_TRUE(wave) << base;
        EXPECT_EQ(wave->channels(), std::uint32_t(channels)) << base;
        // The wave is expected at 44,100 Hz whatever the source rate, so half a second is 22,050
        // frames. Plain samples may be off by 2 frames from rate conversion, compressed ones by
        // 4,096.
        const double expected = kSeconds * 44100.0;
        const double slack = kind.exact ? 2.0 : 4096.0;
        EXPECT_NEAR(double(wave->sampleCount()), expected, slack) << base;
        // A tone, not silence, throughout: the last tenth holds sound too.
        std::uint32_t count = wave->sampleCount();
        const float *data = wave->retrieveWindowAt(0, &count);
        float peakEnd = 0;
        // With 22,050 frames this scans frames 17,640 to 19,844, which stops short of the very
        // end, where a shifted compressed file could be silent. Multiplying by the channel count
        // steps over whole frames, so only the first channel is looked at.
        for (std::uint32_t i = count * 8 / 10; i < count * 9 / 10; ++i)
            peakEnd = std::max(peakEnd, std::fabs(data[i * std::uint32_t(channels)]));
        EXPECT_GT(peakEnd, 0.05f) << base; // the tone generator peaks at 1/8
    }
    EXPECT_EQ(presenter.alerts.size(), 0u);
    // Five kinds, three rates and two channel counts make 30 imports, with one overlay for each.
    EXPECT_EQ(presenter.overlays.size(), 30u);
    EXPECT_EQ(presenter.overlays.front().message, "Importing...");
    EXPECT_EQ(presenter.overlays.front().style, ProgressMonitorBlocking);
}

// The four samples are the two extremes, zero and a middle value, so scale, sign and clamping can
// all be told apart. The source is already at 44,100 Hz, so no rate conversion blurs the values.
TEST_F(ImportTaskTest, SixteenBitValuesScaleByOneOver32767AndRatesConvert) {
    const std::string exact = sources.file("Exact.wav");
    writeWav16(exact, 44100, 1, {32767, -32768, 0, 16384});
    auto task = importForcibly(exact);
    ASSERT_TRUE(finish(task));
    auto wave = OrvelWave3::waveWithContentsOfFile("Exact.wav", audio(""));
    ASSERT_TRUE(wave);
    // The window call takes the count by pointer and may change it, so the count is checked after
    // the call and before any sample is read.
    std::uint32_t count = wave->sampleCount();
    const float *s = wave->retrieveWindowAt(0, &count);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(s[0], 1.0f);
    // Dividing -32768 by 32767 gives about -1.00003. The strict comparison shows that the value is
    // kept and not clamped to -1.
    EXPECT_LT(s[1], -1.0f);
    EXPECT_FLOAT_EQ(s[1], -32768.0f / 32767.0f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_FLOAT_EQ(s[3], 16384.0f / 32767.0f);

    // A 22,050 Hz file imports whole, at twice the frames.
    const std::string slow = sources.file("Slow.wav");
    // 22,050 frames at 22,050 Hz last one second, which becomes 44,100 frames in the project.
    writeWav16(slow, 22050, 1, std::vector<std::int16_t>(22050, 1000));
    auto second = importForcibly(slow);
    ASSERT_TRUE(finish(second));
    auto slowWave = OrvelWave3::waveWithContentsOfFile("Slow.wav", audio(""));
    ASSERT_TRUE(slowWave);
    EXPECT_NEAR(double(slowWave->sampleCount()), 44100.0, 2.0);
    // One delegate serves both imports, so the log also shows that each file's "will" comes before
    // its "did".
    EXPECT_EQ(delegate.log,
              (std::vector<std::string>{"will Exact.wav", "did Exact.wav", "will Slow.wav", "did Slow.wav"}));
    // The delegate hears of the file while the overlay still shows the work as running.
    EXPECT_LE(delegate.progressAtDid, 0.99f);
}

TEST_F(ImportTaskTest, EverySampleOfALongStereoFileKeepsItsValueAndPlace) {
    // More frames than one read, and sample values that tell their place: a sample converted
    // twice, overwritten before it was read, or moved shows at once.
    constexpr std::size_t kFrames = 40000;
    std::vector<std::int16_t> samples(2 * kFrames);
    // 7919 is odd, so the values run through all 65,536 possible ones before any repeats.
    // Neighbours differ widely: sample 0 is -32768 and sample 1 is -24849, so a shift by one frame
    // or a swap of channels cannot go unseen.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::int16_t(int(i * 7919 % 65536) - 32768);
    const std::string path = sources.file("Long.wav");
    writeWav16(path, 44100, 2, samples);
    auto task = importForcibly(path);
    ASSERT_TRUE(finish(task));
    auto wave = OrvelWave3::waveWithContentsOfFile("Long.wav", audio(""));
    ASSERT_TRUE(wave);
    std::uint32_t count = wave->sampleCount();
    const float *s = wave->retrieveWindowAt(0, &count);
    ASSERT_EQ(count, kFrames);
    // Counting mismatches gives one failure line instead of up to 80,000. The comparison is exact,
    // so the expected value multiplies by the reciprocal; a division could round differently in
    // the last bit.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (s[i] != float(samples[i]) * (1.0f / 32767.0f)) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(ImportTaskTest, ProgressCountsTheFramesLeftAndNeverWrapsOrReachesOneEarly) {
    // The expected values follow 0.01 + 0.99 × done / total, capped at 0.99. A quarter done gives
    // 0.01 + 0.2475 = 0.2575. More frames done than the total stays at 0.99, and a total of zero
    // gives 0 instead of a division by zero.
    struct Case {
        double done, total;
        float expected;
    } cases[] = {{65536, 131072, 0.505f}, {0, 131072, 0.01f}, {131072, 131072, 0.99f},
                 {200000, 131072, 0.99f}, {100, 0, 0.0f},     {32768, 131072, 0.2575f}};
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(ImportTask::progressFor(c.done, c.total), c.expected) << c.done << " of " << c.total;
}

TEST_F(ImportTaskTest, MoreThanTwoChannelsImportAsStereo) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string source = sources.file("Surround.wav");
    // Six channels at 48,000 Hz for a quarter of a second, so the import has to fold channels and
    // convert the rate in one go. The result should be 11,025 stereo frames.
    ASSERT_TRUE(ffmpegTone(source, 48000, 6, 0.25, "pcm_s16le"));
    auto task = importForcibly(source);
    ASSERT_TRUE(finish(task));
    auto wave = OrvelWave3::waveWithContentsOfFile("Surround.wav", audio(""));
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->channels(), 2u);
    EXPECT_NEAR(double(wave->sampleCount()), 0.25 * 44100, 2.0);
}

TEST_F(ImportTaskTest, AnUnreadableSourceIsReportedAndCreatesNothing) {
    const std::string bad = sources.file("Notes.mp3");
    // The extension promises MP3, but the content is plain text, so the failure has to come from
    // reading the file and not from its name.
    writeText(bad, "not audio at all, only words");
    auto task = importForcibly(bad);
    ASSERT_TRUE(finish(task));
    EXPECT_EQ(task->progress(), -1.0f);
    // Progress can turn negative before the alert has reached the main thread, so the alert needs
    // a wait of its own.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !presenter.alerts.empty(); }, 5.0));
    // Searching backwards from position 0 can only match at the start, so this tests the prefix,
    // which is the alert's title.
    EXPECT_EQ(presenter.alerts[0].rfind("Import Failed|", 0), 0u) << presenter.alerts[0];
    EXPECT_NE(presenter.alerts[0].find("Notes"), std::string::npos);
    EXPECT_FALSE(files().entryExists(audio("Notes.wav")));
    EXPECT_EQ(delegate.didCount, 0);
    // The source is the user's: it is only read.
    EXPECT_TRUE(files().fileExists(bad));

    // A presenter that has gone (its editor closed) before the alert reaches the main thread
    // is never called.
    presenter.alerts.clear();
    auto orphan = importForcibly(bad);
    ASSERT_TRUE(orphan);
    // The main loop has not been pumped since the import began, so an alert already posted by the
    // worker is still queued when the presenter is taken away.
    orphan->setPresenter(nullptr);
    ASSERT_TRUE(finish(orphan));
    // The condition is never true, so the loop runs for the full 0.05 s and any late alert would
    // have been delivered by then.
    fnd::RunLoop::main().runUntil([] { return false; }, 0.05); // what the worker posted runs
    EXPECT_TRUE(presenter.alerts.empty());
}

TEST_F(ImportTaskTest, AFailedWriteKeepsThePartialFileAndTellsTheUser) {
    const std::string source = sources.file("Full.wav");
    writeWav16(source, 44100, 1, std::vector<std::int16_t>(131072, 5));
    // The hook has to be armed before the import starts, because the writing happens on another
    // thread as soon as the task runs.
    ExtAudioFileTestHooks::failWrites(1, kVelmoraFileErr_DiskFull);
    auto task = importForcibly(source);
    ASSERT_TRUE(finish(task));
    EXPECT_TRUE(task->writeFailed());
    // A failed write still ends with the delegate being told, since the partial file stays in the
    // project. Only the writeFailed flag and the alert set this apart from a complete import.
    EXPECT_EQ(delegate.didCount, 1);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !presenter.alerts.empty(); }, 5.0));
    EXPECT_EQ(presenter.alerts[0].rfind("Import Incomplete|", 0), 0u) << presenter.alerts[0];
    EXPECT_TRUE(files().fileExists(audio("Full.wav")));
}

TEST_F(ImportTaskTest, TheSheetOffersReuseOrANewNumberedName) {
    const std::string source = sources.file("Take.aiff");
    writeWav16(source, 44100, 1, std::vector<std::int16_t>(100, 7)); // content decides, not the name
    // The project's file holds 10 samples and the source 100, so a length or file size tells which
    // of the two ended up in use.
    writeWav16(audio("Take.wav"), 44100, 1, std::vector<std::int16_t>(10, 1));
    int anchor = 0;
    // The test only compares this pointer with the one the sheet was given.
    ui::View *view = fakeView(anchor);

    // Cancel: nothing happens.
    auto cancelled = ImportTask::importFileFromPath(source, doc, &delegate, view, &presenter);
    ASSERT_EQ(presenter.sheets.size(), 1u);
    EXPECT_EQ(presenter.sheets[0].view, view);
    EXPECT_EQ(presenter.sheets[0].title,
              "A file named \"Take\" already exists in this project. Would you like to reuse it?");
    EXPECT_EQ(presenter.sheets[0].buttons,
              (std::vector<std::string>{"Cancel", "Use existing file", "Import new file"}));
    cancelled.reset(); // the sheet keeps the task alive
    // Answers are indexes into the button list checked above: 0 cancels, 1 reuses the existing
    // file and 2 imports a new one.
    presenter.sheets[0].answer(0);
    EXPECT_TRUE(delegate.log.empty());
    EXPECT_TRUE(presenter.overlays.empty());

    // Use existing file: told at once, nothing converted.
    ImportTask::importFileFromPath(source, doc, &delegate, view, &presenter);
    presenter.sheets[1].answer(1);
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"will Take.wav", "did Take.wav"}));
    EXPECT_EQ(delegate.lastDest, audio("Take.wav"));
    EXPECT_TRUE(presenter.overlays.empty());
    // A 44-byte WAV header plus 10 samples of 2 bytes is 64 bytes, so the project's file was not
    // rewritten.
    EXPECT_EQ(files().fileSize(audio("Take.wav")), std::optional<std::uint64_t>(44 + 20));

    // Import new file: "Take [2].wav", then "Take [3].wav" once that exists too.
    for (const char *expected : {"Take [2].wav", "Take [3].wav"}) {
        // Clearing the log each round leaves only that round's two entries to compare.
        delegate.log.clear();
        auto task = ImportTask::importFileFromPath(source, doc, &delegate, view, &presenter);
        // Sheets pile up in the presenter, so the newest one is the one to answer.
        presenter.sheets.back().answer(2);
        ASSERT_TRUE(finish(task));
        EXPECT_EQ(delegate.log, (std::vector<std::string>{std::string("will ") + expected,
                                                          std::string("did ") + expected}));
        auto wave = OrvelWave3::waveWithContentsOfFile(expected, audio(""));
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->sampleCount(), 100u);
    }
    // One sheet for the cancel, one for the reuse and two for the new names.
    EXPECT_EQ(presenter.sheets.size(), 4u);
}

TEST_F(ImportTaskTest, AForcibleImportNeverWritesOverAWaveInUse) {
    const std::string source = sources.file("Loop.wav");
    writeWav16(source, 44100, 1, std::vector<std::int16_t>(200, 3000));
    // The task exists only as a temporary here, so the test keeps no hold on it or its wave after
    // this statement.
    ASSERT_TRUE(finish(importForcibly(source)));
    {
        // Nothing holds the first import: a second one replaces it.
        writeWav16(source, 44100, 1, std::vector<std::int16_t>(300, 3000));
        auto task = importForcibly(source);
        ASSERT_TRUE(finish(task));
        EXPECT_EQ(task->shortName(), "Loop.wav");
    }
    // Holding this wave is what makes the name "Loop.wav" unavailable, so the next import has to
    // move on to "Loop [2].wav".
    auto live = OrvelWave3::waveWithContentsOfFile("Loop.wav", audio(""));
    ASSERT_TRUE(live);
    ASSERT_EQ(live->sampleCount(), 300u);
    // The new source is negative where the live wave is positive. Had the import written over the
    // live wave, its last sample would have changed sign.
    writeWav16(source, 44100, 1, std::vector<std::int16_t>(400, -3000));
    auto task = importForcibly(source);
    ASSERT_TRUE(finish(task));
    EXPECT_EQ(task->shortName(), "Loop [2].wav");
    EXPECT_EQ(delegate.lastDest, audio("Loop [2].wav"));
    std::uint32_t count = live->sampleCount();
    const float *s = live->retrieveWindowAt(0, &count);
    EXPECT_EQ(count, 300u);
    EXPECT_GT(s[299], 0.0f) << "the live wave's samples are untouched";
}

TEST_F(ImportTaskTest, LengthLimitsAskAboveFifteenMinutesAndRefuseAboveTwoHours) {
    // Both limits are inclusive: exactly 900 s still imports and exactly 7,200 s still only asks.
    // Half a second more moves to the next verdict.
    struct Case {
        double seconds;
        ImportLengthVerdict verdict;
    } cases[] = {{0, ImportLengthVerdict::Import},
                 {900, ImportLengthVerdict::Import},
                 {900.5, ImportLengthVerdict::Ask},
                 {7200, ImportLengthVerdict::Ask},
                 {7200.5, ImportLengthVerdict::Refuse}};
    for (const Case &c : cases)
        EXPECT_EQ(ImportTask::lengthVerdict(c.seconds), c.verdict) << c.seconds;

    // Long files cost little at 1,000 frames a second, the lowest rate the readers take.
    const std::string tooLong = sources.file("Too Long.wav");
    writeWav16(tooLong, 1000, 1, std::vector<std::int16_t>(7200500, 1)); // 7,200.5 s
    EXPECT_DOUBLE_EQ(ImportTask::getFileDuration(tooLong), 7200.5);
    // A refused file gives back no task and never reaches the delegate; the alert is the only
    // trace. Its text shows whole seconds, so 7,200.5 appears as 7200.
    EXPECT_FALSE(ImportTask::checkAndImportFileAtPath(tooLong, doc, &delegate, false, nullptr, &presenter));
    ASSERT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(presenter.alerts[0], "Audio too long|The file \"Too Long\" is 7200 s long. Velmora cannot "
                                   "import tracks that long.|Cancel");
    EXPECT_TRUE(delegate.log.empty());

    const std::string veryLong = sources.file("Very Long.wav");
    writeWav16(veryLong, 1000, 1, std::vector<std::int16_t>(900500, 1)); // 900.5 s
    // No task comes back here either, because the import waits for the answer to the question. A
    // caller cannot read a null result as a refusal.
    EXPECT_FALSE(ImportTask::checkAndImportFileAtPath(veryLong, doc, &delegate, true, nullptr, &presenter));
    ASSERT_EQ(presenter.questions.size(), 1u);
    EXPECT_EQ(presenter.questions[0].title, "Audio very long");
    EXPECT_EQ(
        presenter.questions[0].message,
        "The file \"Very Long\" is very long: 900 s. This may cause problems. Do you wish to continue?");
    presenter.questions[0].answer(false);
    EXPECT_TRUE(delegate.log.empty());

    // "Import" goes ahead. The project's audio folder is blocked by a file, so the conversion
    // stops at once with a report instead of writing 900 s of audio.
    auto blocked = std::make_shared<Document>("Blocked Import");
    // Only the project folder is made, not its audio folder, so that a plain file can take the
    // audio folder's path on the next line.
    files().createDirectory(blocked->path());
    writeText(blocked->audioFilePath(""), "in the way");
    EXPECT_FALSE(
        ImportTask::checkAndImportFileAtPath(veryLong, blocked, &delegate, true, nullptr, &presenter));
    ASSERT_EQ(presenter.questions.size(), 2u);
    presenter.questions[1].answer(true);
    // The delegate hears "will" as soon as the question is answered, before the conversion has had
    // a chance to fail. No "did" follows.
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"will Very Long.wav"}));
    // The alert for the file that was too long is still in the list, so the failure report is the
    // second one.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return presenter.alerts.size() == 2; }, 10.0));
    EXPECT_EQ(presenter.alerts[1].rfind("Import Failed|", 0), 0u);
    EXPECT_EQ(delegate.didCount, 0);

    // A missing file is ignored without a word; a short one imports at once.
    EXPECT_FALSE(ImportTask::checkAndImportFileAtPath(sources.file("Missing.wav"), doc, &delegate, false,
                                                      nullptr, &presenter));
    const std::string shortFile = sources.file("Short.wav");
    writeWav16(shortFile, 44100, 1, std::vector<std::int16_t>(50, 1));
    auto task = ImportTask::checkAndImportFileAtPath(shortFile, doc, &delegate, false, nullptr, &presenter);
    ASSERT_TRUE(finish(task));
    // The counts are the same as before the last two calls, so neither the missing file nor the
    // short one raised an alert or a question.
    EXPECT_EQ(presenter.alerts.size(), 2u);
    EXPECT_EQ(presenter.questions.size(), 2u);
}

} // namespace
