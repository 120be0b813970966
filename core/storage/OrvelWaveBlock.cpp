/*
 * Serves a run of audio frames that is either a range of a wave or plain silence, as pointers,
 * window lists or copies in one or two channels. Whether waveRaw_ is null picks the silence or the
 * wave path; ensureSilentWave can turn silence into a wave, and that change never goes back.
 * Copies run from write or extract through copyFrames or extractFrames to waveSamples, which pins
 * the wave's memory while samples are read. Positions passed in are relative to the block, and
 * startIndex_ is added just before the wave or its window is addressed.
 */
#include "core/storage/OrvelWaveBlock.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/SilenceBuffer.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// ensureSilentWave is rare (a block's audio is written in place only by generators and tests);
// one lock for all blocks keeps every block small.
std::mutex& silentWaveMutex() {
    // A function-local static is built on first use, and the language makes that step thread-safe.
    static std::mutex m;
    return m;
}

// Forces a count into the two layouts this code converts between: 0 becomes 1, and 6 becomes 2.
std::uint32_t clampChannels(std::uint32_t channels) { return std::clamp<std::uint32_t>(channels, 1, 2); }

/** Copies `frames` frames of `from` (fromChannels 1 or 2) into `into` as toChannels (1 or 2). */
void convertFrames(const float* from, std::uint32_t fromChannels, float* into, std::uint32_t toChannels,
                   std::uint32_t frames) {
    // Equal layouts need no work per sample; memcpy requires that the two buffers do not overlap.
    if (fromChannels == toChannels) {
        std::memcpy(into, from, std::size_t(frames) * toChannels * sizeof(float));
    } else if (fromChannels == 1) {
        // Each mono sample fills an interleaved pair: 0.1, 0.2 becomes 0.1, 0.1, 0.2, 0.2.
        for (std::uint32_t i = 0; i < frames; ++i) {
            into[2 * i] = from[i];
            into[2 * i + 1] = from[i];
        }
    } else {
        // Taking the mean instead of the sum keeps the result between its two inputs: 0.2 and 0.6
        // give 0.4.
        for (std::uint32_t i = 0; i < frames; ++i)
            into[i] = (from[2 * i] + from[2 * i + 1]) * 0.5f;
    }
}

} // namespace

OrvelWaveBlock::OrvelWaveBlock(Key, std::shared_ptr<OrvelWave3> wave, std::uint32_t start, std::uint32_t count)
    : wave_(std::move(wave)), startIndex_(start), frameCount_(count) {
    if (wave_) {
        // The format is copied into the block, so channels() and audioDescription() answer without
        // touching the wave.
        myAudioDescription_ = *wave_->audioDescription();
        waveRaw_.store(wave_.get(), std::memory_order_release);
    } else {
        // With no wave, waveRaw_ stays null and the block reads as mono silence.
        myAudioDescription_ = StreamDescription::workingFormat(1);
    }
}

OrvelWaveBlock::OrvelWaveBlock(Key, std::uint32_t frames, std::uint32_t channels, std::string folder)
    : startIndex_(0), frameCount_(frames), myAudioDescription_(StreamDescription::workingFormat(clampChannels(channels))),
      silenceFolder_(std::move(folder)) {}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveBlock::blockWithWave(std::shared_ptr<OrvelWave3> wave,
                                                                    std::uint32_t start, std::uint32_t count) {
    return std::make_shared<const OrvelWaveBlock>(Key{}, std::move(wave), start, count);
}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveBlock::blockWithWave(std::shared_ptr<OrvelWave3> wave) {
    // The length is read in a statement of its own, because the next call moves the pointer away
    // and the order in which arguments are evaluated is not fixed.
    const std::uint32_t length = wave ? wave->sampleCount() : 0;
    return blockWithWave(std::move(wave), 0, length);
}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveBlock::blockOfSilenceLength(std::uint32_t frames,
                                                                           std::uint32_t channels,
                                                                           const std::string& folder) {
    // Only the log line belongs here; the constructor does the clamping, so an odd count still
    // yields a usable block.
    if (channels < 1 || channels > 2)
        fnd::Log("Silence block of %u channels made with %u", channels, clampChannels(channels));
    return std::make_shared<const OrvelWaveBlock>(Key{}, frames, channels, folder);
}

