/*
 * Runs exports from stored choices to bytes on disk and checks the result. The fixture resets the
 * shared run loop, user defaults and cloud session, builds projects of known sines, stores the
 * choices and then creates the controller. start(false) exports on the calling thread and
 * start(true) on a thread of its own; progress ends at 1 when the run completes and below 0 when
 * it is cancelled or fails. Output files are reopened and compared with the formula that made the
 * input.
 */
#include "app/AppDelegate.h"
#include "app/ExportController.h"
#include "app/cloud/Dropbox.h"
#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelExtAudioFile.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/cloud/FakeCloudBackend.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Window.h"
#include "platform/ui/alerts/AlertView.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

namespace {

using DocumentPtr = std::shared_ptr<Document>;

fnd::UserDefaults& defaults() { return fnd::UserDefaults::standardUserDefaults(); }
fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

/** A deterministic test signal: a 441 Hz sine scaled by `amp`, phase-shifted per track. */
float signal(std::uint32_t i, float amp, float phase) {
    // The period is exactly 100 frames (44100 / 441), so with phase 0 frame 25 reaches the full
    // amplitude, and long stretches have nearly the same energy wherever they begin.
    return amp * std::sin(2.0f * 3.14159265f * 441.0f * float(i) / 44100.0f + phase);
}

struct Recorder : ExportControllerDelegate {
    int calls = 0;
    void exportControllerExporting(ExportController*) override { ++calls; }
};

// Holds a whole file in memory, so a later run may overwrite the path while the samples are still
// being compared. If the file cannot be opened, info stays zero and both vectors stay empty: check
// the header fields before indexing the samples.
struct SndFile {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved, as libsndfile reads them (16-bit scaled to ±1)
    std::vector<short> shorts;
    explicit SndFile(const std::string& path) {
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f) return;
        // The readf calls count frames, not single samples, so 1000 stereo frames need room for
        // 2000 floats.
        samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
        sf_readf_float(f, samples.data(), info.frames);
        // The float read leaves the position at the end; without going back, the second read would
        // find nothing and shorts would stay zero.
        sf_seek(f, 0, SEEK_SET);
        shorts.resize(samples.size());
        sf_readf_short(f, shorts.data(), info.frames);
        sf_close(f);
    }
};

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useVirtualClock();
        // Stored choices outlive a test, so a leftover format or destination would steer tests
        // that set none themselves.
        for (const char* k : {"export.format", "export.quality", "export.destination", "sharing.configuration"})
            defaults().removeObjectForKey(k);
        Dropbox::reset();
        // The fixture keeps its own pointer to the backend behind the shared session, so a test
        // can sign out with setLinked(false) after the session is in place.
        fake = std::make_shared<cloud::FakeCloudBackend>();
        cloud::CloudSession::setSharedSession(
            std::make_shared<cloud::CloudSession>("", "", cloud::CloudSession::Root::WholeStorage, fake));
        files().createDirectory(Document::documentFolder());
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1024, 768});
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // A test that stops at a failed assertion may leave write failures armed, and they would
        // hit the next test's export.
        ExtAudioFileTestHooks::failWrites(0, 0);
        for (auto* a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        Dropbox::reset();
    }

    /** A project of mono tracks, each a sine of its own amplitude over `frames` frames. */
    DocumentPtr project(const std::string& name, std::uint32_t frames, std::vector<float> amps,
                        bool stereoTrack = false) {
        // Only track 0 becomes stereo, and only when asked. The phase is the track number plus the
        // channel number, so the left channel of track 0 has phase 0, while its right channel and
        // the mono track 1 share phase 1.
        auto doc = std::make_shared<Document>(name);
        doc->ensureDocumentExists();
        for (std::size_t t = 0; t < amps.size(); ++t) {
            const std::uint32_t ch = stereoTrack && t == 0 ? 2 : 1;
            StreamDescription d = StreamDescription::workingFormat(ch);
            auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, "T", doc->audioFilePath(""));
            float* data = wave->mutableData();
            // Samples are interleaved: in a stereo track the right sample of frame 3 is data[3 * 2
            // + 1], index 7.
            for (std::uint32_t i = 0; i < frames; ++i)
                for (std::uint32_t c = 0; c < ch; ++c) data[i * ch + c] = signal(i, amps[t], float(t + c));
            doc->addTrack(VelmoraTrack::trackWithOwner(doc.get(), OrvelWaveSequence::sequenceWithWave(wave), "T"));
        }
        // The fixture holds the project for the whole test, since its tracks were given a plain
        // pointer to it as their owner.
        keep.push_back(doc);
        return doc;
    }
    /** The exact float mix of a project made by project(). */
    static float mixAt(std::uint32_t i, const std::vector<float>& amps) {
        // A plain sum without gain or clipping, so it can pass 1. It uses the phase of channel 0
        // for each track, which is exact for mono projects.
        float s = 0;
        for (std::size_t t = 0; t < amps.size(); ++t) s += signal(i, amps[t], float(t));
        return s;
    }
    std::shared_ptr<ExportController> controller(std::vector<DocumentPtr> docs, int format, int quality,
                                                 int destination = 0) {
        // The choices travel through the user defaults, not as arguments, so they must be stored
        // before the controller is made. They stay stored afterwards until a later call replaces
        // all three.
        defaults().setInteger(format, "export.format");
        defaults().setInteger(quality, "export.quality");
        defaults().setInteger(destination, "export.destination");
        return ExportController::initWithDocuments(std::move(docs), &delegate);
    }
    /** Runs on the export thread and waits (bounded) for its end. */
    static bool runAsync(const std::shared_ptr<ExportController>& c) {
        // A true result means that the run ended in time, whether it completed, failed or was
        // cancelled, so callers still have to check progress().
        c->start(true);
        return fnd::RunLoop::main().runUntil([&] { return c->progress() >= 1.0f || c->progress() < 0.0f; }, 30.0);
    }

    std::shared_ptr<cloud::FakeCloudBackend> fake;
    std::shared_ptr<ui::Window> window;
    Recorder delegate;
    std::vector<DocumentPtr> keep;
};

