#pragma once

#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/StreamDescription.h"
#include "core/storage/WaveSequenceAccess.h"
#include "core/storage/WaveWindow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OrvelWave3;

namespace fnd {
class FileManager;
class Value;
} // namespace fnd

/** A track's audio: an immutable, ordered list of blocks with one format and an extract type.

    Editing never changes samples: every edit builds a new sequence from slices of old blocks,
    copying no sample, so an old sequence stays valid for as long as anyone holds it. Sequences
    are shared as std::shared_ptr<const OrvelWaveSequence> and read from the main thread, worker
    threads and (through window arrays) the render thread without locks; nothing in them changes
    after they are handed on.

    The stored description is the sequence's own format (stereo for a stereo sequence, whatever
    its extract type). A sequence may mix mono and stereo blocks (a mono clip pasted into a stereo
    track): copies convert every block to the sequence's channel count. */
class OrvelWaveSequence : public WaveSequenceAccess, public std::enable_shared_from_this<OrvelWaveSequence> {
    struct Key {};

public:
    using Block = std::shared_ptr<const OrvelWaveBlock>;
    using BlockList = std::vector<Block>;

    // Making sequences

    static std::shared_ptr<const OrvelWaveSequence> sequenceWithWave(std::shared_ptr<OrvelWave3> wave);
    /** One block with the block's description, extract type 0; an empty sequence for a null block. */
    static std::shared_ptr<const OrvelWaveSequence> sequenceWithBlock(Block block);
    /** The source's blocks, stored description and extract type: a one-channel view stays one. */
    static std::shared_ptr<const OrvelWaveSequence> sequenceWithSourceSequence(const OrvelWaveSequence& source);
    static std::shared_ptr<const OrvelWaveSequence> sequenceWithBlocks(BlockList blocks,
                                                                       const StreamDescription* description,
                                                                       std::int32_t extract);
    /** No blocks, extract type 0. */
    static std::shared_ptr<const OrvelWaveSequence> sequenceWithDescription(const StreamDescription* description);

    OrvelWaveSequence(Key, BlockList blocks, const StreamDescription& description, std::int32_t extract);

    /** This sequence followed by the block: this description and extract type. */
    std::shared_ptr<const OrvelWaveSequence> sequenceByAppendingBlock(Block block) const;
    /** These blocks followed by the other's, read under this description and extract type. */
    std::shared_ptr<const OrvelWaveSequence> sequenceByAppendingSequence(const OrvelWaveSequence& other) const;
    /** These blocks and description with extract type 1 (left) when `left`, else 2 (right). */
    std::shared_ptr<const OrvelWaveSequence> sequenceBySlicingChannel(bool left) const;

    // WaveAccess

    /** The sum of the blocks' lengths (saturating at 2³² − 1). */
    std::uint32_t sampleCount() const override { return sampleCount_; }
    /** The stored description for extract type 0, else its one-channel copy. */
    const StreamDescription* audioDescription() const override;
    /** Windows from `start`: null (no array, *count unchanged) when `start` is at or past the end;
        the terminator alone for a count of 0. Extract types turn stereo windows into one channel
        of stereo (layout 2), moved one float on for the right channel. */
    WaveWindowArray retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const override;
    /** Copies min(count, sampleCount) frames: in the sequence's channel count for extract type
        0, one float per frame for types 1 and 2. Answers the frames copied. */
    std::uint32_t write(std::uint32_t count, float* into) const override;
    /** A sequence does not slice to a block: null. */
    std::shared_ptr<const OrvelWaveBlock> sliceBlockFrom(std::uint32_t start, std::uint32_t count) const override;

    // WaveSequenceAccess

    /** A new wave of the whole sequence in `channels` (1 or 2) channels, name hint "Sequence":
        mono blocks are duplicated into two channels, stereo ones averaged into one, and an
        extract type takes one channel of the stereo blocks. Null when the wave cannot be made. */
    std::shared_ptr<OrvelWave3> flattenInto(const std::string& folder, std::uint32_t channels) const override;
    /** [start, start + count) as a new sequence of block slices, this description and extract
        type; null when `start` is at or past the end; no blocks for a count of 0; the frames up
        to the end when the range passes it. Copies no samples. */
    std::shared_ptr<const OrvelWaveSequence> sliceFrom(std::uint32_t start, std::uint32_t count) const override;

    // Locating frames

    /** Index of the block holding frame *index, with *index made relative to it; −1 at or past
        the end (index unchanged then). */
    std::int32_t getBlockIndexForDataIndex(std::uint32_t* index) const;
    Block getBlockForDataIndex(std::uint32_t* index) const;

    // Flattening for the mixer