// Checks, locks and checks again, so a block that already has a wave costs one atomic load and two
// racing callers make just one wave.
void OrvelWaveBlock::ensureSilentWave() const {
    if (hasWave())
        return;
    std::lock_guard lock(silentWaveMutex());
    // Another thread may have made the wave while this one waited for the lock; replacing it would
    // pull the memory from under readers of the first.
    if (hasWave())
        return;
    auto wave = OrvelWave3::mutableWaveOfLength(frameCount_, &myAudioDescription_, "Untitled", silenceFolder_);
    if (!wave) {
        fnd::Log("No silent wave of %u frames in %@", frameCount_, silenceFolder_);
        // On failure nothing was changed: the block stays silence, and a later call tries again.
        return;
    }
    wave_ = std::move(wave);
    // The release store must come after wave_ is set. A reader whose acquire load sees this
    // pointer then also sees the finished wave_.
    waveRaw_.store(wave_.get(), std::memory_order_release);
}

std::shared_ptr<OrvelWave3> OrvelWaveBlock::waveOrNil() const {
    // wave_ is written before waveRaw_ is published and never again, so after seeing the
    // pointer it can be read without the lock.
    return waveRaw_.load(std::memory_order_acquire) ? wave_ : nullptr;
}

std::uint32_t OrvelWaveBlock::framesFrom(std::uint32_t start, std::uint32_t count) const {
    // This test comes before the subtraction below, which would wrap for a start past the end.
    if (start >= frameCount_)
        return 0;
    // For a block of 100 frames, start 90 and count 20 give 10.
    return std::min<std::uint32_t>(count, frameCount_ - start);
}

const float* OrvelWaveBlock::retrieveWindowAt(std::uint32_t start, std::uint32_t* count,
                                              std::int32_t* format) const {
    // The raw pointer avoids taking a reference; it stays valid while the block lives, since wave_
    // is never replaced once set.
    OrvelWave3* wave = waveRaw_.load(std::memory_order_acquire);
    if (!wave)
        return nullptr;
    std::uint32_t n = framesFrom(start, count ? *count : 0);
    // The sum is made in 64 bits because startIndex_ is not checked against the wave and could
    // wrap in 32, which would address the wrong frames.
    const std::uint64_t at = std::uint64_t(startIndex_) + start;
    if (at > UINT32_MAX) {
        if (count)
            *count = 0;
        return nullptr;
    }
    // The wave may lower n further when it ends before the block does, so n is handed back only
    // after this call.
    const float* p = wave->retrieveWindowAt(std::uint32_t(at), &n, format);
    if (count)
        *count = n;
    return p;
}

std::uint32_t OrvelWaveBlock::appendWaveWindow(std::uint32_t start, std::uint32_t count, const WaveWindow& whole,
                                               std::vector<WaveWindow>& out) const {
    if (!whole.data) // a wave without storage covers nothing
        return 0;
    // Example: startIndex_ 1000, frameCount_ 300, start 24 and count 500 give at = 1024 and 276
    // frames left in the block; a whole window of 1100 frames cuts that to 76. In stereo the data
    // then starts 2048 floats in.
    const std::uint64_t at = std::uint64_t(startIndex_) + start;
    std::uint32_t n = framesFrom(start, count);
    // Testing at first keeps the unsigned subtraction from wrapping when the block starts beyond
    // the wave's end.
    n = at >= whole.frames ? 0 : std::uint32_t(std::min<std::uint64_t>(n, whole.frames - at));
    const std::size_t floats = whole.layout == WaveWindowLayoutStereo ? 2 : 1;
    // With n of 0 the pointer stays at the window's start, so no pointer is formed beyond the
    // storage; the empty window is still appended.
    out.push_back(WaveWindow{this, whole.data + (n ? at * floats : 0), n, whole.layout});
    return n;
}

