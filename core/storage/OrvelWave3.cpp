/*
 * Opens, creates and maps float WAV files and hands out pointers and windows into their samples.
 * Existing files enter through waveWithContentsOfFile; new ones are either filled with zeros and
 * changed through the mapping, or filled in order before they get a name, and both are read back
 * by initCreated before they are registered. The mutex guards the mapping, the sample pointer and
 * the raw pin, and methods ending in Locked expect it to be held. A mapping can be dropped and
 * taken again later, provided the path still leads to the same device and inode. A wave that was
 * not saved takes its file with it when it goes.
 */
#include "core/storage/OrvelWave3.h"

#include "core/storage/OrvelExtAudioFile.h"
#include "core/storage/OrvelMMap.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "core/storage/WavChunks.h"
#include "platform/audio/files/AudioFile.h"
#include "platform/audio/files/WavWriter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SafeComponent.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFillBlockBytes = 176400;
constexpr std::size_t kHintCap = 100;
constexpr int kNameAttempts = 16;

/** A process-unique 64-bit token: a bijective mix of a random start and a counter, so no two
    calls in one process answer the same value. */
std::uint64_t nextToken() {
    // Initialised once, on the first call, even when several threads arrive together.
    static std::atomic<std::uint64_t> counter{[] {
        std::random_device rd;
        return (std::uint64_t(rd()) << 32) ^ rd() ^
               std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    }()};
    // The step is odd, so the counter passes through all 2^64 values before one repeats; the
    // shifts and multiplications below can be undone, so different counters stay different.
    std::uint64_t z = counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/** The current date as the system prints dates: "2024-05-01 12:00:00 +0000". */
std::string dateText() {
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    // UTC is needed because the format writes +0000 as fixed text.
    gmtime_r(&now, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

bool endsWithWav(std::string_view s) {
    if (s.size() < 4) return false;
    std::string_view tail = s.substr(s.size() - 4);
    // Setting bit 0x20 lowers an ASCII letter, so .WAV and .Wav match as well.
    return tail[0] == '.' && (tail[1] | 0x20) == 'w' && (tail[2] | 0x20) == 'a' && (tail[3] | 0x20) == 'v';
}

} // namespace

// Makes the readable part of a new file name: " Take.WAV.wav" becomes "Take". The endings come off
// in a loop because a name may carry several.
std::string OrvelWave3::sanitisedNameHint(std::string_view hint) {
    // Hints are often a wave's own file name: without the cap the name would grow with every
    // generation until the system refuses it.
    std::string out = fnd::safeComponent(hint).value_or(std::string());
    while (endsWithWav(out)) out.resize(out.size() - 4);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::size_t lead = 0;
    while (lead < out.size() && out[lead] == ' ') ++lead;
    out.erase(0, lead);
    // The cap comes last: applied earlier, it could cut through a .wav ending, which would then
    // stay in the name.
    return fnd::safeComponent(out, kHintCap).value_or(std::string("(null)"));
}

// Only records where the file is; openExisting or initCreated must succeed before the wave has
// samples.
OrvelWave3::OrvelWave3(Key, std::string filename, std::string fullPath)
    : filename_(std::move(filename)), fullPath_(std::move(fullPath)) {}

OrvelWave3::~OrvelWave3() {
    // The registry entry goes first (under the registry's lock, with the file), so no lookup can
    // answer this wave or open its file while it is being deleted.
    const std::string path = fullPath();
    // A registered wave leaves the deletion to the registry, told by the last argument. One whose
    // creation failed before registration unlinks its file itself.
    if (registered_) {
        OrvelWaveDatabase::sharedInstance().retire(this, path, !saved());
    } else if (!saved() && !path.empty()) {
        fnd::Log("Cleaning up %@", path);
        ::unlink(path.c_str());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = nullptr;
    // Pins handed out earlier share the mapping, so the memory stays until the last of them is
    // gone.
    map_.reset();
    rawPin_.reset();
}

// Keeps the file beyond the life of the wave. The wave counts as saved even when syncing fails, so
// its file is not deleted; durable_ then stays false and the next call syncs again.
void OrvelWave3::save() {
    if (!durable_.load()) {
        const std::string path = fullPath();
        bool synced = true;
        // A read-only descriptor syncs; the folder's syncs the file's name.
        for (const std::string& target : {path, fnd::deletingLastPathComponent(path)}) {
            // A path without a folder part gives an empty target, which stands for the current
            // folder.
            const int fd = ::open(target.empty() ? "." : target.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) {
                fnd::Log("Cannot sync %@: error %d", target, errno);
                synced = false;
            }
            if (fd >= 0) ::close(fd);
        }
        durable_.store(synced);
    }
    saved_.store(true, std::memory_order_relaxed);
}

std::string OrvelWave3::description() const { return "<OrvelWave3 " + fullPath() + ">"; }

// Opening

std::shared_ptr<OrvelWave3> OrvelWave3::waveWithContentsOfFile(const std::string& name, const std::string& folder) {
    // Names come from archives and folder listings: one plain component, never a way out.
    if (fnd::safeComponent(name).value_or(std::string()) != name) {
        fnd::Log("Refusing the wave name %@", name);
        return nullptr;
    }
    const std::string path = fnd::appendingPathComponent(folder, name);
    return OrvelWaveDatabase::sharedInstance().lookupOrMake(path, [&]() -> std::shared_ptr<OrvelWave3> {
        auto wave = std::make_shared<OrvelWave3>(Key{}, name, path);
        // An existing file is never deleted by its wave, also when opening it fails.
        wave->saved_.store(true);
        // Also marked durable, so that save() does not sync a file this wave did not write.
        wave->durable_.store(true);
        if (!wave->openExisting()) return nullptr;
        return wave;
    });
}

// Fills the format and length from the file's header through a reader that is closed again on
// return. After a failure they hold the default format and 0.
bool OrvelWave3::readFormatAndLength() {
    auto file = OrvelExtAudioFileOpen(fullPath());
    myAudioDescription_ = file->fileFormat;
    wrapperLength_ = OrvelExtAudioFileLength(file.get());
    return file->file != nullptr;
}

// The format is checked before mapping because mapLocked divides by its frame size. The usable
// length is the smaller of what the header claims and what is present: 1,000 claimed and 800
// present give 800.
bool OrvelWave3::openExisting() {
    if (!readFormatAndLength()) {
        fnd::Log("Cannot open the wave %@", fullPath());
        return false;
    }
    if (!myAudioDescription_.isWorkingFormat()) {
        fnd::Log("The wave %@ is not 44,100 Hz float with 1 or 2 channels: %@", fullPath(), myAudioDescription_);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t present = 0;
    // The first mapping is read-only. Once it has been dropped, ensureMappedLocked asks for a
    // writable one, so isWritable may answer differently later.
    if (!mapLocked(false, &present)) return false;
    if (present < wrapperLength_)
        fnd::Log("The wave %@ holds %u of %u frames; the rest is not there", fullPath(), present, wrapperLength_);
    frameCount_ = std::min(wrapperLength_, present);
    return true;
}

// Maps the file and finds its samples; the mutex must be held. The members are set after the last
// check, so a failure leaves the earlier state as it was.
bool OrvelWave3::mapLocked(bool writable, std::uint32_t* framesPresent) const {
    auto m = std::make_shared<OrvelMMap>(fullPath(), writable);
    // Falls back to reading when the file cannot be written, so success does not mean writable:
    // callers that change samples must ask the mapping.
    if (!m->address() && writable) m = std::make_shared<OrvelMMap>(fullPath(), false);
    if (!m->address()) {
        fnd::Log("Cannot map the wave %@", fullPath());
        return false;
    }
    // From the second mapping on, the file must be the one first seen: another file under the same
    // name could have a different layout and length.
    if (haveIdentity_ && (m->device() != fileDevice_ || m->inode() != fileInode_)) {
        fnd::Log("The file of %@ was replaced; it stays unmapped", fullPath());
        return false;
    }
    auto chunk = OrvelFindDataChunk(m->address(), m->length());
    if (!chunk) {
        fnd::Log("No data chunk in %@", fullPath());
        return false;
    }
    // Floats must start on a 4-byte boundary. Samples at byte 58 do not, so the file is copied
    // with 2 bytes of padding, which places them at 60. Such a copy cannot be written through.
    if (chunk->offset % alignof(float) != 0) {
        std::shared_ptr<OrvelMMap> copy = OrvelMMap::alignedCopy(fullPath(), chunk->offset);
        if (!copy->address()) return false;
        // Searched again because the copy was read separately and may be shorter than the mapping
        // examined above.
        chunk = OrvelFindDataChunk(copy->address(), copy->length());
        if (!chunk ||
            reinterpret_cast<std::uintptr_t>(copy->address() + chunk->offset) % alignof(float) != 0) {
            fnd::Log("No data chunk in %@", fullPath());
            return false;
        }
        m = std::move(copy);
    }
    const std::size_t bpf = myAudioDescription_.mBytesPerFrame;
    // Whole frames only: 1,003 bytes of 8-byte frames count as 125, and the last 3 bytes are
    // ignored.
    const std::size_t frames = bpf ? chunk->bytes / bpf : 0;
    const std::uint32_t present = std::uint32_t(std::min<std::size_t>(frames, 0xFFFFFFFFu));
    if (haveIdentity_ && present < frameCount_) {
        // The file shrank since it was first read: mapping it would read past its end.
        fnd::Log("The file of %@ is shorter than its wave; it stays unmapped", fullPath());
        return false;
    }
    // The first mapping's caller derives frameCount_ from this; a later mapping passes null and
    // keeps the count.
    if (framesPresent) *framesPresent = present;
    fileDevice_ = m->device();
    fileInode_ = m->inode();
    haveIdentity_ = true;
    // Remembered so that ensureMappedLocked can rebuild the sample pointer from a pinned mapping
    // without searching again.
    dataOffset_ = chunk->offset;
    data_ = reinterpret_cast<float*>(m->address() + chunk->offset);
    map_ = std::move(m);
    return true;
}

// Makes the samples reachable with the least work: the current mapping, then the pinned one, then
// a new mapping. The mutex must be held, and a false answer means there is no pointer to use.
bool OrvelWave3::ensureMappedLocked() const {
    if (map_) return data_ != nullptr;
    if (rawPin_) {
        // Someone may still hold a raw pointer into this mapping: take it back rather than map twice.
        map_ = rawPin_;
        data_ = reinterpret_cast<float*>(map_->address() + dataOffset_);
        return true;
    }
    return mapLocked(true, nullptr);
}

// Creating

std::shared_ptr<OrvelWave3> OrvelWave3::mutableWaveOfLength(std::uint32_t length, const StreamDescription* description,
                                                            std::string_view nameHint, const std::string& folder) {
    if (!canCreate(length, description)) return nullptr;
    const std::string hint = sanitisedNameHint(nameHint);
    const std::string date = dateText();
    AudioFileID file = nullptr;
    std::string name, path;
    // Starts as "exists" so that the loop runs at least once; a different error ends it at once.
    OSStatus status = kVelmoraFileErr_Exists;
    // Exclusive creation: an existing file, saved or not, is never written over.
    for (int attempt = 0; attempt < kNameAttempts && status == kVelmoraFileErr_Exists; ++attempt) {
        // A fresh token for each attempt gives a different name after a clash.
        name = fnd::format("%@ 0x%llx %@.wav", hint, nextToken(), date);
        path = fnd::appendingPathComponent(folder, name);
        // Not synced at close: the creator writes the real samples through the mapping at once.
        status = AudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, description, kVelmoraAudioFileFlags_NoSync,
                                        &file);
    }
    if (!fnd::checkStatus(status) || !file) {
        fnd::Log("Cannot create the wave %@", path);
        return nullptr;
    }
    // From here on the wave owns the file: a failure returns null and its release deletes it.
    auto wave = std::make_shared<OrvelWave3>(Key{}, name, path);

    // Real zeros, never a sparse file: a full disk must fail here, not as a fault in a mapped write.
    const std::uint32_t perBlock = std::uint32_t(kFillBlockBytes / description->mBytesPerPacket);
    // One block serves all the writes. For stereo float it holds 22,050 frames of 8 bytes, so
    // 50,000 frames are written as 22,050, 22,050 and 5,900.
    std::vector<std::uint8_t> zeros(kFillBlockBytes, 0);
    std::uint64_t written = 0;
    while (written < length) {
        UInt32 packets = UInt32(std::min<std::uint64_t>(length - written, perBlock));
        // Kept because the call replaces packets with the number written; fewer than requested
        // ends the loop, and the check below turns that into a failure.
        const UInt32 requested = packets;
        OSStatus s = AudioFileWritePackets(file, false, packets * description->mBytesPerPacket, nullptr,
                                           SInt64(written), &packets, zeros.data());
        fnd::checkStatus(s);
        if (s != noErr || packets == 0) break;
        written += packets;
        if (packets < requested) break;
    }
    // Closed also after a failed fill, and before initCreated opens the file again by its path.
    const bool closed = fnd::checkStatus(AudioFileClose(file));
    if (written < length || !closed) {
        fnd::Log("Cannot fill the wave %@: %llu of %u frames written", path, written, length);
        return nullptr;
    }
    if (!wave->initCreated(length)) return nullptr;
    // Its creator writes the samples through the mapping: the pages become writable at once
    // rather than one fault at a time.
    wave->prefaultForWriting(0, length);
    // Registered last, so a lookup cannot find a wave that is still being filled or checked.
    OrvelWaveDatabase::sharedInstance().registerWave(wave, path);
    return wave;
}

bool OrvelWave3::canCreate(std::uint32_t length, const StreamDescription* description) {
    if (!description || !description->isWorkingFormat()) {
        fnd::Log("Cannot create a wave of %@", description ? description->description() : std::string("(null)"));
        return false;
    }
    const std::uint64_t bytes = std::uint64_t(length) * description->mBytesPerFrame;
    // Leaves 4,096 bytes below the 32-bit limit for what the file holds besides samples. A stereo
    // float wave may have at most 536,870,399 frames.
    if (bytes > 0xFFFFFFFFull - 4096) {
        fnd::Log("Cannot create a wave of %u frames: the file would pass 4 GiB", length);
        return false;
    }
    return true;
}

namespace {

/** The frames of a new wave, written in order into its file while it has no name yet. */
class FileFiller final : public OrvelWave3::Filler {
public:
    // Keeps a reference to the writer, which must outlive the filler.
    FileFiller(afs::WavWriter& writer, std::uint32_t channels) : writer_(writer), channels_(channels) {}
    FileFiller(const FileFiller&) = delete;
    FileFiller& operator=(const FileFiller&) = delete;

    // No frames succeed even with null data; null data with frames is refused. The total is not
    // checked here but by waveOfLengthWriting once the callback returns.
    bool append(const float* data, std::uint32_t frames) override {
        if (frames == 0) return true;
        if (!data) return false;
        return fnd::checkStatus(writer_.append(data, frames));
    }

    bool appendSilence(std::uint32_t frames) override {
        // Allocated on the first silence and reused afterwards. It holds 262,144 floats, which are
        // 131,072 stereo frames a write.
        if (zeros_.empty()) zeros_.assign(kZeroFloats, 0.0f);
        const std::uint32_t perWrite = std::uint32_t(kZeroFloats / channels_);
        while (frames > 0) {
            const std::uint32_t n = std::min(frames, perWrite);
            if (!append(zeros_.data(), n)) return false;
            frames -= n;
        }
        return true;
    }

    bool appendFrom(const OrvelWave3& source, std::uint32_t start, std::uint32_t frames) override {
        // Frames are copied as they are, so a source with another number of channels is refused
        // rather than converted.
        if (source.channels() != channels_) return false;
        const std::uint32_t length = source.sampleCount();
        // Testing start first keeps the unsigned subtraction from wrapping. With a source of 100
        // frames, start 90 and 30 wanted, 10 are present and 20 become silence.
        const std::uint32_t present = start < length ? std::min(frames, length - start) : 0;
        std::uint32_t done = 0;
        if (present > 0) {
            // Holds the mapping during the writes, even if another thread maps the source out.
            // Passing a pin also keeps the source from pinning itself for the rest of its life.
            std::shared_ptr<const void> pin;
            std::uint32_t count = present;
            const float* p = source.retrieveWindowAt(start, &count, nullptr, &pin);
            if (p && count > 0) {
                // Large copies go in pieces: 300,000 stereo frames become 131,072, 131,072 and
                // 37,856.
                const std::uint32_t perWrite = std::uint32_t(kFloatsPerWrite / channels_);
                for (std::uint32_t at = 0; at < count; at += perWrite)
                    if (!append(p + std::size_t(at) * channels_, std::min(perWrite, count - at))) return false;
                done = count;
            }
        }
        // Frames the source does not hold are silence, as in a new wave.
        return appendSilence(frames - done);
    }

    std::uint64_t frames() const override { return std::uint64_t(writer_.frames()); }

private:
    static constexpr std::size_t kZeroFloats = 1 << 18;
    static constexpr std::size_t kFloatsPerWrite = 1 << 18; // a mebibyte a write

    afs::WavWriter& writer_;
    const std::uint32_t channels_;
    std::vector<float> zeros_;
};

} // namespace

std::shared_ptr<OrvelWave3> OrvelWave3::waveOfLengthWriting(std::uint32_t length, const StreamDescription* description,
                                                            std::string_view nameHint, const std::string& folder,
                                                            const std::function<bool(Filler&)>& fill) {
    if (!canCreate(length, description)) return nullptr;
    std::unique_ptr<afs::WavWriter> writer;
    if (!fnd::checkStatus(afs::WavWriter::createUnnamed(folder.empty() ? std::string(".") : folder, *description,
                                                        &writer))) {
        fnd::Log("Cannot create a wave in %@", folder);
        return nullptr;
    }
    // The room for the whole wave at once, which is quicker to fill.
    if (!fnd::checkStatus(writer->reserve(length))) return nullptr;
    {
        FileFiller filler(*writer, description->mChannelsPerFrame);
        const bool filled = fill && fill(filler);
        // The count must match exactly, so a callback that writes too much fails just like one
        // that stops early.
        if (!filled || filler.frames() != length) {
            fnd::Log("Cannot fill a new wave: %llu of %u frames written", filler.frames(), length);
            return nullptr; // the writer goes unpublished: no file is left
        }
    }
    const std::string hint = sanitisedNameHint(nameHint);
    const std::string date = dateText();
    std::string name, path;
    OSStatus status = kVelmoraFileErr_Exists;
    for (int attempt = 0; attempt < kNameAttempts && status == kVelmoraFileErr_Exists; ++attempt) {
        name = fnd::format("%@ 0x%llx %@.wav", hint, nextToken(), date);
        path = fnd::appendingPathComponent(folder, name);
        // The file gets its name here, with its samples already in it; a name that is taken leads
        // to another attempt.
        status = writer->publish(path);
    }
    if (!fnd::checkStatus(status)) {
        fnd::Log("Cannot create the wave %@", path);
        return nullptr;
    }
    // From here on the wave owns the file: a failure returns null and its release deletes it.
    auto wave = std::make_shared<OrvelWave3>(Key{}, name, path);
    // Closed before initCreated reads the file back through its new name.
    if (!fnd::checkStatus(writer->close())) return nullptr;
    writer.reset();
    if (!wave->initCreated(length)) return nullptr;
    OrvelWaveDatabase::sharedInstance().registerWave(wave, path);
    return wave;
}

// Checks a new file by reading it back as an existing one would be read, then maps it for writing.
// The length must agree exactly, since the creator will address that many frames.
bool OrvelWave3::initCreated(std::uint32_t length) {
    if (!readFormatAndLength() || !myAudioDescription_.isWorkingFormat() || wrapperLength_ != length) {
        fnd::Log("The new wave %@ does not read back as written", fullPath());
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t present = 0;
    // The mapping is asked whether it is writable only after mapLocked has succeeded and set it.
    // This refuses both the read-only fallback and an aligned copy.
    if (!mapLocked(true, &present) || !map_->writable() || present < length) {
        fnd::Log("The new wave %@ cannot be mapped in full", fullPath());
        map_.reset();
        data_ = nullptr;
        return false;
    }
    frameCount_ = length;
    fnd::Log("Found at %x", dataOffset_);
    return true;
}

// Writes samples to a path without making a wave of them. The target either keeps its old content
// or gets the complete new file.
bool OrvelWave3::writeData(const float* data, std::uint32_t length, const StreamDescription* description,
                           const std::string& fullPath) {
    if (!description || (length && !data) || fullPath.empty()) return false;
    // Renaming over a live wave's file would change its inode, and the wave could not be mapped
    // again once dropped.
    if (OrvelWaveDatabase::sharedInstance().lookupWaveForPath(fullPath)) {
        fnd::Log("Refusing to write over %@: a live wave reads it", fullPath);
        return false;
    }
    // A temporary file beside the target, renamed over it once complete: a reader of the old file
    // keeps its samples, and a crash never leaves half a file under the name.
    const std::string folder = fnd::deletingLastPathComponent(fullPath);
    AudioFileID file = nullptr;
    std::string temp;
    OSStatus status = kVelmoraFileErr_Exists;
    for (int attempt = 0; attempt < kNameAttempts && status == kVelmoraFileErr_Exists; ++attempt) {
        // The same folder as the target keeps the rename within one file system.
        temp = fnd::appendingPathComponent(folder, fnd::format(".%llx.wav.tmp", nextToken()));
        status = AudioFileCreateWithURL(temp.c_str(), kAudioFileWAVEType, description, 0, &file);
    }
    if (!fnd::checkStatus(status) || !file) return false;
    bool ok = true;
    const std::uint32_t bpp = description->mBytesPerPacket;
    // At most 1 GiB a call, so the byte count fits in 32 bits: 134,217,728 packets of 8 bytes.
    const std::uint32_t perWrite = bpp ? std::max<std::uint32_t>(1, (1u << 30) / bpp) : 0;
    std::uint64_t done = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    while (ok && done < length) {
        UInt32 packets = UInt32(std::min<std::uint64_t>(length - done, perWrite));
        const UInt32 requested = packets;
        OSStatus s = AudioFileWritePackets(file, false, packets * bpp, nullptr, SInt64(done), &packets,
                                           bytes + done * bpp);
        ok = fnd::checkStatus(s) && packets == requested;
        done += packets;
    }
    // The close stands first so that it runs even when a write has failed.
    ok = fnd::checkStatus(AudioFileClose(file)) && ok;
    if (ok && ::rename(temp.c_str(), fullPath.c_str()) != 0) {
        fnd::Log("Cannot move %@ into place: error %d", fullPath, errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Samples

float* OrvelWave3::retrieveWindowAt(std::uint32_t start, std::uint32_t* count, std::int32_t* format) const {
    return retrieveWindowAt(start, count, format, nullptr);
}

// Answers a pointer to frame start and cuts count to what is there. Callers must go by count, not
// by the pointer: with 1,000 frames, a start of 1,200 gives a count of 0 and a pointer just past
// the last frame, not null.
float* OrvelWave3::retrieveWindowAt(std::uint32_t start, std::uint32_t* count, std::int32_t* format,
                                    std::shared_ptr<const void>* pin) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t ch = channels();
    if (format) *format = ch > 1 ? 1 : 0;
    if (!ensureMappedLocked()) {
        if (count) *count = 0;
        return nullptr;
    }
    // With a pin, the caller decides how long the mapping lives. Without one, the wave holds it
    // until it is destroyed, because nobody can tell when a raw pointer is last used.
    if (pin) *pin = map_;
    else rawPin_ = map_;
    const std::uint32_t at = std::min(start, frameCount_);
    if (count) *count = std::min(*count, frameCount_ - at);
    // Samples are interleaved, so frame 10 of a stereo wave starts at float 20.
    return data_ + std::size_t(at) * ch;
}

// The mapping is contiguous, so one window covers the whole request. A null count asks for 0
// frames and gives an empty window.
WaveWindowArray OrvelWave3::retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const {
    std::uint32_t wanted = count ? *count : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ensureMappedLocked()) {
        if (count) *count = 0;
        return WaveWindowArray(0);
    }
    const std::uint32_t ch = channels();
    const std::uint32_t at = std::min(start, frameCount_);
    const std::uint32_t frames = std::min(wanted, frameCount_ - at);
    WaveWindowArray windows(1);
    windows[0] = WaveWindow{this, data_ + std::size_t(at) * ch, frames,
                            ch > 1 ? WaveWindowLayoutStereo : WaveWindowLayoutMono};
    // The array carries the pin, so mapOut can drop the wave's own hold while the windows are
    // still in use.
    windows.pin(map_);
    if (count) *count = frames;
    return windows;
}

// Copies from the first frame on into the caller's memory, which must have room for count frames
// of all channels, and answers the frames copied.
std::uint32_t OrvelWave3::write(std::uint32_t count, float* into) const {
    if (!into || count == 0) return 0;
    std::shared_ptr<const OrvelMMap> pin;
    const float* from = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ensureMappedLocked()) return 0;
        // The pin lets the copy run without the mutex: a mapOut meanwhile cannot take the memory
        // away.
        pin = map_;
        from = data_;
    }
    const std::uint32_t n = std::min(count, frameCount_);
    std::memcpy(into, from, std::size_t(n) * channels() * sizeof(float));
    return n;
}

std::shared_ptr<const OrvelWaveBlock> OrvelWave3::sliceBlockFrom(std::uint32_t start, std::uint32_t count) const {
    // The block takes a non-const wave, hence the cast. The wave must already be owned by a shared
    // pointer.
    return OrvelWaveBlock::blockWithWave(std::const_pointer_cast<OrvelWave3>(shared_from_this()), start, count);
}

// Gives the samples for changing in place, or null for a read-only mapping, such as that of a file
// just opened.
float* OrvelWave3::mutableData() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ensureMappedLocked()) return nullptr;
    if (!map_->writable()) {
        fnd::Log("The wave %@ is read-only", fullPath());
        return nullptr;
    }
    // The raw pointer has no owner of its own, so the wave keeps this mapping even after a mapOut.
    rawPin_ = map_;
    return data_;
}

// Does not map the wave: an unmapped one answers false and nothing changes.
bool OrvelWave3::prefaultForWriting(std::uint32_t start, std::uint32_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!map_ || !data_ || start >= frameCount_) return false;
    const std::size_t bytesPerFrame = std::size_t(channels()) * sizeof(float);
    // Counted from the start of the file, not of the samples: with samples at byte 80, stereo
    // frame 100 lies at 80 + 800 = 880.
    const std::size_t offset = std::size_t(reinterpret_cast<const std::uint8_t*>(data_) - map_->address()) +
                               std::size_t(start) * bytesPerFrame;
    return map_->prefaultWritable(offset, std::size_t(std::min(count, frameCount_ - start)) * bytesPerFrame);
}

// Mapping

void OrvelWave3::mapIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The result is dropped; a failure shows when the samples are next asked for, which tries
    // again.
    ensureMappedLocked();
}

void OrvelWave3::mapOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!map_) return;
    // A file that is gone (or replaced) could never be mapped back: keep what is mapped.
    struct stat st {};
    if (::stat(fullPath().c_str(), &st) != 0 || std::uint64_t(st.st_dev) != fileDevice_ ||
        std::uint64_t(st.st_ino) != fileInode_) {
        fnd::Log("Keeping %@ mapped: its file is gone", fullPath());
        return;
    }
    // Both go together, because ensureMappedLocked takes a set map_ as its sign that the pointer
    // was prepared. Memory that is still pinned stays mapped until its pins are released.
    data_ = nullptr;
    map_.reset();
}

bool OrvelWave3::isMapped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tells of the current mapping only: one held by just the raw pin counts as not mapped.
    return map_ != nullptr;
}

bool OrvelWave3::isWritable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unmapped wave answers false, even if its file could be mapped for writing.
    return map_ && map_->writable();
}
