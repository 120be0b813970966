#pragma once

#include "core/tasks/ProgressMonitorOperation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MixdownTask;
class OrvelWaveSequence;
class VelmoraTrack;

class MixdownTaskDelegate {
public:
    virtual ~MixdownTaskDelegate() = default;
    /** Main thread, once per run: the task, the tracks it was given, and the new sequence, which
        is null when the mix was cancelled or failed. */
    virtual void mixdownTaskFinished(const std::shared_ptr<MixdownTask> &task,
                                     const std::vector<std::shared_ptr<VelmoraTrack>> &tracks,
                                     const std::shared_ptr<const OrvelWaveSequence> &result) = 0;
};

/** Renders tracks into one new wave of a project, chunk by chunk, on a thread of its own under a
    progress overlay.

    The mix reads each track's current sequence afresh for every chunk (sequences are immutable;
    the track hands them out under its lock) and writes only its own new wave. The main thread
    reads progress and receives the result by posting. Progress stays below 1 until the result
    has been posted: 1.0 then, −1.0 when cancelled or when the wave could not be made; a
    cancelled or failed mix leaves no file behind. */
class MixdownTask : public ProgressMonitorOperation, public std::enable_shared_from_this<MixdownTask> {
    struct Key {};

public:
    using Track = std::shared_ptr<VelmoraTrack>;
    static constexpr std::uint32_t kChunkFrames = 44100;

    /** Tag 0, scale factor 1.0, track gains not applied, not forced to stereo. */
    static std::shared_ptr<MixdownTask> initWithTracks(std::vector<Track> tracks,
                                                       MixdownTaskDelegate *delegate, std::string folder);
    MixdownTask(Key, std::vector<Track> tracks, MixdownTaskDelegate *delegate, std::string folder);

    // ProgressMonitorOperation
    /** Clears the flag and the progress; async runs the mix on a new detached thread, otherwise
        before returning. */
    void start(bool async) override;
    float progress() const override { return progress_.load(std::memory_order_relaxed); }
    bool canCancel() const override { return true; }
    /** The mix stops after the current chunk. Any thread. */
    void cancel() override { cancelled_.store(true, std::memory_order_relaxed); }

    /** The mix itself, on the calling thread. */
    void performMixdown();

    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    const std::vector<Track> &tracks() const { return tracks_; }
    const std::string &folder() const { return folder_; }

    std::uint32_t tag() const { return tag_.load(); }
    void setTag(std::uint32_t tag) { tag_.store(tag); }
    bool forceStereo() const { return forceStereo_.load(); }
    void setForceStereo(bool force) { forceStereo_.store(force); }
    bool applyTrackGains() const { return applyTrackGains_.load(); }
    void setApplyTrackGains(bool apply) { applyTrackGains_.store(apply); }
    float scaleFactor() const { return scaleFactor_.load(); }
    void setScaleFactor(float factor) { scaleFactor_.store(factor); }
    std::shared_ptr<void> userObject() const;
    void setUserObject(std::shared_ptr<void> object);

    MixdownTaskDelegate *delegate() const { return delegate_.load(); }
    /** The delegate clears itself before it goes; a result delivered after that goes nowhere. */
    void setDelegate(MixdownTaskDelegate *delegate) { delegate_.store(delegate); }

private:
    /** Posts the end to the main thread without waiting. */
    void finish(std::shared_ptr<const OrvelWaveSequence> result);

    const std::vector<Track> tracks_;
    std::atomic<float> progress_{0.0f};
    std::atomic<bool> cancelled_{false};
    std::atomic<MixdownTaskDelegate *> delegate_;
    const std::string folder_;
    std::atomic<std::uint32_t> tag_{0};
    std::atomic<bool> forceStereo_{false};
    mutable std::mutex userObjectLock_;
    std::shared_ptr<void> userObject_;
    std::atomic<float> scaleFactor_{1.0f};
    std::atomic<bool> applyTrackGains_{false};
};