std::uint32_t OrvelWaveBlock::appendSilenceWindows(std::uint32_t start, std::uint32_t count,
                                                   std::vector<WaveWindow>& out) const {
    // Every silence window points at the one shared zero buffer.
    const std::uint32_t n = framesFrom(start, count);
    const std::uint32_t perWindow = OrvelSilenceWindowFrames(channels());
    const float* zeros = OrvelSilenceBuffer();
    const std::int32_t layout = channels() >= 2 ? WaveWindowLayoutStereo : WaveWindowLayoutMono;
    // Long silence is split because the shared buffer is finite: at 22,050 frames per window,
    // 50,000 stereo frames become windows of 22,050, 22,050 and 5,900.
    for (std::uint32_t left = n; left > 0;) {
        const std::uint32_t frames = std::min(left, perWindow);
        out.push_back(WaveWindow{this, zeros, frames, layout});
        left -= frames;
    }
    return n;
}

WaveWindowArray OrvelWaveBlock::retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const {
    const std::uint32_t wanted = count ? *count : 0;
    std::vector<WaveWindow> list;
    WaveWindowArray whole;
    std::uint32_t n = 0;
    // The strong reference is taken once and decides the path, so a wave published during this
    // call cannot mix silence and wave windows in one result.
    if (auto wave = waveOrNil()) {
        std::uint32_t all = wave->sampleCount();
        whole = wave->retrieveWindowsAt(0, &all);
        n = appendWaveWindow(start, wanted, whole.empty() ? WaveWindow{} : whole[0], list);
    } else {
        n = appendSilenceWindows(start, wanted, list);
    }
    WaveWindowArray windows(list.size());
    std::copy(list.begin(), list.end(), windows.begin());
    // The pins belong to the wave's own array, which dies on return; copying them lets the result
    // keep the memory behind its pointers mapped.
    for (const auto& pin : whole.pins())
        windows.pin(pin);
    if (count)
        *count = n;
    return windows;
}

// Sets *available to 0 first, so each null return also reports no frames. The caller must hold
// *pin until it has finished reading.
const float* OrvelWaveBlock::waveSamples(std::uint32_t count, std::uint32_t* available,
                                         std::shared_ptr<const void>* pin) const {
    *available = 0;
    OrvelWave3* wave = waveRaw_.load(std::memory_order_acquire);
    if (!wave)
        return nullptr;
    // Two limits apply in turn: the block's length here, then whatever the wave still holds from
    // startIndex_ on.
    std::uint32_t n = std::min(count, frameCount_);
    const float* p = wave->retrieveWindowAt(startIndex_, &n, nullptr, pin);
    if (!p)
        return nullptr;
    *available = n;
    return p;
}

std::uint32_t OrvelWaveBlock::write(std::uint32_t count, float* into) const {
    // If a wave is published just after this test, the zeros written still match the silence the
    // block stood for. The other way round cannot happen, so waveSamples below finds a wave.
    if (isSilence()) {
        const std::uint32_t n = std::min(count, frameCount_);
        std::memset(into, 0, std::size_t(n) * channels() * sizeof(float));
        return n;
    }
    std::uint32_t n = 0;
    std::shared_ptr<const void> pin;
    const float* from = waveSamples(count, &n, &pin);
    if (from)
        std::memcpy(into, from, std::size_t(n) * (channels() >= 2 ? 2 : 1) * sizeof(float));
    return n;
}

std::uint32_t OrvelWaveBlock::copyFrames(std::uint32_t count, float* into, std::uint32_t channels) const {
    // Refused here because convertFrames handles just one or two channels; nothing is written to
    // into.
    if (channels < 1 || channels > 2)
        return 0;
    if (isSilence()) {
        const std::uint32_t n = std::min(count, frameCount_);
        std::memset(into, 0, std::size_t(n) * channels * sizeof(float));
        return n;
    }
    std::uint32_t n = 0;
    std::shared_ptr<const void> pin;
    const float* from = waveSamples(count, &n, &pin);
    if (from)
        convertFrames(from, this->channels() >= 2 ? 2 : 1, into, channels, n);
    return n;
}

std::uint32_t OrvelWaveBlock::write(std::uint32_t count, float* into, std::uint32_t channels) const {
    // The log pair surrounds the copy even when copyFrames refuses the channel count and answers
    // 0.
    fnd::Log("WriteInto[%lu] start", channels);
    const std::uint32_t n = copyFrames(count, into, channels);
    fnd::Log("WriteInto[%lu] end", channels);
    return n;
}

