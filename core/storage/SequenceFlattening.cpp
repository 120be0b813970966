// Rendering sequences into new waves: flattening, padded chunks for the mixer, and the stereo merge.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

/** Frames rendered per step into the one buffer through which a new wave's converted frames go. */
constexpr std::uint32_t kFlattenBufferFrames = 65536;

/** Appends `frames` frames of `b` (at most its length) as extractFrames(type, channels) gives
    them, with silence where its wave ends early: a silence block as silence, a wave already in
    the target layout straight from its mapping, anything else converted through `buffer` one
    step at a time. False on a failed write. */
bool appendBlock(OrvelWave3::Filler& out, const OrvelWaveBlock& b, std::uint32_t frames, std::int32_t type,
                 std::uint32_t channels, std::vector<float>& buffer) {
    const std::shared_ptr<OrvelWave3> wave = b.waveOrNil();
    if (!wave)
        return out.appendSilence(frames);
    const bool extracts = type == OrvelExtractLeft || type == OrvelExtractRight;
    if (wave->channels() == channels && (!extracts || channels == 1))
        return out.appendFrom(*wave, b.startIndex(), frames);
    if (buffer.empty())
        buffer.resize(std::size_t(kFlattenBufferFrames) * 2);
    for (std::uint32_t at = 0; at < frames;) {
        const std::uint32_t n = std::min(frames - at, kFlattenBufferFrames);
        auto piece = b.sliceBlockFrom(at, n);
        const std::uint32_t got = piece ? piece->extractFrames(n, type, buffer.data(), channels) : 0;
        std::fill(buffer.begin() + std::ptrdiff_t(got) * channels, buffer.begin() + std::ptrdiff_t(n) * channels,
                  0.0f);
        if (!out.append(buffer.data(), n))
            return false;
        at += n;
    }
    return true;
}

} // namespace

std::shared_ptr<OrvelWave3> OrvelWaveSequence::flattenInto(const std::string& folder, std::uint32_t channels) const {
    return flattenNamed(folder, channels, "Sequence");
}

std::shared_ptr<OrvelWave3> OrvelWaveSequence::flattenNamed(const std::string& folder, std::uint32_t channels,
                                                            const std::string& nameHint) const {
    if (channels < 1 || channels > 2)
        return nullptr;
    StreamDescription description = myAudioDescription_;
    description.mChannelsPerFrame = channels;
    description.mBytesPerFrame = description.mBytesPerPacket = 4 * channels;
    return paddedWave(sampleCount_, sampleCount_, description, extractType_, channels, folder, nameHint);
}

