/*
 * Joins shared blocks end to end into one run of frames, optionally narrowed to the left or right
 * channel. The constructor builds ends_, the running frame totals, and a binary search over it
 * turns a sequence position into a block and an offset for window reads and slices. Editing
 * operations build new sequences that share the blocks, so no samples are copied until write. The
 * stored description and extractType_ travel together into the derived sequences and decide how
 * the samples are read.
 */
#include "core/storage/OrvelWaveSequence.h"

#include "core/storage/OrvelWave3.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

StreamDescription OrvelOneChannelDescription(const StreamDescription& description) {
    StreamDescription one = description;
    one.mChannelsPerFrame = 1;
    // One frame now holds a single sample, so 32 bits per channel give 4 bytes per frame and per
    // packet.
    one.mBytesPerFrame = one.mBytesPerPacket = description.mBitsPerChannel / 8;
    return one;
}

OrvelWaveSequence::OrvelWaveSequence(Key, BlockList blocks, const StreamDescription& description,
                                     std::int32_t extract)
    : myAudioDescription_(description), oneChannelDescription_(OrvelOneChannelDescription(description)),
      extractType_(extract), blocks_(std::move(blocks)) {
    ends_.reserve(blocks_.size());
    std::uint64_t end = 0;
    // The loop reads the member blocks_, since the parameter has already been moved from. Blocks
    // of 100, 0 and 50 frames give ends of 100, 100 and 150.
    for (const Block& b : blocks_) {
        end += b ? b->sampleCount() : 0;
        ends_.push_back(end);
    }
    // The ends are summed in 64 bits so they stay sorted; only the reported count is held at the
    // 32-bit limit.
    sampleCount_ = std::uint32_t(std::min<std::uint64_t>(end, UINT32_MAX));
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceWithBlocks(BlockList blocks,
                                                                               const StreamDescription* description,
                                                                               std::int32_t extract) {
    // Null blocks are dropped here, which lets the other methods dereference each block without a
    // test.
    std::erase(blocks, nullptr);
    return std::make_shared<const OrvelWaveSequence>(Key{}, std::move(blocks),
                                                     description ? *description : StreamDescription(), extract);
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceWithDescription(const StreamDescription* description) {
    return sequenceWithBlocks({}, description, OrvelExtractAll);
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceWithBlock(Block block) {
    if (!block)
        return sequenceWithBlocks({}, nullptr, OrvelExtractAll);
    // The description is copied before the block is moved into the list on the next line.
    const StreamDescription description = *block->audioDescription();
    return sequenceWithBlocks({std::move(block)}, &description, OrvelExtractAll);
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceWithWave(std::shared_ptr<OrvelWave3> wave) {
    return sequenceWithBlock(OrvelWaveBlock::blockWithWave(std::move(wave)));
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceWithSourceSequence(const OrvelWaveSequence& source) {
    // The stored description goes with the extract type: taking the one-channel description
    // with extract type 0 would make a half of a stereo track read the mean of both channels.
    return sequenceWithBlocks(source.blocks_, &source.myAudioDescription_, source.extractType_);
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceByAppendingBlock(Block block) const {
    BlockList list;
    list.reserve(blocks_.size() + 1);
    // Assigning into the reserved list keeps its capacity, so the push_back needs no second
    // allocation.
    list = blocks_;
    list.push_back(std::move(block));
    // The result keeps this sequence's description whatever the block's format is; write converts
    // later. A null block is dropped, which leaves an equal sequence.
    return sequenceWithBlocks(std::move(list), &myAudioDescription_, extractType_);
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceByAppendingSequence(const OrvelWaveSequence& other) const {
    // A mismatch is only logged: the joined sequence reads the other's blocks with this one's
    // extract type.
    if (other.extractType_ != extractType_ && !other.blocks_.empty())
        fnd::Log("Appending a sequence of extract type %d to one of type %d", other.extractType_, extractType_);
    BlockList list;
    list.reserve(blocks_.size() + other.blocks_.size());
    list.insert(list.end(), blocks_.begin(), blocks_.end());
    list.insert(list.end(), other.blocks_.begin(), other.blocks_.end());
    return sequenceWithBlocks(std::move(list), &myAudioDescription_, extractType_);
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceBySlicingChannel(bool left) const {
    // Only the type changes and the blocks are shared, so splitting a stereo track copies no
    // audio. A type already set is replaced, not combined.
    return sequenceWithBlocks(blocks_, &myAudioDescription_, left ? OrvelExtractLeft : OrvelExtractRight);
}

// Takes effect on the next read, because the type is consulted at each call; the factories answer
// const sequences, which do not allow this.
void OrvelWaveSequence::setExtractType(std::int32_t type) { extractType_ = type; }

const StreamDescription* OrvelWaveSequence::audioDescription() const {
    return extractType_ == OrvelExtractLeft || extractType_ == OrvelExtractRight ? &oneChannelDescription_
                                                                                 : &myAudioDescription_;
}

// Turns *index from a sequence position into an offset within the block found. With ends 100, 100
// and 150, frame 100 skips the empty second block and gives block 2, offset 0. Past the end it
// answers -1 and leaves *index as it was.
std::int32_t OrvelWaveSequence::getBlockIndexForDataIndex(std::uint32_t* index) const {
    if (!index)
        return -1;
    // ends_ is sorted; the block holding frame f is the first whose end lies past f. Blocks of 0
    // frames end where the one before them does and are never chosen.
    const auto it = std::upper_bound(ends_.begin(), ends_.end(), std::uint64_t(*index));
    if (it == ends_.end())
        return -1;
    const std::size_t i = std::size_t(it - ends_.begin());
    // A block begins where the one before it ends.
    const std::uint64_t begin = i == 0 ? 0 : ends_[i - 1];
    *index = std::uint32_t(*index - begin);
    return std::int32_t(i);
}

OrvelWaveSequence::Block OrvelWaveSequence::getBlockForDataIndex(std::uint32_t* index) const {
    const std::int32_t i = getBlockIndexForDataIndex(index);
    return i < 0 ? nullptr : blocks_[std::size_t(i)];
}

// Example: blocks of 100 and 50 frames, start 80, count 100. The first block gives 20 frames from
// offset 80, the second its 50, and *count becomes 70.
WaveWindowArray OrvelWaveSequence::retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const {
    std::uint32_t offset = start;
    const std::int32_t first = getBlockIndexForDataIndex(&offset);
    if (first < 0)
        return {};
    const std::uint32_t wanted = count ? *count : 0;
    if (wanted == 0) {
        return WaveWindowArray(0);
    }
    // The last frame wanted is start + wanted - 1, summed in 64 bits; the zero count was handled
    // above, so the subtraction cannot go below start.
    std::uint32_t lastFrame = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(start) + wanted - 1, UINT32_MAX));
    std::int32_t last = getBlockIndexForDataIndex(&lastFrame);
    // A request running past the end has no block for its last frame, so it is cut at the final
    // block.
    if (last < 0)
        last = std::int32_t(blocks_.size()) - 1;

    // The windows are made here rather than joined from one array per block: each distinct
    // wave is asked once for its whole window (which pins its mapping), and every block's
    // window is a range of it.
    std::vector<WaveWindow> list;
    list.reserve(std::size_t(last - first + 1));
    std::vector<WaveWindowArray> pins;
    // Raw pointers are adequate keys, since the blocks own their waves and this sequence holds the
    // blocks for the whole call.
    std::unordered_map<const OrvelWave3*, WaveWindow> whole;
    const OrvelWave3* lastWave = nullptr;
    WaveWindow lastWhole{};
    std::uint32_t left = wanted;
    for (std::int32_t i = first; i <= last && left > 0; ++i) {
        const OrvelWaveBlock& b = *blocks_[std::size_t(i)];
        const std::uint32_t from = i == first ? offset : 0;
        const auto wave = b.waveOrNil();
        if (!wave) {
            // Silence has no mapping to pin, and its windows come straight from the shared zero
            // buffer.
            left -= std::min(left, b.appendSilenceWindows(from, left, list));
            continue;
        }
        // Neighbouring blocks often cut one wave, so remembering the last one saves a hash lookup
        // per block.
        if (wave.get() != lastWave) {
            auto it = whole.find(wave.get());
            if (it == whole.end()) {
                std::uint32_t all = wave->sampleCount();
                WaveWindowArray arr = wave->retrieveWindowsAt(0, &all);
                const WaveWindow w = arr.empty() ? WaveWindow{} : arr[0];
                // The array is kept until its pins are copied into the result; otherwise the wave
                // could be unmapped while windows still point at it.
                pins.push_back(std::move(arr));
                it = whole.emplace(wave.get(), w).first;
            }
            lastWave = wave.get();
            lastWhole = it->second;
        }
        left -= std::min(left, b.appendWaveWindow(from, left, lastWhole, list));
    }
    WaveWindowArray windows(list.size());
    std::copy(list.begin(), list.end(), windows.begin());
    for (WaveWindowArray& p : pins)
        for (const auto& pin : p.pins())
            windows.pin(pin);

    if (extractType_ == OrvelExtractLeft || extractType_ == OrvelExtractRight) {
        for (WaveWindow& w : windows) {
            // Mono windows already hold a single channel and pass through for either side.
            if (w.layout != WaveWindowLayoutStereo)
                continue;
            w.layout = WaveWindowLayoutStereoChannel;
            // Samples are interleaved left, right, so the right channel starts one float later;
            // readers still step by 2 floats per frame.
            if (extractType_ == OrvelExtractRight)
                w.data += 1;
        }
    }
    // Reports what the windows really cover, which is less than asked when the sequence or a wave
    // ends early.
    if (count)
        *count = std::uint32_t(std::min<std::uint64_t>(windows.frames(), UINT32_MAX));
    return windows;
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sliceFrom(std::uint32_t start, std::uint32_t count) const {
    std::uint32_t offset = start;
    const std::int32_t first = getBlockIndexForDataIndex(&offset);
    // A start at or past the end answers null, while a count of 0 inside the sequence gives an
    // empty sequence.
    if (first < 0)
        return nullptr;
    BlockList slices;
    std::uint32_t left = count;
    for (std::size_t i = std::size_t(first); i < blocks_.size() && left > 0; ++i) {
        const Block& b = blocks_[i];
        // Only the first block can start midway. With blocks of 100 and 50, a slice from 80 of 40
        // frames takes 20 from each.
        const std::uint32_t from = i == std::size_t(first) ? offset : 0;
        // A block taken whole is shared as it is: blocks are immutable, and a long slice then
        // costs one reference per block instead of a new object.
        Block slice = from == 0 && left >= b->sampleCount() ? b : b->sliceBlockFrom(from, left);
        const std::uint32_t n = slice->sampleCount();
        // Empty blocks are left out, so the new list holds only blocks that add frames.
        if (n == 0)
            continue;
        left -= std::min(n, left);
        slices.push_back(std::move(slice));
    }
    return sequenceWithBlocks(std::move(slices), &myAudioDescription_, extractType_);
}

std::uint32_t OrvelWaveSequence::copyChannels() const {
    const std::uint32_t ch = myAudioDescription_.mChannelsPerFrame;
    // 0 stands for "no common channel count" and makes write leave each block in its own layout.
    return ch == 1 || ch == 2 ? ch : 0;
}

std::uint32_t OrvelWaveSequence::write(std::uint32_t count, float* into) const {
    // The buffer must hold one float per frame for an extracted channel, otherwise one per frame
    // and channel.
    const std::uint32_t total = std::min(count, sampleCount_);
    if (extractType_ == OrvelExtractLeft || extractType_ == OrvelExtractRight) {
        std::uint32_t n = total;
        WaveWindowArray windows = retrieveWindowsAt(0, &n);
        std::uint32_t done = 0;
        for (const WaveWindow& w : windows) {
            if (done >= total)
                break;
            const std::uint32_t frames = std::min(w.frames, total - done);
            // A single-channel view of stereo data still has the other channel between its
            // samples, so only mono steps by 1.
            const std::size_t stride = w.layout == WaveWindowLayoutMono ? 1 : 2;
            float* out = into + done;
            for (std::uint32_t i = 0; i < frames; ++i)
                out[i] = w.data[i * stride];
            done += frames;
        }
        return done;
    }

    // Every block is converted to the sequence's channel count, so a mono block pasted into a
    // stereo sequence comes out interleaved like its neighbours.
    const std::uint32_t channels = copyChannels();
    std::uint32_t done = 0;
    for (const Block& b : blocks_) {
        if (done >= total)
            break;
        const std::uint32_t want = std::min(b->sampleCount(), total - done);
        // step is the floats per frame this block writes, and must match the branch taken on the
        // next line or the advance below would misplace what follows.
        const std::uint32_t step = channels ? channels : (b->channels() >= 2 ? 2 : 1);
        const std::uint32_t n = channels ? b->copyFrames(want, into, channels) : b->write(want, into);
        // If a stereo block of 100 frames yields only 60, floats 120 to 199 are zeroed and the
        // next block still starts at float 200.
        if (n < want) // a block past its wave's end: keep the frames in place
            std::fill(into + std::size_t(n) * step, into + std::size_t(want) * step, 0.0f);
        into += std::size_t(want) * step;
        // Counts the padded frames too, so done follows the position in the sequence.
        done += want;
    }
    return done;
}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveSequence::sliceBlockFrom(std::uint32_t, std::uint32_t) const {
    // A range may span several blocks, so no single block is offered; sliceFrom answers ranges as
    // sequences. Callers must expect null.
    return nullptr;
}

bool OrvelWaveSequence::isEntirelySilence() const {
    // Also true for a sequence without blocks.
    return std::all_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b->isSilence(); });
}

std::vector<std::shared_ptr<OrvelWave3>> OrvelWaveSequence::onDiskSourceList() const {
    std::vector<std::shared_ptr<OrvelWave3>> waves;
    std::unordered_set<const OrvelWave3*> seen;
    for (const Block& b : blocks_) {
        // Each wave is listed once, in order of first use, however many blocks cut it; silence
        // blocks add nothing. The null test comes first so that null never enters the set.
        if (auto wave = b->waveOrNil(); wave && seen.insert(wave.get()).second)
            waves.push_back(std::move(wave));
    }
    return waves;
}

std::string OrvelWaveSequence::description() const {
    return fnd::format("<OrvelWaveSequence %u blocks, %u frames, %u ch, extract %d>", std::uint32_t(blocks_.size()),
                       sampleCount_, myAudioDescription_.mChannelsPerFrame, extractType_);
}
