/*
 * Runs a mixdown on its own thread while the main thread keeps swapping the track's sequence and
 * gain. The input waves are constant, so every sampled output value shows which sequence and gain
 * its chunk was mixed with. The edit loop also pumps the main run loop, which is how the result
 * arrives.
 */
#include "core/tasks/MixdownTask.h"

#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<const OrvelWaveSequence> tone(const std::string &folder, std::uint32_t frames, float value) {
    StreamDescription d = StreamDescription::workingFormat(1);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, "Tone", folder);
    float *data = wave->mutableData();
    for (std::uint32_t i = 0; i < frames; ++i)
        data[i] = value;
    return OrvelWaveSequence::sequenceWithWave(wave);
}

struct Done : MixdownTaskDelegate {
    void mixdownTaskFinished(const std::shared_ptr<MixdownTask> &,
                             const std::vector<std::shared_ptr<VelmoraTrack>> &,
                             const std::shared_ptr<const OrvelWaveSequence> &r) override {
        result = r;
        ++calls;
    }
    std::shared_ptr<const OrvelWaveSequence> result;
    int calls = 0;
};

// The mix reads each track's sequence and gain per chunk while the main thread edits them: every
// chunk sees one whole sequence, old or new, and nothing races.
TEST(MixdownConcurrency, TracksEditedOnTheMainThreadWhileTheMixReadsThem) {
    fnd::LogCapture quiet;
    Document doc("Mixdown Concurrency");
    doc.ensureDocumentExists();
    const std::string folder = doc.audioFilePath("");
    // Twenty seconds of audio gives the mix many chunks, so edits can land between them.
    constexpr std::uint32_t kFrames = 20 * 44100;
    auto original = tone(folder, kFrames, 0.25f);
    auto replacement = tone(folder, kFrames, 0.5f);
    auto track = VelmoraTrack::trackWithOwner(&doc, original, "Edited");
    Done done;
    auto task = MixdownTask::initWithTracks({track}, &done, folder);
    task->setApplyTrackGains(true);
    task->start(true);
    // Stops once the result has been delivered; the limit on rounds leaves the rest of the waiting
    // to the timed call below.
    for (int i = 0; done.calls == 0 && i < 20000; ++i) {
        track->replaceSequenceWith(i % 2 ? replacement : original, fnd::Range{0, 0}, 0);
        // Matching edits give 0.25 × 2 or 0.5 × 1, both 0.5. A chunk that falls between the two
        // edits can get 0.25 × 1 = 0.25 or 0.5 × 2 = 1.0. These values are exact in a float, so
        // equality is enough.
        track->setGain(i % 2 ? 1.0f : 2.0f);
        fnd::RunLoop::main().runOnce();
    }
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return done.calls == 1; }, 30.0));
    ASSERT_TRUE(done.result);
    std::uint32_t count = done.result->sampleCount();
    ASSERT_EQ(count, kFrames);
    std::vector<float> mixed(count);
    done.result->write(count, mixed.data());
    // Gain and sequence are read one after the other, so any pairing may show; nothing else may.
    for (std::uint32_t i = 0; i < count; i += 4410)
        EXPECT_TRUE(mixed[i] == 0.5f || mixed[i] == 0.25f || mixed[i] == 1.0f) << i;
    fnd::RunLoop::main().discardPendingWork();
}

} // namespace
