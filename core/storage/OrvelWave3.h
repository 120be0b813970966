#pragma once

#include "core/storage/StreamDescription.h"
#include "core/storage/WaveAccess.h"
#include "core/storage/WaveWindow.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class OrvelMMap;
class OrvelWaveBlock;

/** One RIFF/WAVE file of interleaved 32-bit float samples, read straight from a memory mapping.

    Created only through the factories and handed out as std::shared_ptr<OrvelWave3>; the wave
    registry (OrvelWaveDatabase) keeps one live object per full path. An unsaved wave deletes its
    file when the last reference goes.

    Mapping. The wave holds its mapping through a reference count, and a mutex per wave guards it.
    Every window array taken from the wave holds a reference too, and so does the wave itself once
    it has handed out a raw pointer (mutableData, retrieveWindowAt), for the rest of its life,
    because it cannot know when such a pointer is dropped. mapOut drops only the wave's own
    reference: the munmap happens when the last holder goes, so unmapping from one thread while
    another reads windows is safe. A wave whose file is gone, or replaced by another file, is
    never unmapped: it could not map back.

    Samples are immutable once the creator has filled them and handed the wave on; they are then
    read from any thread. The mapping is read-only after opening and read-write after creating
    and after mapIn (read-only when the file cannot be opened for writing).

    Files whose sample data does not start at a multiple of 4 bytes (other programs write such
    float files) are read into a private aligned copy instead of being mapped; such a wave is
    read-only.

    A wave without storage (its file could not be mapped again) answers the terminator alone with
    a count of 0, a null pointer and 0 frames written. Factories answer null instead of a wave
    without storage. */
class OrvelWave3 : public WaveAccess, public std::enable_shared_from_this<OrvelWave3> {
    struct Key {};

public:
    /** The wave of an existing file `name` in `folder`: the registered one when it is live
        (nothing is read then), else a new one, saved from the start. Null, with a logged reason,
        when the file cannot be opened or mapped, is not 44,100 Hz float with 1 or 2 channels, or
        has no data chunk. Any thread but the render thread. */
    static std::shared_ptr<OrvelWave3> waveWithContentsOfFile(const std::string& name,
                                                              const std::string& folder);

    /** A new file of `length` frames of silence in `folder` and its wave; not saved. The file
        name is "<hint> <token> <date>.wav": the hint made safe as a path component, without
        ".wav" and at most about 100 bytes ("(null)" when empty), a process-unique 64-bit token in
        hexadecimal, and the date. The file is created exclusively, with a new token when the
        name exists. Null, with the file removed, when the description is not the working format
        or the file cannot be created, filled or mapped in full. Any thread but the render thread. */
    static std::shared_ptr<OrvelWave3> mutableWaveOfLength(std::uint32_t length,
                                                           const StreamDescription* description,
                                                           std::string_view nameHint,
                                                           const std::string& folder);

    /** Receives the frames of a new wave in order (see waveOfLengthWriting). */
    class Filler {
    public:
        virtual ~Filler() = default;
        /** Appends `frames` frames of the wave's format from `data`. */
        virtual bool append(const float* data, std::uint32_t frames) = 0;
        /** Appends `frames` frames of silence. */
        virtual bool appendSilence(std::uint32_t frames) = 0;
        /** Appends frames [start, start + frames) of `source`, a wave of the same format, written
            from its mapping without a copy in between; frames past its end are silence. Answers
            false on a failed write. */
        virtual bool appendFrom(const OrvelWave3& source, std::uint32_t start, std::uint32_t frames) = 0;
        /** Frames appended so far. */
        virtual std::uint64_t frames() const = 0;
    };

    /** A new wave of `length` frames that `fill` writes straight into its file, in order, instead
        of the zeros and the mapped writes of mutableWaveOfLength; named and registered like
        those. The file gets its name only once it is complete: when `fill` answers false, a
        write fails or the frames do not add up to `length`, no file is left and the answer is
        null. The wave is mapped read-write, as a new wave is. Any thread but the render thread. */
    static std::shared_ptr<OrvelWave3> waveOfLengthWriting(std::uint32_t length, const StreamDescription* description,
                                                           std::string_view nameHint, const std::string& folder,
                                                           const std::function<bool(Filler&)>& fill);

    /** Writes `length` packets of `description` from `data` as a complete WAV file at
        `fullPath`, replacing a file there through a temporary file and a rename. Refuses a path
        that a live wave is registered under (its samples would change under it). Answers
        whether the file was written; failing statuses are logged. */
    static bool writeData(const float* data, std::uint32_t length, const StreamDescription* description,
                          const std::string& fullPath);