// The three cases write to the same path, so each file is read back before the next case replaces
// it.
TEST_F(ExportTest, EachFormatWritesTheFileItsTableRowNames) {
    const std::vector<float> amps{0.25f, 0.2f};
    const std::uint32_t frames = 100000;  // two chunks
    auto doc = project("Two Tracks", frames, amps);
    struct Case {
        int format, quality;
        const char* ext;
        int rate, sfFormat;
    };
    const Case cases[] = {
        {0, 0, "wav", 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {0, 1, "wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {0, 2, "wav", 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.format << "/" << k.quality);
        auto c = controller({doc}, k.format, k.quality);
        // The whole export happens inside start(false), which is why progress can be checked
        // straight after it.
        c->start(false);
        ASSERT_EQ(c->progress(), 1.0f);
        ASSERT_EQ(c->exportedFilePaths().size(), 1u);
        const std::string path = c->exportedFilePaths()[0];
        EXPECT_EQ(path, Document::documentFolder() + "/Two Tracks." + k.ext);
        SndFile f(path);
        ASSERT_EQ(f.info.samplerate, k.rate);
        EXPECT_EQ(f.info.channels, 1);
        EXPECT_EQ(f.info.format, k.sfFormat);
        // At half the rate 100000 frames become 50000; two frames are allowed for the resampler's
        // rounding at the end.
        const std::uint32_t expectedFrames = k.rate == 44100 ? frames : frames / 2;
        EXPECT_NEAR(double(f.info.frames), double(expectedFrames), 2.0);
        // The step of 997 shares no factor with the 100-frame period, so the first 100 checks hit
        // each phase of the sine once. At frame 0 the mix is 0.2 * sin(1) = 0.1683, kept as it is
        // in the float file and stored as 5514 in the 16-bit one. The resampled file is compared
        // away from its first and last 1000 frames, where a filter lacks neighbours on one side,
        // and with a tolerance instead of equality.
        if (k.quality == 0) {
            for (std::uint32_t i = 0; i < frames; i += 997) ASSERT_FLOAT_EQ(f.samples[i], mixAt(i, amps)) << i;
        } else if (k.quality == 1) {
            // Peak below 1: scaled by exactly 32,767 and truncated.
            for (std::uint32_t i = 0; i < frames; i += 997)
                ASSERT_EQ(f.shorts[i], short(std::trunc(mixAt(i, amps) * 32767.0f))) << i;
        } else {
            // Resampled: frame j holds about the mix at 2j.
            for (std::uint32_t j = 1000; j < frames / 2 - 1000; j += 991)
                ASSERT_NEAR(f.samples[j], mixAt(2 * j, amps), 0.02) << j;
        }
    }
}

// Lossy audio cannot be compared sample by sample, so the checks are the container, the length,
// the energy and the order of the file sizes.
TEST_F(ExportTest, AacFilesHoldTheMixAtEachBitRate) {
    const std::vector<float> amps{0.3f, 0.2f};
    const std::uint32_t frames = 3 * 44100;
    // One stereo track is enough to make the whole mix stereo, which the check for two channels
    // relies on.
    auto doc = project("Compressed", frames, amps, /*stereoTrack=*/true);
    std::uint64_t sizes[3] = {};
    for (int format : {1, 2}) {
        for (int quality = 0; quality < 3; ++quality) {
            SCOPED_TRACE(testing::Message() << format << "/" << quality);
            auto c = controller({doc}, format, quality);
            c->start(false);
            ASSERT_EQ(c->progress(), 1.0f);
            const std::string path = c->exportedFilePaths().at(0);
            EXPECT_EQ(std::filesystem::path(path).extension(), format == 1 ? ".m4a" : ".m4r");
            auto f = OrvelExtAudioFileOpen(path);
            ASSERT_TRUE(f && f->file);
            EXPECT_EQ(f->fileFormat.mFormatID, kAudioFormatMPEG4AAC);
            EXPECT_EQ(f->fileFormat.mChannelsPerFrame, 2u);
            EXPECT_EQ(f->fileFormat.mSampleRate, 44100.0);
            // The client format is what the reader hands out, as opposed to the AAC in the file;
            // it has to be set before the first read so that the data arrives as working-format
            // stereo.
            StreamDescription client = StreamDescription::workingFormat(2);
            OrvelExtAudioFileSetClientFormat(f.get(), &client);
            std::vector<float> pcm(std::size_t(frames + 8192) * 2);
            std::uint32_t got = 0;
            // Each request is cut to the room left, so a file longer than expected cannot write
            // past pcm. There is room for 132300 + 8192 = 140492 frames: after 34 full reads
            // (139264) the next asks for 1228. The loop ends at the first read that returns 0.
            while (std::uint32_t n = OrvelExtAudioFileRead(f.get(), pcm.data() + std::size_t(got) * 2,
                                                           std::min<std::uint32_t>(4096, frames + 8192 - got)))
                got += n;
            // AAC stores packets of 1024 frames, so padding can change the length; two packets are
            // tolerated.
            EXPECT_NEAR(double(got), double(frames), 2048.0);
            // The mix of the stereo track's left channel and the mono track: a sine of known energy.
            double energy = 0, reference = 0;
            // The edges are left out because a lossy codec smears them. Comparing energies instead
            // of samples makes a shift of some frames harmless: the two sines add up to one with
            // an amplitude of about 0.44, or an energy of about 0.097 per frame.
            for (std::uint32_t i = 4096; i < frames - 4096; ++i) {
                energy += double(pcm[i * 2]) * pcm[i * 2];
                const float l = signal(i, 0.3f, 0.0f) + signal(i, 0.2f, 1.0f);
                reference += double(l) * l;
            }
            EXPECT_NEAR(energy / reference, 1.0, 0.1);
            if (format == 1) sizes[quality] = files().fileSize(path).value_or(0);
        }
    }
    // A lower quality number means a higher bit rate and so a larger file.
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
}

TEST_F(ExportTest, IntegerFormatsOnlyEverLowerTheMix) {
    struct Case {
        float amp;
        int maxSample;
    };
    // Half scale gives 0.5 * 32767 = 16383.5, truncated to 16383, so a quiet mix is not raised to
    // full scale. A mix that peaks at 2 has to come down to 32767.
    for (const Case& k : {Case{0.5f, 16383}, Case{2.0f, 32767}}) {
        SCOPED_TRACE(k.amp);
        auto doc = project(k.amp < 1 ? "Quiet" : "Loud", 44100, {k.amp});
        auto c = controller({doc}, 0, 1);
        c->start(false);
        // The samples are read now because the float run below writes to the same path.
        SndFile f(c->exportedFilePaths().at(0));
        int peak = 0;
        for (short s : f.shorts) peak = std::max(peak, std::abs(int(s)));
        EXPECT_NEAR(peak, k.maxSample, 1);
        // Float output is never scaled.
        auto fc = controller({doc}, 0, 0);
        fc->start(false);
        SndFile ff(fc->exportedFilePaths().at(0));
        float fpeak = 0;
        for (float s : ff.samples) fpeak = std::max(fpeak, std::fabs(s));
        EXPECT_NEAR(fpeak, k.amp, 1e-3);
    }
}

TEST_F(ExportTest, CancelDuringTheSecondOfThreeLeavesItsPartAndNoPaths) {
    auto a = project("First", 70000, {0.1f});
    auto b = project("Second", 300000, {0.1f});
    auto c3 = project("Third", 70000, {0.1f});
    auto c = controller({a, b, c3}, 0, 0);
    // The observer is called before the chunk at that frame is written, so cancelling there leaves
    // exactly two chunks in the second file. Its 300000 frames are long enough that more would
    // have followed.
    c->setChunkObserver([&](std::size_t doc, std::uint32_t frame) {
        if (doc == 1 && frame == 2 * ExportController::kChunkFrames) c->cancel();
    });
    ASSERT_TRUE(runAsync(c));
    EXPECT_EQ(c->progress(), -1.0f);
    EXPECT_TRUE(c->exportedFilePaths().empty());
    const std::string docs = Document::documentFolder() + "/";
    // The finished file and the partial one both stay on disk; cancelling only withholds their
    // paths.
    EXPECT_EQ(SndFile(docs + "First.wav").info.frames, 70000);
    EXPECT_EQ(SndFile(docs + "Second.wav").info.frames, 2 * ExportController::kChunkFrames);
    EXPECT_FALSE(files().fileExists(docs + "Third.wav"));
}

TEST_F(ExportTest, WriteFailuresRetryThreeTimesThenFailWithAnAlert) {
    auto doc = project("Disk", 150000, {0.1f});
    struct Case {
        int count;
        OSStatus status;
        bool completes;
    };
    // The frame count tells the two codec errors apart: writing a consumed chunk again would make
    // the file longer than 150000 frames, and skipping one that was not consumed would make it
    // shorter. With -50, three failures leave one more attempt, which succeeds, while 1000 outlast
    // the retries.
    const Case cases[] = {
        {3, -50, true},                                               // recovers on the last retry
        {1000, -50, false},                                           // a full disk: no endless spin
        {1, kExtAudioFileError_CodecUnavailableInputNotConsumed, true},  // the chunk is written again
        {1, kExtAudioFileError_CodecUnavailableInputConsumed, true},     // the chunk went in already
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        auto c = controller({doc}, 0, 1);
        ExtAudioFileTestHooks::failWrites(k.count, k.status);
        c->start(false);
        ExtAudioFileTestHooks::failWrites(0, 0);
        // This pass gives a failed run's alert the chance to appear; for the runs that complete it
        // shows that none was waiting.
        fnd::RunLoop::main().runOnce();
        const std::string path = Document::documentFolder() + "/Disk.wav";
        if (k.completes) {
            EXPECT_EQ(c->progress(), 1.0f);
            EXPECT_EQ(SndFile(path).info.frames, 150000);
            EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
        } else {
            EXPECT_EQ(c->progress(), -1.0f);
            EXPECT_TRUE(c->exportedFilePaths().empty());
            EXPECT_NE(c->failureReason().find("Disk.wav"), std::string::npos);
            ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
            EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Export Failed");
            // The cases that follow expect no alert at all, so this one has to go first.
            ui::AlertView::visibleAlerts()[0]->dismissWithClickedButtonIndex(0, false);
        }
    }
}

// No write failure is armed here: the name itself is taken. The run ends as a hopeless write does,
// with negative progress, a reason that names the file and one alert.
TEST_F(ExportTest, AFileThatCannotBeCreatedFailsAtOnce) {
    auto doc = project("Blocked", 1000, {0.1f});
    // A folder where the file should go.
    ASSERT_TRUE(files().createDirectory(Document::documentFolder() + "/Blocked.wav"));
    auto c = controller({doc}, 0, 0);
    c->start(false);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(c->progress(), -1.0f);
    EXPECT_NE(c->failureReason().find("Blocked.wav"), std::string::npos);
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
}

TEST_F(ExportTest, AnInterruptionPausesTheRunUntilItEnds) {
    AppDelegate_Phone app;
    app.applicationDidFinishLaunchingWithOptions(fnd::Value());
    auto doc = project("Paused", 200000, {0.1f});
    auto c = controller({doc}, 0, 0);
    // The observer sets these on the export thread while the main thread reads them, hence the
    // atomics. They are captured by reference, so the run has to end before the test returns.
    std::atomic<int> chunks{0};
    std::atomic<bool> registered{false};
    c->setChunkObserver([&](std::size_t, std::uint32_t) {
        // Registration is sampled from inside the run, because the listener is gone again once the
        // run has ended.
        registered = app.interruptionListenerCount() == 1;
        ++chunks;
    });
    aud::AudioSessionTestHooks::beginInterruption();
    // Interrupted before the run registers: the listener is told directly.
    fnd::RunLoop::main().runOnce();
    c->audioSessionInterruptionBegan();
    c->start(true);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return chunks.load() == 1; }, 10.0));
    EXPECT_TRUE(registered.load());
    // Held before the first write: nothing progresses while the interruption lasts.
    fnd::RunLoop::main().runUntil([] { return false; }, 0.3);
    // The wait above has a condition that cannot come true; it just gives the export thread time,
    // and the progress of 0 shows that the thread is held.
    EXPECT_EQ(c->progress(), 0.0f);
    EXPECT_EQ(c->suspendCondition(), ExportController::Interrupted);
    // The session's end reaches the run through the application delegate.
    aud::AudioSessionTestHooks::endInterruption(kAudioSessionInterruptionFlags_ShouldResume);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return c->progress() >= 1.0f; }, 20.0));
    EXPECT_EQ(c->suspendCondition(), ExportController::Normal);
    EXPECT_EQ(SndFile(c->exportedFilePaths().at(0)).info.frames, 200000);
    EXPECT_EQ(app.interruptionListenerCount(), 0u);
    aud::AudioSessionTestHooks::reset();
}

