// Rendering sequences into new waves: flattening, padded chunks for the mixer, and the stereo merge.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/** Frames converted per step when a block's layout differs from the new wave's. */
constexpr std::uint32_t kFlattenBufferFrames = 65536;

/** The wave's writable samples, or null (logged) when the wave could not be made. */
float* samplesOf(const std::shared_ptr<OrvelWave3>& wave, const char* what) {
    float* data = wave ? wave->mutableData() : nullptr;
    if (!data)
        fnd::Log("%s: no wave to write into", what);
    return data;
}

} // namespace

std::shared_ptr<OrvelWave3> OrvelWaveSequence::flattenInto(const std::string& folder, std::uint32_t channels) const {
    if (channels < 1 || channels > 2)
        return nullptr;
    StreamDescription description = myAudioDescription_;
    description.mChannelsPerFrame = channels;
    description.mBytesPerFrame = description.mBytesPerPacket = 4 * channels;
    // The samples go straight into the new file: blocks whose wave already has the target layout
    // are written from the wave's mapping, the others converted through one buffer first.
    std::vector<float> buffer;
    auto fill = [&](OrvelWave3::Filler& out) {
        std::uint32_t done = 0;
        for (const Block& b : blocks_) {
            if (done >= sampleCount_)
                break;
            const std::uint32_t want = std::min(b->sampleCount(), sampleCount_ - done);
            done += want;
            const std::shared_ptr<OrvelWave3> wave = b->waveOrNil();
            if (!wave) {
                if (!out.appendSilence(want))
                    return false;
                continue;
            }
            if (wave->channels() == channels && (extractType_ == OrvelExtractAll || channels == 1)) {
                // A block cut short by its wave ends in silence.
                if (!out.appendFrom(*wave, b->startIndex(), want))
                    return false;
                continue;
            }
            if (buffer.empty())
                buffer.resize(kFlattenBufferFrames * 2);
            for (std::uint32_t at = 0; at < want;) {
                const std::uint32_t n = std::min(want - at, kFlattenBufferFrames);
                auto piece = b->sliceBlockFrom(at, n);
                const std::uint32_t got = piece ? piece->extractFrames(n, extractType_, buffer.data(), channels) : 0;
                std::fill(buffer.begin() + std::ptrdiff_t(got) * channels,
                          buffer.begin() + std::ptrdiff_t(n) * channels, 0.0f);
                if (!out.append(buffer.data(), n))
                    return false;
                at += n;
            }
        }
        return true;
    };
    auto wave = OrvelWave3::waveOfLengthWriting(sampleCount_, &description, "Sequence", folder, fill);
    if (!wave)
        fnd::Log("Flatten: no wave to write into");
    return wave;
}

void OrvelWaveSequence::renderFrames(std::uint32_t start, std::uint32_t count, float* into,
                                     std::uint32_t channels) const {
    std::uint32_t within = start;
    const std::int32_t first = getBlockIndexForDataIndex(&within);
    std::uint32_t filled = 0;
    for (std::size_t i = first < 0 ? blocks_.size() : std::size_t(first); i < blocks_.size() && filled < count;
         ++i, within = 0) {
        const Block& b = blocks_[i];
        const std::uint32_t take = std::min(b->sampleCount() - std::min(within, b->sampleCount()), count - filled);
        float* to = into + std::size_t(filled) * channels;
        auto piece = take ? b->sliceBlockFrom(within, take) : nullptr;
        const std::uint32_t got = piece ? piece->extractFrames(take, extractType_, to, channels) : 0;
        // A block cut short by its wave ends in silence.
        std::fill(to + std::size_t(got) * channels, to + std::size_t(take) * channels, 0.0f);
        filled += take;
    }
    std::fill(into + std::size_t(filled) * channels, into + std::size_t(count) * channels, 0.0f);
}

