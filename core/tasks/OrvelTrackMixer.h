#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OrvelWaveBlock;
class OrvelWaveSequence;

/** Sums one chunk of every track of a project, each slot at its own gain, then applies a master
    gain, giving one mono or interleaved-stereo float buffer. Used by the mix-down task and the
    export run, one chunk at a time, on the caller's thread; not shared between threads.

    Our own summing rather than the graph's mixer unit: the mix is offline, exact (no clipping,
    no pan law) and bounded by one chunk of memory per slot. */
class OrvelTrackMixer {
public:
    /** Every buffer is allocated here, once: capacity frames of output in 1 or 2 channels and
        one slot per track. The frame count starts at the capacity. */
    OrvelTrackMixer(std::uint32_t trackCount, bool stereo, std::uint32_t capacity, std::string folder,
                    float masterGain);
    ~OrvelTrackMixer();
    OrvelTrackMixer(const OrvelTrackMixer &) = delete;
    OrvelTrackMixer &operator=(const OrvelTrackMixer &) = delete;

    /** The length of the next chunk, at most the capacity. */
    void setFrameCount(std::uint32_t frames);
    /** Flattens and pads the slice to the frame count in the folder. A slice that is all silence
        (or cannot be flattened) leaves the slot silent and costs nothing. The slot keeps the
        block until the next setTrack of that index, so its samples outlive the mix. */
    void setTrack(std::uint32_t index, const std::shared_ptr<const OrvelWaveSequence> &slice, float gain);
    /** Clears the output, adds every slot with a gain above 0 (a mono slot into both channels of
        a stereo output; a mono output takes only mono slots), applies the master gain when it is
        not 1, and answers the output: frameCount × channels floats. */
    const float *mix();

    std::uint32_t trackCount() const { return trackCount_; }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t frameCount() const { return frameCount_; }
    bool stereo() const { return stereo_; }
    std::uint32_t channels() const { return stereo_ ? 2 : 1; }
    float masterGain() const { return masterGain_; }
    const std::string &folder() const { return folder_; }
    /** Whether slot `index` will contribute to the next mix. */
    bool slotIsActive(std::uint32_t index) const;

private:
    std::uint32_t trackCount_;
    std::uint32_t capacity_;
    std::uint32_t frameCount_;
    std::vector<float> output_;
    std::vector<float> gains_;
    std::vector<std::int32_t> trackStereo_;
    std::vector<const float *> samples_;
    /** What keeps each slot's samples mapped: a temporary wave's file goes with its block. */
    std::vector<std::shared_ptr<const OrvelWaveBlock>> blocks_;
    bool stereo_;
    std::string folder_;
    float masterGain_;
};