TEST_F(ExportTest, CancelEndsAWaitForAnInterruptionThatNeverEnds) {
    auto doc = project("Stuck", 1000, {0.1f});
    auto c = controller({doc}, 0, 0);
    c->audioSessionInterruptionBegan();
    c->start(true);
    // Gives the export thread time to reach its wait, so that cancel() has to end the wait rather
    // than be noticed before it.
    fnd::RunLoop::main().runUntil([] { return false; }, 0.1);
    c->cancel();
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return c->progress() < 0.0f; }, 5.0));
}

TEST_F(ExportTest, DescriptionAndEstimate) {
    auto mono = project("Ten Seconds", 441000, {0.1f});
    struct Case {
        int format, quality;
        std::uint64_t bytes;
        const char* text;
    };
    // Wave sizes follow from the frames: 441000 * 2 bytes = 882000, which divided by 1024 is
    // 861.33 KB; 4 bytes a sample give 1764000, or 1.68 MB. The compressed sizes are estimates and
    // their text says so.
    const Case cases[] = {
        {0, 1, 882000, "Mono 44k 16-bit .wav file \u2192 861.33 KB"},
        {0, 0, 1764000, "Mono 44k 32-bit .wav file \u2192 1.68 MB"},
        {1, 2, 127000, "Mono 64kbs .m4a file \u2192 124.02 KB (approx.)"},
        {2, 0, 257000, "Mono 160kbs .m4r file \u2192 250.98 KB (approx.)"},
    };
    for (const Case& k : cases) {
        auto c = controller({mono}, k.format, k.quality);
        EXPECT_EQ(c->estimatedBytes(), k.bytes);
        EXPECT_EQ(c->description(), k.text);
        EXPECT_EQ(c->message().value_or(""), k.text);
    }
    auto stereo = project("Stereo", 44100, {0.1f}, true);
    auto c = controller({mono, stereo}, 0, 2);
    // At 22k the ten mono seconds take 220500 * 2 = 441000 bytes, and the one stereo second 22050
    // * 2 * 2 = 88200.
    EXPECT_EQ(c->estimatedBytes(), 441000u + 88200u);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // size open.
    EXPECT_EQ(c->description().rfind("2 x 22k 16-bit .wav files \u2192 ", 0), 0u);
    EXPECT_EQ(c->title(), "Export Projects");
    EXPECT_EQ(ExportController::applyValues(fnd::Value::dictionary({{"a", 3}, {"b", "x"}}), "${a}${b}${a}${c}"),
              "3x3${c}");
}