std::shared_ptr<OrvelWave3> OrvelWaveSequence::flattenInto(const std::string& folder, std::uint32_t channels,
                                                           std::uint32_t pieceFrames, std::uint32_t aheadFrames,
                                                           const PieceProcessor& process) const {
    if (channels < 1 || channels > 2 || pieceFrames == 0 || !process)
        return nullptr;
    StreamDescription description = myAudioDescription_;
    description.mChannelsPerFrame = channels;
    description.mBytesPerFrame = description.mBytesPerPacket = 4 * channels;
    const std::uint32_t piece = std::min(pieceFrames, std::max(sampleCount_, 1u));
    std::vector<float> buffer((std::size_t(piece) + aheadFrames) * channels);
    auto fill = [&](OrvelWave3::Filler& out) {
        for (std::uint32_t at = 0; at < sampleCount_;) {
            const std::uint32_t n = std::min(piece, sampleCount_ - at);
            const std::uint32_t ahead = std::min(aheadFrames, sampleCount_ - at - n);
            renderFrames(at, n + ahead, buffer.data(), channels);
            if (!process(buffer.data(), n, at) || !out.append(buffer.data(), n))
                return false;
            at += n;
        }
        return true;
    };
    auto wave = OrvelWave3::waveOfLengthWriting(sampleCount_, &description, "Sequence", folder, fill);
    if (!wave)
        fnd::Log("Flatten: no wave to write into");
    return wave;
}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveSequence::flattenAndPadSequenceTo(std::uint32_t length,
                                                                                 const std::string& folder) const {
    if (isEntirelySilence())
        return nullptr;
    const std::uint32_t storedChannels = myAudioDescription_.mChannelsPerFrame;
    if (storedChannels >= 2 && (extractType_ == OrvelExtractLeft || extractType_ == OrvelExtractRight))
        return flattenAndPadSequenceTo(length, folder, extractType_ == OrvelExtractRight);
    if (blocks_.size() == 1 && blocks_.front()->sampleCount() >= length)
        return blocks_.front();

    const std::uint32_t channels = copyChannels();
    if (!channels) {
        fnd::Log("Pad: a sequence of %u channels", storedChannels);
        return nullptr;
    }
    auto wave = OrvelWave3::mutableWaveOfLength(std::max(length, sampleCount_), &myAudioDescription_, "Sequence", folder);
    float* out = samplesOf(wave, "Pad");
    if (!out)
        return nullptr;
    // Each block is converted to the sequence's channel count, so pasted mono mixes like the
    // stereo around it.
    std::uint32_t done = 0;
    for (const Block& b : blocks_) {
        if (done >= length)
            break;
        const std::uint32_t want = std::min(b->sampleCount(), length - done);
        b->copyFrames(want, out, channels);
        out += std::size_t(want) * channels;
        done += want;
    }
    return OrvelWaveBlock::blockWithWave(std::move(wave));
}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveSequence::flattenAndPadSequenceTo(std::uint32_t length,
                                                                                 const std::string& folder,
                                                                                 bool right) const {
    if (myAudioDescription_.mChannelsPerFrame == 1) {
        if (isEntirelySilence())
            return nullptr;
        if (blocks_.size() == 1 && blocks_.front()->sampleCount() >= length)
            return blocks_.front();
        auto wave = OrvelWave3::mutableWaveOfLength(std::max(length, sampleCount_), &myAudioDescription_,
                                                    "Sequence", folder);
        float* out = samplesOf(wave, "Pad");
        if (!out)
            return nullptr;
        std::uint32_t done = 0;
        for (const Block& b : blocks_) {
            if (done >= length)
                break;
            const std::uint32_t want = std::min(b->sampleCount(), length - done);
            b->copyFrames(want, out, 1);
            out += want;
            done += want;
        }
        return OrvelWaveBlock::blockWithWave(std::move(wave));
    }

    const StreamDescription mono = StreamDescription::workingFormat(1);
    auto wave = OrvelWave3::mutableWaveOfLength(length, &mono, "Sequence", folder);
    float* out = samplesOf(wave, "Pad");
    if (!out)
        return nullptr;
    const std::int32_t type = right ? OrvelExtractRight : OrvelExtractLeft;
    std::uint32_t done = 0;
    for (const Block& b : blocks_) {
        if (done >= length)
            break;
        const std::uint32_t want = std::min(b->sampleCount(), length - done);
        b->extractFrames(want, type, out, 1);
        out += want;
        done += want;
    }
    return OrvelWaveBlock::blockWithWave(std::move(wave));
}

namespace {

/** One side of the merge: its windows, the one being consumed, and blocks made for cut windows. */
struct MergeSide {
    WaveWindowArray windows;
    std::size_t next = 0;
    WaveWindow current{};
    std::shared_ptr<const OrvelWaveBlock> currentSource; // keeps a re-sliced source alive

    /** Moves to the next window with frames; false when none is left. */
    bool advance() {
        while (next < windows.size()) {
            current = windows[next++];
            currentSource.reset();
            if (current.frames > 0 && current.data)
                return true;
        }
        current = WaveWindow{};
        return false;
    }
    bool has() const { return current.frames > 0; }
    std::size_t stride() const { return current.layout == WaveWindowLayoutMono ? 1 : 2; }
    const OrvelWaveBlock* block() const { return dynamic_cast<const OrvelWaveBlock*>(current.source); }

    /** Drops `frames` from the front of the current window; its source is re-sliced to match. */
    void cut(std::uint32_t frames) {
        const OrvelWaveBlock* b = block();
        std::shared_ptr<const OrvelWaveBlock> rest = b ? b->sliceBlockFrom(frames, current.frames - frames) : nullptr;
        current.data += std::size_t(frames) * stride();
        current.frames -= frames;
        current.source = rest.get();
        currentSource = std::move(rest);
    }