    /** One block of at least `length` frames starting with the sequence: the sequence's only block
        when it is long enough, else a block over a new wave ("Sequence") in the sequence's
        channel count, silent past the sequence. Null when the sequence is entirely silence or
        the wave cannot be made. */
    std::shared_ptr<const OrvelWaveBlock> flattenAndPadSequenceTo(std::uint32_t length, const std::string& folder) const;
    /** One mono block of `length` frames holding one channel of the sequence: the right when
        `right`, else the left. A mono sequence is padded as above. */
    std::shared_ptr<const OrvelWaveBlock> flattenAndPadSequenceTo(std::uint32_t length, const std::string& folder,
                                                                  bool right) const;

    /** Joins a left and a right one-channel sequence (mono, or extract type 1 or 2) into one
        stereo sequence of extract type 0, as long as the longer one. Where the two sides are
        the two channels of one stereo wave in step, the stereo block is reused; elsewhere the
        samples are copied into new "Merged" waves in `folder`. Null when a wave cannot be made. */
    static std::shared_ptr<const OrvelWaveSequence> sequenceByMergingMonoSequenceLeft(
        const OrvelWaveSequence& left, const OrvelWaveSequence& right, const std::string& folder);

    // Moving between projects

    /** A sequence all of whose waves lie in `folder`: the receiver when they already do. Other
        waves' files are hard-linked into the folder (copied where linking fails), named "%@ %d"
        from 2 on a name clash, and opened there. When a source file is missing, the whole
        sequence is flattened into one new wave in the folder instead. Null, leaving no new file
        behind, when a file can be neither linked nor copied. Main thread. */
    std::shared_ptr<const OrvelWaveSequence> remapIntoDocumentFolder(const std::string& folder) const;
    std::shared_ptr<const OrvelWaveSequence> remapIntoDocumentFolder(const std::string& folder,
                                                                     const fnd::FileManager& files) const;

    // Dictionary form (project index archives)

    /** {"description", "list", "xType"}: a wave block as [wave number, start, count], the wave
        numbered by `referenceItem` (the wavetable of the archive being written); a silence block
        as [−channels, 0, count, silence folder]. */
    fnd::Value dictionaryRepresentationUsingWavetable(
        const std::function<std::uint32_t(const std::shared_ptr<OrvelWave3>&)>& referenceItem) const;

    /** The sequence of a dictionary written above, over `wavetable` (waves by number). Silence
        blocks are made in `audioFolder` (the loading project's audio folder) when it is given,
        else in the folder the dictionary names. Bad input never fails the load: an unknown or
        missing wave, a range past its wave's end, a bad channel count or a malformed entry
        becomes silence of the same length where the length is known and is dropped otherwise; a
        bad description or extract type is replaced. Each such repair is logged and sets *damaged. */
    static std::shared_ptr<const OrvelWaveSequence> sequenceFromDictionary(
        const fnd::Value& dictionary, const std::vector<std::shared_ptr<OrvelWave3>>& wavetable,
        const std::string& audioFolder = {}, bool* damaged = nullptr);

    // Properties

    const BlockList& blocks() const { return blocks_; }
    std::int32_t extractType() const { return extractType_; }
    /** Only on a sequence just made, before it is handed on. */
    void setExtractType(std::int32_t type);
    /** Every block is silence (also when there is none). */
    bool isEntirelySilence() const;
    /** Every wave of the wave blocks, once each, in order of first use. */
    std::vector<std::shared_ptr<OrvelWave3>> onDiskSourceList() const;
    /** The sequence's own format, whatever its extract type. */
    const StreamDescription& storedDescription() const { return myAudioDescription_; }

    std::string description() const;

private:
    friend class OrvelWaveBlock;

    /** Channel count the type-0 copies convert to: the stored one when 1 or 2, else 0 (each
        block's own). */
    std::uint32_t copyChannels() const;
    /** flattenInto under another name hint (a block's flattening names its wave after its own). */
    std::shared_ptr<OrvelWave3> flattenNamed(const std::string& folder, std::uint32_t channels,
                                             const std::string& nameHint) const;
    /** A new wave of `length` frames of `description`: the blocks as extractFrames(type,
        channels) converts them, in order, up to `copied` frames in all, then silence. */
    std::shared_ptr<OrvelWave3> paddedWave(std::uint32_t length, std::uint32_t copied,
                                           const StreamDescription& description, std::int32_t type,
                                           std::uint32_t channels, const std::string& folder,
                                           const std::string& nameHint = "Sequence") const;

    StreamDescription myAudioDescription_;
    StreamDescription oneChannelDescription_;
    std::int32_t extractType_ = 0;
    const BlockList blocks_;
    /** ends_[i]: frame just past block i, from the sequence's start. */
    std::vector<std::uint64_t> ends_;
    std::uint32_t sampleCount_ = 0;
};

/** The one-channel copy of a description: 1 channel, bits / 8 bytes per frame and per packet. */
StreamDescription OrvelOneChannelDescription(const StreamDescription& description);