TEST_F(ExportTest, RingtonesAreRefusedAboveThirtySeconds) {
    auto shortDoc = project("Short", 44100, {0.1f});
    auto longDoc = project("Long", 40 * 44100, {0.1f});
    // One project over the limit rules out the ringtone for the whole list, however short the
    // others are.
    auto c = controller({shortDoc, longDoc}, 2, 0);
    EXPECT_FALSE(c->canRingtone());
    EXPECT_EQ(c->format(), 1);                                   // shown as MPEG-4
    EXPECT_EQ(defaults().integerForKey("export.format"), 2);     // the stored choice stays
    auto row = c->rowText(0, 2);
    EXPECT_EQ(row.detail, "Track is too long");
    EXPECT_FALSE(row.enabled);
    // selectRow returns the row that should carry the checkmark, so a refused touch gives back the
    // current one.
    EXPECT_EQ(c->selectRow(0, 2), 1);
    QuickExportOptions ringtone;
    ringtone.format = 2;
    EXPECT_FALSE(c->quickExport(ringtone));
    EXPECT_EQ(delegate.calls, 0);
    EXPECT_TRUE(ExportController::optionsSpecifyRingtone(ringtone.dictionary()));
    EXPECT_TRUE(controller({shortDoc}, 2, 0)->canRingtone());
}