    /** Frames left in the current window and after it. */
    std::uint64_t framesLeft() const {
        std::uint64_t n = current.frames;
        for (std::size_t i = next; i < windows.size(); ++i)
            n += windows[i].frames;
        return n;
    }
};

/** `frames` frames of the window's source from its start, reusing the source block when that is all of it. */
std::shared_ptr<const OrvelWaveBlock> sliceOfSource(const MergeSide& side, std::uint32_t frames) {
    const OrvelWaveBlock* b = side.block();
    if (!b)
        return nullptr;
    if (frames == b->sampleCount())
        return b->shared_from_this();
    return b->sliceBlockFrom(0, frames);
}

/** True when the two windows are the left and the right channel of the same frames of one stereo
    wave: then the stereo block over them serves as it is. Pointer adjacency alone would also
    match a right channel followed by the next frame's left. */
bool sameStereoFrames(const MergeSide& l, const MergeSide& r) {
    if (l.current.layout != WaveWindowLayoutStereoChannel || r.current.layout != WaveWindowLayoutStereoChannel)
        return false;
    if (l.current.data + 1 != r.current.data)
        return false;
    const OrvelWaveBlock* lb = l.block();
    const OrvelWaveBlock* rb = r.block();
    if (!lb || !rb || lb->isSilence() || rb->isSilence() || lb->channels() != 2)
        return false;
    return lb->waveOrNil() == rb->waveOrNil() && lb->startIndex() == rb->startIndex();
}

void copyChannel(const WaveWindow& w, std::size_t stride, std::uint32_t frames, float* out) {
    for (std::uint32_t i = 0; i < frames; ++i)
        out[2 * i] = w.data[i * stride];
}

} // namespace

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(
    const OrvelWaveSequence& left, const OrvelWaveSequence& right, const std::string& folder) {
    StreamDescription merged = *left.audioDescription();
    merged.mChannelsPerFrame = 2;
    merged.mBytesPerFrame = merged.mBytesPerPacket = merged.mBitsPerChannel / 4;

    MergeSide l, r;
    std::uint32_t n = left.sampleCount();
    l.windows = left.retrieveWindowsAt(0, &n);
    n = right.sampleCount();
    r.windows = right.retrieveWindowsAt(0, &n);
    l.advance();
    r.advance();

    BlockList blocks;
    auto newWave = [&](std::uint32_t frames, float** out) {
        auto wave = OrvelWave3::mutableWaveOfLength(frames, &merged, "Merged", folder);
        *out = samplesOf(wave, "Merge");
        return *out ? wave : nullptr;
    };

    while (l.has() && r.has()) {
        const std::uint32_t chunk = std::min(l.current.frames, r.current.frames);
        const bool reuse = sameStereoFrames(l, r);
        const WaveWindow lw = l.current, rw = r.current;
        const std::size_t ls = l.stride(), rs = r.stride();

        std::shared_ptr<const OrvelWaveBlock> candidate;
        if (l.current.frames < r.current.frames) {
            candidate = sliceOfSource(l, chunk);
            r.cut(chunk);
            l.advance();
        } else if (r.current.frames < l.current.frames) {
            candidate = sliceOfSource(r, chunk);
            l.cut(chunk);
            r.advance();
        } else {
            candidate = sliceOfSource(l, chunk);
            l.advance();
            r.advance();
        }

        if (reuse && candidate) {
            blocks.push_back(std::move(candidate));
            continue;
        }
        float* out = nullptr;
        auto wave = newWave(chunk, &out);
        if (!wave)
            return nullptr;
        copyChannel(lw, ls, chunk, out);
        copyChannel(rw, rs, chunk, out + 1);
        blocks.push_back(OrvelWaveBlock::blockWithWave(std::move(wave)));
    }

    // What one side has beyond the other goes into one wave, the other channel silent.
    MergeSide* rest = l.has() ? &l : r.has() ? &r : nullptr;
    if (rest) {
        const std::uint64_t frames = rest->framesLeft();
        float* out = nullptr;
        auto wave = newWave(std::uint32_t(std::min<std::uint64_t>(frames, UINT32_MAX)), &out);
        if (!wave)
            return nullptr;
        float* channel = out + (rest == &r ? 1 : 0);
        std::uint64_t done = 0;
        do {
            copyChannel(rest->current, rest->stride(), rest->current.frames, channel + 2 * done);
            done += rest->current.frames;
        } while (rest->advance() && done < frames);
        blocks.push_back(OrvelWaveBlock::blockWithWave(std::move(wave)));
    }
    return sequenceWithBlocks(std::move(blocks), &merged, OrvelExtractAll);
}
