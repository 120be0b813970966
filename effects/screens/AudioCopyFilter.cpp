/*
 * Writes the selection to a WAV file during the final apply, then offers that file on a copy
 * screen. The apply leaves the finished file's path in a locked field, and the later main-thread
 * callback takes it from there, so the write must come before the callback. A failed write empties
 * the field, and the callback then shows nothing. The audio itself passes through unchanged.
 */
#include "effects/screens/AudioCopyFilter.h"

#include "core/storage/OrvelExtAudioFile.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/WaveSequenceAccess.h"
#include "effects/framework/FilterRegistration.h"
#include "effects/screens/ScreenFilters.h"
#include "platform/dsp/vDSP.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/pasteboard/AudioCopyViewController.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

std::string ACPCopy::localizedName() const { return fnd::L("AudioCopy"); }
std::string ACPCopy::localizedSection() const { return fnd::L("AudioCopy & Paste"); }
std::string ACPCopy::localizedDescription() const { return fnd::L("AudioCopy the selection"); }
std::optional<std::string> ACPCopy::localizedFullDescription() const {
    return fnd::L("AudioCopy copies the selected audio to a special pasteboard shared with other applications, "
                  "allowing you to easily share audio from Velmora into other apps.");
}

std::optional<std::string> ACPCopy::copiedPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return copiedPath_;
}

void ACPCopy::setCopiedPath(std::optional<std::string> path) {
    std::lock_guard<std::mutex> guard(lock_);
    copiedPath_ = std::move(path);
}

// Flattens the sequence into one wave, finds its peak, then scales, converts and writes it piece
// by piece under a partial name. The rename to the final name comes last, so a reader of the path
// finds either the earlier file or a complete new one. An empty selection skips the loop and still
// yields a file without frames.
bool ACPCopy::writeSequence(const WaveSequenceAccess& sequence, const std::string& path,
                            std::vector<std::uint32_t>* pieces) {
    // The count is held to mono or stereo: 0 becomes 1 and 6 becomes 2. The flattening, the file
    // format and the buffer sizes below all use this same c.
    const std::uint32_t c = std::clamp<std::uint32_t>(sequence.audioDescription()->mChannelsPerFrame, 1, 2);
    const std::string folder = fnd::deletingLastPathComponent(path);
    std::shared_ptr<OrvelWave3> wave = sequence.flattenInto(folder, c);
    if (!wave) {
        fnd::Log("AudioCopy: the selection could not be flattened into %@", folder);
        return false;
    }
    const std::uint32_t n = wave->sampleCount();
    std::uint32_t available = n;
    const float* samples = n ? wave->retrieveWindowAt(0, &available) : nullptr;
    // A window shorter than the whole wave counts as a failure, because the loop below reads all n
    // frames through this one pointer.
    if (n && (!samples || available < n)) {
        fnd::Log("AudioCopy: the flattened selection cannot be read");
        return false;
    }

    const StreamDescription format = StreamDescription::int16Format(44100.0, c);

    // A name of our own beside the target, so a failed write never leaves a short file under
    // the name the copy screen reads; it does not end in ".wav", so no clean-up takes it for a wave.
    static std::atomic<unsigned> counter{0};
    // The process id separates running processes and the counter separates calls within one, so
    // two writes to the same path at once do not share a partial file.
    const std::string partial = fnd::format("%@.partial-%d-%u", path, int(::getpid()), counter.fetch_add(1));
    bool ok = false;
    {
        auto file = OrvelExtAudioFileCreate(partial, kAudioFileWAVEType, &format);
        if (file->file) {
            OrvelExtAudioFileSetClientFormat(file.get(), &format);
            float peak = 0;
            // The peak is the largest magnitude over all channels, hence n times c samples, so one
            // scale serves every channel and their balance is kept.
            vDSP_maxmgv(samples, 1, &peak, vDSP_Length(n) * c);
            // With a peak of 1.25 the scale is 26,213.6, so 1.25 becomes 32,767 and 0.5 becomes
            // 13,106. With a peak of 1 or less the scale stays 32,767 and quiet audio is not
            // raised. Without the division, samples above 1 would not fit in 16 bits.
            const float scale = peak > 1.0f ? 32767.0f / peak : 32767.0f;
            const std::uint32_t piece = std::min(n, kPieceFrames);
            std::vector<float> scaled(std::size_t(piece) * c);
            std::vector<short> converted(std::size_t(piece) * c);
            ok = true;
            // For 100,000 frames the pieces are 44,100, 44,100 and 11,800. The buffers are sized
            // for the largest piece, and done counts frames, so it is multiplied by c to reach a
            // sample.
            for (std::uint32_t done = 0; done < n && ok;) {
                const std::uint32_t frames = std::min(piece, n - done);
                const vDSP_Length count = vDSP_Length(frames) * c;
                vDSP_vsmul(samples + std::size_t(done) * c, 1, &scale, scaled.data(), 1, count);
                vDSP_vfix16(scaled.data(), 1, converted.data(), 1, count);
                if (OSStatus status = OrvelExtAudioFileWrite(file.get(), converted.data(), frames)) {
                    fnd::checkStatus(status);
                    ok = false;
                    break;
                }
                if (pieces) pieces->push_back(frames);
                done += frames;
            }
            // Closing finishes the header; its status decides too.
            ExtAudioFileRef ref = file->file;
            // The holder gives up the handle before it is disposed, so it is not left pointing at
            // a closed file when it goes out of scope.
            file->file = nullptr;
            const OSStatus closed = ExtAudioFileDispose(ref);
            if (closed) {
                fnd::checkStatus(closed);
                ok = false;
            }
        } else {
            fnd::Log("AudioCopy: %@ could not be created", partial);
        }
    }
    fnd::FileManager& files = fnd::FileManager::defaultManager();
    // The block above has ended, so the file is closed before it is renamed. A failed rename
    // counts as a failed write, and the partial file is removed below.
    if (ok && !files.replaceItem(partial, path)) ok = false;
    if (!ok) {
        files.removeItem(partial);
        fnd::Log("AudioCopy: %@ could not be written", path);
    }
    return ok;
}