TEST_F(ExportTest, QuickExportSettingsAreWrittenAndReadBackChecked) {
    auto doc = project("Settings", 1000, {0.1f});
    auto c = controller({doc}, 1, 2, 2);
    c->start(false);
    auto written = fnd::PropertyList::valueWithContentsOfFile(doc->path() + "/QuickExport.data");
    ASSERT_TRUE(written && written->dictionary());
    EXPECT_EQ((*written)["export.format"].integerValue(), 1);
    EXPECT_EQ((*written)["export.quality"].integerValue(), 2);
    EXPECT_EQ((*written)["export.destination"].integerValue(), 2);
    // SetUp removed this key from the defaults; it is written all the same, so the file has all
    // four entries.
    ASSERT_NE((*written)["sharing.configuration"].dictionary(), nullptr);  // present, empty
    EXPECT_EQ((*written)["sharing.configuration"].count(), 0u);
    auto read = QuickExportOptions::readFromProject(doc->path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format, 1);
    EXPECT_EQ(read->destination, 2);

    // Outside input: wrong types and out-of-range choices read as 0, a non-dictionary as nothing.
    auto bad = QuickExportOptions::fromDictionary(fnd::Value::dictionary(
        {{"export.format", "2"}, {"export.quality", 7}, {"export.destination", -1}, {"sharing.configuration", 3}}));
    // The string "2" is not converted to a number, and 7 and -1 are not clamped to the nearest
    // choice: each becomes 0.
    EXPECT_EQ(bad.format, 0);
    EXPECT_EQ(bad.quality, 0);
    EXPECT_EQ(bad.destination, 0);
    EXPECT_NE(bad.sharingConfiguration.dictionary(), nullptr);
    // An array is a valid property list, so the file itself is readable but its root has the wrong
    // type; the read gives nothing rather than default options.
    ASSERT_TRUE(fnd::PropertyList::writeToFile(fnd::Value::array({1}), doc->path() + "/QuickExport.data"));
    EXPECT_FALSE(QuickExportOptions::readFromProject(doc->path()));
}

