/*
 * Mixes a list of tracks into one new wave, a second-long chunk at a time at 44,100 Hz, and hands
 * the result to the main thread. Starting resets the run's state and enters the mixing loop, here
 * or on a detached thread; the loop feeds track slices to a mixer and copies each mixed chunk into
 * the wave. Success, cancellation and failure all end in the same closing step, which posts the
 * delegate call and then sets the final progress. Cancel flag and progress are atomics, as other
 * threads touch them during the mix.
 */
#include "core/tasks/MixdownTask.h"

#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/tasks/OrvelTrackMixer.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Threading.h"

#include <algorithm>
#include <cstring>

std::shared_ptr<MixdownTask> MixdownTask::initWithTracks(std::vector<Track> tracks,
                                                         MixdownTaskDelegate *delegate, std::string folder) {
    return std::make_shared<MixdownTask>(Key{}, std::move(tracks), delegate, std::move(folder));
}

MixdownTask::MixdownTask(Key, std::vector<Track> tracks, MixdownTaskDelegate *delegate, std::string folder)
    : tracks_(std::move(tracks)), delegate_(delegate), folder_(std::move(folder)) {}

std::shared_ptr<void> MixdownTask::userObject() const {
    std::lock_guard<std::mutex> guard(userObjectLock_);
    return userObject_;
}

void MixdownTask::setUserObject(std::shared_ptr<void> object) {
    // Declared before the guard, so it is destroyed after the lock is released: a destructor that
    // calls back into this task then cannot deadlock.
    std::shared_ptr<void> old;
    std::lock_guard<std::mutex> guard(userObjectLock_);
    old = std::exchange(userObject_, std::move(object));
}

void MixdownTask::start(bool async) {
    cancelled_.store(false, std::memory_order_relaxed);
    progress_.store(0.0f, std::memory_order_relaxed);
    if (!async) {
        performMixdown();
        return;
    }
    auto self = shared_from_this();
    if (!fnd::Thread::detachNewThread([self] { self->performMixdown(); })) {
        fnd::Log("Mixdown: no thread for the mix");
        // The delegate still hears of the run, with a null result, and progress turns negative so
        // that a polling overlay can close.
        finish(nullptr);
    }
}

void MixdownTask::performMixdown() {
    std::shared_ptr<const OrvelWaveSequence> result;
    {
        std::uint32_t length = 0;
        // Settings are read once per run; changing them during the mix has no effect on it. One
        // stereo track is enough to make the whole mix stereo, because a mono mixer skips stereo
        // slots.
        bool stereo = forceStereo();
        for (const Track &track : tracks_) {
            length = std::max(length, track->sampleCount());
            if (track->type() == VelmoraTrackStereo) stereo = true;
        }
        const std::uint32_t channels = stereo ? 2 : 1;
        const StreamDescription format = StreamDescription::workingFormat(channels);
        OrvelTrackMixer mixer(std::uint32_t(tracks_.size()), stereo, kChunkFrames, folder_, scaleFactor());
        auto wave = OrvelWave3::mutableWaveOfLength(length, &format, fnd::L("Mixdown"), folder_);
        float *data = wave && length ? wave->mutableData() : nullptr;
        // A full disk or an unwritable folder leaves nothing to write into: the mix fails.
        const bool failed = !wave || (length && !data);
        if (failed) fnd::Log("Mixdown: no wave of %u frames in %@", length, folder_);
        const bool gains = applyTrackGains();
        // With 100,000 frames the chunks are 44,100, 44,100 and 11,800 frames long, and progress
        // goes 0.441, 0.882, then 0.99 instead of 1. A length of 0 skips the loop and still yields
        // a result if the wave was made.
        for (std::uint32_t u = 0; u < length && !failed && !cancelled(); u += kChunkFrames) {
            const std::uint32_t frames = std::min(length - u, kChunkFrames);
            mixer.setFrameCount(frames);
            for (std::uint32_t i = 0; i < tracks_.size(); ++i) {
                const Track &track = tracks_[i];
                mixer.setTrack(i, track->sliceFrom(u, kChunkFrames), gains ? track->gain() : 1.0f);
            }
            const float *mixed = mixer.mix();
            // The offset counts floats, not frames: in stereo, frame 44,100 starts at float
            // 88,200.
            std::memcpy(data + std::size_t(u) * channels, mixed,
                        std::size_t(frames) * channels * sizeof(float));
            // Work in progress stays below 1 until the result exists.
            progress_.store(std::min(0.99f, float(double(u + frames) / double(length))),
                            std::memory_order_relaxed);
        }
        // A cancel that arrives during the last chunk still discards the mix, although every frame
        // has been written.
        if (!failed && !cancelled()) result = OrvelWaveSequence::sequenceWithWave(wave);
        // Leaving the scope releases the mixer's temporaries and, when cancelled, the unsaved
        // wave, which deletes its file.
    }
    finish(std::move(result));
}

void MixdownTask::finish(std::shared_ptr<const OrvelWaveSequence> result) {
    // Taken before the move below empties the pointer.
    const bool completed = result != nullptr;
    auto self = shared_from_this();
    fnd::RunLoop::main().post([self, result = std::move(result)] {
        if (MixdownTaskDelegate *d = self->delegate()) d->mixdownTaskFinished(self, self->tracks_, result);
    });
    progress_.store(completed ? 1.0f : -1.0f, std::memory_order_relaxed);
}