FilterResult ACPCopy::applyToSequence(const FilterInput& sequence, const FilterOptionsDictionary& options,
                                      ProgressProtocol* progressTarget, const std::string& folder) {
    // The cancel is polled only here; once the write has begun it runs to its end.
    if (progressTarget && progressTarget->cancelled()) return nullptr;
    if (!sequence) return nullptr;
    if (FilterOptionBool(options, kFilterOptionIsFinalRender)) {
        const std::string path = fnd::appendingPathComponent(folder, kFileName);
        // A failure clears the path of any earlier copy too, so the callback cannot offer an old
        // file as the present selection.
        if (writeSequence(*sequence, path))
            setCopiedPath(path);
        else
            setCopiedPath(std::nullopt);
    }
    if (progressTarget) progressTarget->setProgress(1.0f);
    // Returning the very same object hands the selection back without a copy.
    if (auto same = std::dynamic_pointer_cast<const OrvelWaveSequence>(sequence)) return same;
    // Any other kind of audio comes back as a sequence over a copy of it.
    auto wave = sequence->flattenInto(folder, std::clamp<std::uint32_t>(sequence->audioDescription()->mChannelsPerFrame, 1, 2));
    return wave ? OrvelWaveSequence::sequenceWithWave(std::move(wave)) : nullptr;
}

void ACPCopy::postUpdateCallback(DocumentController* editor) {
    ui::ViewController* presenter = ScreenFiltersEditorScreen(editor);
    if (!presenter) {
        fnd::Log("AudioCopy: no screen to present the copy screen from");
        return;
    }
    presentCopyScreenFrom(presenter);
}

// Takes the path and builds the screen for it. The presenter is tested first, so a call without
// one leaves the path in place for a later call.
std::shared_ptr<pasteboard::AudioCopyViewController> ACPCopy::presentCopyScreenFrom(ui::ViewController* presenter) {
    if (!presenter) return nullptr;
    std::optional<std::string> path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapping with an empty local reads and clears the path in one step under the lock. Of
        // two calls in a row, the first presents the screen and the second returns null. The lock
        // is released before any screen work.
        path.swap(copiedPath_);
    }
    if (!path) return nullptr;
    auto screen = ui::ViewController::make<pasteboard::AudioCopyViewController>(*path, pasteboard_);
    screen->setItemName(fnd::L("Velmora Audio"));
    screen->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presenter->presentViewController(screen, true);
    return screen;
}

VELMORA_REGISTER_FILTER(ACPCopy)