TEST_F(ExportTest, QuickExportWithoutCloudStartsAtOnceAndCloudNeedsSignIn) {
    auto doc = project("Quick", 1000, {0.1f});
    auto c = ExportController::initWithDocuments({doc}, &delegate);
    // Default options ask for nothing after the export, so the delegate is told at once.
    QuickExportOptions none;
    EXPECT_TRUE(c->quickExport(none));
    EXPECT_EQ(delegate.calls, 1);

    fake->setLinked(false);
    QuickExportOptions send;
    send.destination = PostExportActionSendToDropbox;
    EXPECT_FALSE(c->quickExport(send));
    EXPECT_EQ(delegate.calls, 1);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Not Signed In");
}

TEST_F(ExportTest, ChoosingACloudActionWhileSignedOutFallsBack) {
    fake->setLinked(false);
    auto doc = project("Choices", 1000, {0.1f});
    auto c = controller({doc}, 0, 0, 2);
    EXPECT_EQ(c->selectRow(2, 1), 2);  // back to the previous action
    EXPECT_EQ(defaults().integerForKey("export.destination"), 2);
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    ui::AlertView::visibleAlerts()[0]->dismissWithClickedButtonIndex(0, false);
    fnd::RunLoop::main().runOnce();
    fake->setLinked(true);
    EXPECT_EQ(c->selectRow(2, 3), 3);
    EXPECT_EQ(c->rowText(3, 0).title, "Set Up Sharing");
    EXPECT_EQ(c->rowText(2, 3).detail, "Not Set Up");
    c->sharingConfigurationChanged(fnd::Value::dictionary({{"store.service", 0}, {"share.service", 2}}));
    EXPECT_EQ(c->rowText(2, 3).detail, "Dropbox & Pasteboard");
    EXPECT_EQ(ExportController::postExportShareMethod(), 2);
    fake->setLinked(false);
    // The previous action is now 3, Share, which needs the cloud as well, so the fallback goes on
    // to 0, no further action.
    EXPECT_EQ(c->selectRow(2, 1), 0);  // the previous action needed the cloud too
}