    OrvelWave3(Key, std::string filename, std::string fullPath);
    ~OrvelWave3() override;
    OrvelWave3(const OrvelWave3&) = delete;
    OrvelWave3& operator=(const OrvelWave3&) = delete;

    /** The file is kept when the wave is released. A new wave's file (written without a sync)
        is first made durable, with its entry in the folder, so an index saved after this never
        names samples that a crash could lose. Any thread but the render thread. */
    void save();
    bool saved() const { return saved_.load(std::memory_order_relaxed); }

    std::uint32_t sampleCount() const override { return frameCount_; }
    const StreamDescription* audioDescription() const override { return &myAudioDescription_; }
    std::uint32_t channels() const { return myAudioDescription_.mChannelsPerFrame; }

    /** Pointer to the samples of frame `start`, mapping in first when unmapped; *count is cut to
        frameCount − start (0 at or past the end); *format gets 1 for stereo, else 0. The pointer
        stays valid for the wave's life. Null (count 0) without storage. */
    float* retrieveWindowAt(std::uint32_t start, std::uint32_t* count, std::int32_t* format = nullptr) const;
    /** The same, but the pointer stays valid for as long as the caller keeps `*pin` (given),
        instead of for the wave's life: a wave read this way can still be unmapped. */
    float* retrieveWindowAt(std::uint32_t start, std::uint32_t* count, std::int32_t* format,
                            std::shared_ptr<const void>* pin) const;

    /** One window and the terminator; the array pins the mapping. A start at or past the end
        gives one window of 0 frames and a count of 0. */
    WaveWindowArray retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const override;

    /** Copies the first min(count, frameCount) frames into `into`; answers the frames copied. */
    std::uint32_t write(std::uint32_t count, float* into) const override;

    /** A block of this wave from `start` for `count` frames, not checked against the length. */
    std::shared_ptr<const OrvelWaveBlock> sliceBlockFrom(std::uint32_t start,
                                                         std::uint32_t count) const override;

    /** Writable pointer to the first sample, mapping in first; valid for the wave's life. Null
        when the wave has no writable storage (read-only file or copy). */
    float* mutableData();
    /** Readies frames [start, start + count) of a writable mapping for changing in place (see
        OrvelMMap::prefaultWritable); a hint, answering whether it was taken. */
    bool prefaultForWriting(std::uint32_t start, std::uint32_t count) const;

    /** Maps the whole file (read-write, else read-only) when there is no mapping. */
    void mapIn() const;
    /** Drops the wave's own mapping reference; the next window, write or data request maps in
        again. Does nothing when the file is gone or replaced. Any thread. */
    void mapOut() const;
    bool isMapped() const;
    /** Whether the current mapping is writable (false while unmapped). */
    bool isWritable() const;

    const std::string& filename() const { return filename_; }
    /** A copy: the path changes when the project folder holding the file is renamed. */
    std::string fullPath() const {
        std::lock_guard<std::mutex> lock(pathLock_);
        return fullPath_;
    }

    /** "<OrvelWave3 full path>" for logs. */
    std::string description() const;

    /** The hint as it goes into a new wave's file name. */
    static std::string sanitisedNameHint(std::string_view hint);

private:
    friend class OrvelWaveDatabase;
    bool openExisting();
    bool initCreated(std::uint32_t length);
    /** The checks of both factories; logs and answers false for a description or length that
        cannot make a wave. */
    static bool canCreate(std::uint32_t length, const StreamDescription* description);
    bool readFormatAndLength();
    /** Maps the file (read-only when it cannot be written); answers false when no usable data
        chunk is found. Caller holds mutex_. */
    bool mapLocked(bool writable, std::uint32_t* framesPresent) const;
    /** Maps in when unmapped; answers whether there is storage. Caller holds mutex_. */
    bool ensureMappedLocked() const;

    // Immutable after the factory has finished.
    std::uint32_t frameCount_ = 0;
    StreamDescription myAudioDescription_;
    const std::string filename_;
    // Changed only by the registry, under its lock, when the file's folder is renamed.
    mutable std::mutex pathLock_;
    std::string fullPath_;
    std::uint32_t wrapperLength_ = 0;

    std::atomic<bool> saved_{false};
    std::atomic<bool> durable_{false}; ///< the file and its folder entry are synced to disk
    bool registered_ = false;

    mutable std::mutex mutex_;
    mutable float* data_ = nullptr;               ///< first sample in map_; null while unmapped
    mutable std::shared_ptr<const OrvelMMap> map_;     ///< the wave's own reference
    mutable std::shared_ptr<const OrvelMMap> rawPin_;  ///< kept once a raw pointer was handed out
    mutable std::size_t dataOffset_ = 0;
    mutable std::uint64_t fileDevice_ = 0, fileInode_ = 0;
    mutable bool haveIdentity_ = false;
};