std::uint32_t OrvelWaveBlock::extractFrames(std::uint32_t count, std::int32_t type, float* into,
                                            std::uint32_t channels) const {
    // Silence has no channel to choose, and other types mean no extraction, so both take the plain
    // conversion.
    if ((type != 1 && type != 2) || isSilence())
        return copyFrames(count, into, channels);
    if (channels < 1 || channels > 2)
        return 0;
    std::uint32_t n = 0;
    std::shared_ptr<const void> pin;
    const float* from = waveSamples(count, &n, &pin);
    if (!from)
        return 0;
    const bool stereo = this->channels() >= 2;
    const std::size_t stride = stereo ? 2 : 1;
    // For stereo samples 0.1, 0.2, 0.3, 0.4 and type 2, src starts at 0.2 and steps by 2, giving
    // 0.2, 0.4. A mono wave ignores the offset and steps by 1.
    const float* src = from + (stereo && type == 2 ? 1 : 0);
    if (channels == 1) {
        for (std::uint32_t i = 0; i < n; ++i)
            into[i] = src[i * stride];
    } else {
        for (std::uint32_t i = 0; i < n; ++i)
            into[2 * i] = into[2 * i + 1] = src[i * stride];
    }
    return n;
}

std::uint32_t OrvelWaveBlock::extract(std::uint32_t count, std::int32_t type, float* into,
                                      std::uint32_t channels) const {
    // Mirrors the test in extractFrames so that a call that extracts nothing goes through write
    // and logs its lines instead.
    if ((type != 1 && type != 2) || isSilence())
        return write(count, into, channels);
    fnd::Log("ExtractInto[%d->%lu] start", this->channels(), channels);
    const std::uint32_t n = extractFrames(count, type, into, channels);
    fnd::Log("ExtractInto[%lu] end", channels);
    return n;
}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveBlock::sliceBlockFrom(std::uint32_t start,
                                                                     std::uint32_t count) const {
    // The count is cut against this block, so a slice of a slice never reaches beyond its parent.
    const std::uint32_t n = framesFrom(start, count);
    // A start past the end is held at frameCount_, and the sum at the 32-bit limit; n is 0 for
    // such a start, so the result is an empty block.
    if (auto wave = waveOrNil())
        return blockWithWave(std::move(wave), std::uint32_t(std::min<std::uint64_t>(
                                                  std::uint64_t(startIndex_) + std::min(start, frameCount_), UINT32_MAX)),
                             n);
    // The folder is passed on so that the slice can still make its own wave there later.
    return blockOfSilenceLength(n, channels(), silenceFolder_);
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveBlock::sliceFrom(std::uint32_t start, std::uint32_t count) const {
    return OrvelWaveSequence::sequenceWithBlock(sliceBlockFrom(start, count));
}

std::shared_ptr<OrvelWave3> OrvelWaveBlock::flattenInto(const std::string& folder, std::uint32_t channels) const {
    if (channels < 1 || channels > 2)
        return nullptr;
    auto wave = waveOrNil();
    const std::string hint = wave ? wave->filename() : fnd::L("Silence");
    // Written straight into the new file as a sequence of this block alone is, logged as the
    // block's own write() is.
    auto source = OrvelWaveSequence::sequenceWithBlock(shared_from_this());
    fnd::Log("WriteInto[%lu] start", channels);
    auto flat = source->flattenNamed(folder, channels, hint);
    fnd::Log("WriteInto[%lu] end", channels);
    return flat;
}

float* OrvelWaveBlock::mutableData() const {
    // Making the wave can fail, so the pointer is fetched again and tested instead of assumed.
    ensureSilentWave();
    auto wave = waveOrNil();
    return wave ? wave->mutableData() : nullptr;
}

std::string OrvelWaveBlock::description() const {
    if (auto wave = waveOrNil())
        return fnd::format("<OrvelWaveBlock %@ from %u, %u frames>", wave->filename(), startIndex_, frameCount_);
    return fnd::format("<OrvelWaveBlock silence of %u frames, %u ch>", frameCount_, channels());
}