TEST_F(ExportTest, AProjectWithoutDetailsIsLeftOutWithoutShiftingTheOthers) {
    // The two good projects differ in channels and length, so details matched to the wrong project
    // would show in the files.
    auto a = project("Saved A", 1000, {0.1f}, true);
    auto missing = std::make_shared<Document>("Never Saved");  // not in memory, no archive
    auto b = project("Saved B", 3000, {0.1f});
    auto c = controller({a, missing, b}, 0, 1);
    // The missing project keeps an empty slot, so the details stay parallel to the documents and
    // index 2 is still the third one.
    ASSERT_EQ(c->documentDetails().size(), 3u);
    EXPECT_FALSE(c->documentDetails()[1]);
    c->start(false);
    ASSERT_EQ(c->exportedFilePaths().size(), 2u);
    SndFile fa(c->exportedFilePaths()[0]), fb(c->exportedFilePaths()[1]);
    EXPECT_EQ(fa.info.channels, 2);
    EXPECT_EQ(fa.info.frames, 1000);
    EXPECT_EQ(fb.info.channels, 1);
    EXPECT_EQ(fb.info.frames, 3000);
}

TEST_F(ExportTest, ASavedProjectIsLoadedForTheRunAndUnloadedAfter) {
    auto doc = project("On Disk", 5000, {0.2f});
    ASSERT_TRUE(doc->save());
    // A second object with the same name starts without the first one's tracks, so the run has to
    // load the saved project.
    auto fresh = std::make_shared<Document>("On Disk");
    auto c = controller({fresh}, 0, 0);
    ASSERT_TRUE(c->documentDetails()[0]);
    c->start(false);
    EXPECT_FALSE(fresh->inMemory());
    SndFile f(c->exportedFilePaths().at(0));
    ASSERT_EQ(f.info.frames, 5000);
    // Frame 123 lies 23 frames into the second period, at about 0.198; float output lets it be
    // compared without a wider tolerance.
    EXPECT_FLOAT_EQ(f.samples[123], signal(123, 0.2f, 0.0f));
}

} // namespace