std::shared_ptr<OrvelWave3> OrvelWaveSequence::paddedWave(std::uint32_t length, std::uint32_t copied,
                                                          const StreamDescription& description, std::int32_t type,
                                                          std::uint32_t channels, const std::string& folder,
                                                          const std::string& nameHint) const {
    // The samples go straight into the new file: blocks whose wave already has the target layout
    // are written from the wave's mapping, the others converted through one buffer first.
    std::vector<float> buffer;
    auto fill = [&](OrvelWave3::Filler& out) {
        std::uint32_t done = 0;
        for (const Block& b : blocks_) {
            if (done >= copied)
                break;
            const std::uint32_t want = std::min(b->sampleCount(), copied - done);
            if (!appendBlock(out, *b, want, type, channels, buffer))
                return false;
            done += want;
        }
        return out.appendSilence(length - done);
    };
    auto wave = OrvelWave3::waveOfLengthWriting(length, &description, nameHint, folder, fill);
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
    // Each block is converted to the sequence's channel count, so pasted mono mixes like the
    // stereo around it.
    auto wave = paddedWave(std::max(length, sampleCount_), length, myAudioDescription_, OrvelExtractAll, channels,
                           folder);
    return wave ? OrvelWaveBlock::blockWithWave(std::move(wave)) : nullptr;
}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveSequence::flattenAndPadSequenceTo(std::uint32_t length,
                                                                                 const std::string& folder,
                                                                                 bool right) const {
    if (myAudioDescription_.mChannelsPerFrame == 1) {
        if (isEntirelySilence())
            return nullptr;
        if (blocks_.size() == 1 && blocks_.front()->sampleCount() >= length)
            return blocks_.front();
        auto wave = paddedWave(std::max(length, sampleCount_), length, myAudioDescription_, OrvelExtractAll, 1, folder);
        return wave ? OrvelWaveBlock::blockWithWave(std::move(wave)) : nullptr;
    }
    const StreamDescription mono = StreamDescription::workingFormat(1);
    auto wave = paddedWave(length, length, mono, right ? OrvelExtractRight : OrvelExtractLeft, 1, folder);
    return wave ? OrvelWaveBlock::blockWithWave(std::move(wave)) : nullptr;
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

/** Frames [at, at + frames) of the window's channel into every second float of `out`. */
void copyChannel(const WaveWindow& w, std::size_t stride, std::uint32_t at, std::uint32_t frames, float* out) {
    const float* from = w.data + std::size_t(at) * stride;
    for (std::uint32_t i = 0; i < frames; ++i)
        out[2 * i] = from[i * stride];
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
    // Copied frames are interleaved into one buffer and written straight into the new wave.
    std::vector<float> buffer;
    auto newWave = [&](std::uint32_t frames, const std::function<bool(OrvelWave3::Filler&)>& fill) {
        if (buffer.empty())
            buffer.resize(std::size_t(kFlattenBufferFrames) * 2);
        auto wave = OrvelWave3::waveOfLengthWriting(frames, &merged, "Merged", folder, fill);
        if (!wave)
            fnd::Log("Merge: no wave to write into");
        return wave;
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
        auto wave = newWave(chunk, [&](OrvelWave3::Filler& out) {
            for (std::uint32_t at = 0; at < chunk;) {
                const std::uint32_t n = std::min(chunk - at, kFlattenBufferFrames);
                copyChannel(lw, ls, at, n, buffer.data());
                copyChannel(rw, rs, at, n, buffer.data() + 1);
                if (!out.append(buffer.data(), n))
                    return false;
                at += n;
            }
            return true;
        });
        if (!wave)
            return nullptr;
        blocks.push_back(OrvelWaveBlock::blockWithWave(std::move(wave)));
    }

    // What one side has beyond the other goes into one wave, the other channel silent.
    MergeSide* rest = l.has() ? &l : r.has() ? &r : nullptr;
    if (rest) {
        const std::uint32_t frames = std::uint32_t(std::min<std::uint64_t>(rest->framesLeft(), UINT32_MAX));
        const std::size_t channel = rest == &r ? 1 : 0;
        auto wave = newWave(frames, [&](OrvelWave3::Filler& out) {
            // Short windows are gathered into the buffer, whose other channel stays zero.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            std::uint32_t filled = 0, done = 0;
            do {
                const std::uint32_t take = std::min(rest->current.frames, frames - done);
                for (std::uint32_t at = 0; at < take;) {
                    const std::uint32_t n = std::min(take - at, kFlattenBufferFrames - filled);
                    copyChannel(rest->current, rest->stride(), at, n, buffer.data() + 2 * std::size_t(filled) + channel);
                    filled += n;
                    at += n;
                    if (filled == kFlattenBufferFrames) {
                        if (!out.append(buffer.data(), filled))
                            return false;
                        filled = 0;
                    }
                }
                done += take;
            } while (done < frames && rest->advance());
            // Windows without samples stay silent.
            return (filled == 0 || out.append(buffer.data(), filled)) && out.appendSilence(frames - done);
        });
        if (!wave)
            return nullptr;
        blocks.push_back(OrvelWaveBlock::blockWithWave(std::move(wave)));
    }
    return sequenceWithBlocks(std::move(blocks), &merged, OrvelExtractAll);
}
