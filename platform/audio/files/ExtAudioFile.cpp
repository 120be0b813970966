/*
 * Reads and writes audio files in a sample format chosen by the client, converting channels, rate
 * and sample type between it and the file's own format. A handle either reads from a Source or
 * writes to a WAV or AAC writer, and setUp() prepares the shared resampler and stage buffers on
 * first use or after a client format change. Asynchronous writing puts a ring and a thread in
 * front of the same write path, so after priming that thread owns the conversion state until
 * finish() joins it. Disposing flushes the resampler, closes the writer and frees the handle.
 */
#include "platform/audio/files/ExtAudioFile.h"

#include "platform/audio/files/AacWriter.h"
#include "platform/audio/files/AsyncRing.h"
#include "platform/audio/files/FileSupport.h"
#include "platform/audio/files/Resampler.h"
#include "platform/audio/files/SampleFormat.h"
#include "platform/audio/files/Source.h"
#include "platform/audio/files/WavWriter.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Largest number of client or source frames converted in one step; the stage buffers are sized
// from it.
constexpr std::size_t kChunkFrames = 4096;

// Number of coming ExtAudioFileWrite calls that must answer gFailWritesStatus. It is shared by
// every handle in the process.
std::atomic<int> gFailWritesCount{0};
std::atomic<OSStatus> gFailWritesStatus{noErr};

// Exact comparison, rates included. write() relies on it to copy client bytes into a WAV file
// unconverted, so every field that affects the sample layout must take part.
bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID &&
           a.mFormatFlags == b.mFormatFlags && a.mBytesPerPacket == b.mBytesPerPacket &&
           a.mFramesPerPacket == b.mFramesPerPacket && a.mBytesPerFrame == b.mBytesPerFrame &&
           a.mChannelsPerFrame == b.mChannelsPerFrame && a.mBitsPerChannel == b.mBitsPerChannel;
}

// Looks at layout flags alone, which is enough because the client formats it is given are already
// linear PCM.
bool isInterleavedFloat32(const AudioStreamBasicDescription& d) {
    return (d.mFormatFlags & kAudioFormatFlagIsFloat) && d.mBitsPerChannel == 32 &&
           !(d.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
}

bool isInterleavedInt16(const AudioStreamBasicDescription& d) {
    return (d.mFormatFlags & kAudioFormatFlagIsSignedInteger) && d.mBitsPerChannel == 16 &&
           !(d.mFormatFlags & (kAudioFormatFlagIsNonInterleaved | kAudioFormatFlagIsFloat));
}

// Packed native floats: two channels give 4 * 2 = 8 bytes per frame and per packet.
AudioStreamBasicDescription floatFormat(double rate, UInt32 channels) {
    AudioStreamBasicDescription d;
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    d.mBytesPerPacket = d.mBytesPerFrame = 4 * channels;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    return d;
}

// Copies a property out with the usual size protocol: a larger buffer is fine, a smaller one is
// refused untouched, and *ioSize then answers the bytes really written.
template <class T>
OSStatus readValue(UInt32* ioSize, void* out, const T& value) {
    if (!ioSize || !out) return kVelmoraFileErr_Param;
    if (*ioSize < sizeof(T)) return kVelmoraFileErr_BadPropertySize;
    std::memcpy(out, &value, sizeof(T));
    *ioSize = sizeof(T);
    return noErr;
}

} // namespace

// Lives inside its file object, so an AudioConverterRef is borrowed: it needs no release and dies
// with the file.
struct OpaqueAudioConverter {
    OpaqueExtAudioFile* file;
};

/** The writer thread behind ExtAudioFileWriteAsync. It polls the ring every 50 ms instead of being
    signalled, so the render thread never touches a lock or a condition variable. */
struct AsyncWriter {
    // The scratch buffer holds a whole number of frames, so a full one can be passed to write()
    // without splitting a frame.
    AsyncWriter(std::size_t ringBytes, UInt32 frameBytes)
        : ring(ringBytes), bytesPerFrame(frameBytes), scratch(kChunkFrames * frameBytes) {}
    afs::AsyncRing ring;
    UInt32 bytesPerFrame;
    std::vector<unsigned char> scratch;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex; finish() sets it and the writer thread reads it.
    bool stop = false;
    // First error met by the writer thread. ExtAudioFileWriteAsync returns it from then on, and
    // finish() reports it at dispose.
    std::atomic<OSStatus> latched{noErr};
    // Counted by the producer, which must not log; the writer thread logs the growth since
    // droppedLogged.
    std::atomic<std::uint64_t> droppedFrames{0};
    std::uint64_t droppedLogged = 0;
};

struct OpaqueExtAudioFile {
    // The converter keeps this address, so the object must stay where it was allocated.
    OpaqueExtAudioFile() : converter{this} {}
    ~OpaqueExtAudioFile();

    // Decides which members are set: true means either wav or aac, false means source.
    bool writing = false;
    std::string path;
    AudioStreamBasicDescription fileFormat;
    AudioStreamBasicDescription clientFormat;
    OpaqueAudioConverter converter;

    std::unique_ptr<afs::Source> source;
    std::unique_ptr<afs::WavWriter> wav;
    std::unique_ptr<afs::AacWriter> aac;

    // Conversion state.
    bool ready = false;
    afs::Resampler resampler;
    std::vector<float> stageA, stageB, stageC;
    std::vector<unsigned char> bytes;
    std::size_t heldPos = 0, heldFrames = 0; // reading: converted source frames not yet resampled
    bool sourceEnded = false, flushed = false;
    // Set once frames go to a writer. From then on the client format is fixed, and finish() knows
    // that the resampler may hold a tail worth flushing.
    bool wroteFrames = false;

    std::unique_ptr<AsyncWriter> async;

    // Channel count on the file side of the conversion. Reading takes it from the source, not from
    // fileFormat, because the source decides what readFloat() delivers.
    unsigned workChannels() const {
        return writing ? fileFormat.mChannelsPerFrame : source->channels();
    }
    double workRate() const { return writing ? fileFormat.mSampleRate : source->sampleRate(); }

    OSStatus setUp();
    OSStatus read(UInt32* ioFrames, AudioBufferList* abl);
    OSStatus write(UInt32 frames, const AudioBufferList* abl);
    OSStatus emit(const float* frames, std::size_t count);
    OSStatus finish();
    OSStatus primeAsync();
    void drainAsync();
};

// Destroying a thread that is still joinable ends the process, so finish() has to run before a
// primed file is deleted.
OpaqueExtAudioFile::~OpaqueExtAudioFile() = default;

// Prepares the conversion for the current pair of formats. Later calls return at once until
// ExtAudioFileSetProperty clears ready.
OSStatus OpaqueExtAudioFile::setUp() {
    if (ready) return noErr;
    const unsigned ch = clientFormat.mChannelsPerFrame;
    const double from = writing ? clientFormat.mSampleRate : workRate();
    const double to = writing ? workRate() : clientFormat.mSampleRate;
    // Both directions map channels before resampling, so the resampler sees the destination's
    // count: the file's when writing, the client's when reading.
    const unsigned resampleChannels = writing ? workChannels() : ch;
    if (from != to) {
        if (!resampler.setUp(from, to, resampleChannels)) return kVelmoraFileErr_UnsupportedFormat;
    } else {
        resampler.reset();
    }
    // Stage buffers hold frames before and after channel mapping, so they take the larger of the
    // two counts.
    const std::size_t wide = std::max<std::size_t>(workChannels(), ch);
    // Room for one chunk after resampling plus a margin: a ratio of 2 gives 8,192 + 64 = 8,256
    // frames, while 0.5 is raised to 1 and gives 4,160.
    const std::size_t outFrames = std::size_t(std::ceil(kChunkFrames * std::max(1.0, resampler.ratio()))) + 64;
    stageA.assign(kChunkFrames * wide, 0.0f);
    stageB.assign(kChunkFrames * wide, 0.0f);
    stageC.assign(outFrames * wide, 0.0f);
    if (wav) bytes.assign(outFrames * fileFormat.mBytesPerFrame, 0);
    heldPos = heldFrames = 0;
    ready = true;
    return noErr;
}

// Reading: source floats (file rate, at most stereo) -> client channels -> client rate -> client samples.
OSStatus OpaqueExtAudioFile::read(UInt32* ioFrames, AudioBufferList* abl) {
    const UInt32 want = *ioFrames;
    *ioFrames = 0;
    // Checked against the full request before anything is read, so a list that is too small loses
    // no source frames.
    if (!afs::bufferListFits(clientFormat, abl, want)) return kVelmoraFileErr_BufferTooSmall;
    OSStatus s = setUp();
    if (s != noErr) return s;
    const unsigned srcCh = source->channels(), ch = clientFormat.mChannelsPerFrame;
    std::size_t produced = 0;
    s = noErr;
    // With equal rates and channel counts the source can fill the client's buffer directly; the
    // next branch does the same for floats.
    if (!resampler.active() && srcCh == ch && isInterleavedInt16(clientFormat) && source->hasNativeShorts()) {
        // 16-bit samples read as 16-bit pass unchanged.
        long got = source->readShort(static_cast<std::int16_t*>(abl->mBuffers[0].mData), want);
        if (got < 0) s = OSStatus(got);
        else produced = std::size_t(got);
    } else if (!resampler.active() && srcCh == ch && isInterleavedFloat32(clientFormat)) {
        long got = source->readFloat(static_cast<float*>(abl->mBuffers[0].mData), want);
        if (got < 0) s = OSStatus(got);
        else produced = std::size_t(got);
    } else {
        while (produced < want) {
            // Also bounds the resampler's output below, so what it makes fits both stageC and the
            // space left in the client's buffers.
            const std::size_t n = std::min<std::size_t>(want - produced, kChunkFrames);
            if (!resampler.active()) {
                long got = source->readFloat(stageA.data(), n);
                if (got <= 0) {
                    // An error after some frames ends the call with a short count; it becomes the
                    // status only if nothing was produced.
                    if (got < 0 && produced == 0) s = OSStatus(got);
                    break;
                }
                afs::mapChannels(stageA.data(), std::size_t(got), srcCh, stageB.data(), ch);
                afs::floatToPcm(clientFormat, stageB.data(), std::size_t(got), *abl, produced);
                produced += std::size_t(got);
                continue;
            }
            // New source frames are read only when the held ones are used up, because stageB is
            // overwritten. What the resampler has not taken stays there for the next call.
            if (heldPos == heldFrames && !sourceEnded) {
                long got = source->readFloat(stageA.data(), kChunkFrames);
                if (got < 0 && produced == 0) s = OSStatus(got);
                if (got <= 0) {
                    sourceEnded = true;
                } else {
                    afs::mapChannels(stageA.data(), std::size_t(got), srcCh, stageB.data(), ch);
                    heldPos = 0;
                    heldFrames = std::size_t(got);
                }
            }
            std::size_t made = 0;
            if (heldPos < heldFrames) {
                std::size_t used = 0;
                made = resampler.process(stageB.data() + heldPos * ch, heldFrames - heldPos, &used,
                                         stageC.data(), n);
                // The resampler may stop early when its output is full. With 4,096 frames held and
                // 1,000 used, the next round starts at frame 1,000 of stageB.
                heldPos += used;
            } else if (sourceEnded && !flushed) {
                // Null input asks the resampler for the frames it still holds. This repeats over
                // rounds, or over calls, until it gives none.
                made = resampler.process(nullptr, 0, nullptr, stageC.data(), n);
                if (made == 0) flushed = true;
            } else {
                // Nothing is held and the tail is out: the end of the file. The caller sees a
                // short count, then 0 with noErr.
                break;
            }
            afs::floatToPcm(clientFormat, stageC.data(), made, *abl, produced);
            produced += made;
        }
    }
    const bool planar = clientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    // 1,000 frames at 4 bytes per interleaved frame set one buffer to 4,000 bytes; planar stereo
    // at 2 bytes per frame sets two buffers to 2,000 each.
    for (UInt32 i = 0; i < (planar ? ch : 1u); ++i)
        abl->mBuffers[i].mDataByteSize = UInt32(produced * clientFormat.mBytesPerFrame);
    *ioFrames = UInt32(produced);
    return produced > 0 ? noErr : s;
}

// Last step of both write() and the flush in finish(). It takes floats already at the file's rate
// and channel count; AAC gets them as they are, WAV gets them packed to its sample type.
OSStatus OpaqueExtAudioFile::emit(const float* frames, std::size_t count) {
    if (count == 0) return noErr;
    wroteFrames = true;
    if (aac) return aac->write(frames, count);
    AudioBufferList out;
    out.mNumberBuffers = 1;
    out.mBuffers[0] = {fileFormat.mChannelsPerFrame, UInt32(count * fileFormat.mBytesPerFrame), bytes.data()};
    // Growth is possible although setUp() sized this buffer: with a stereo client and a mono file,
    // stageC holds twice as many file frames as were reserved here.
    if (bytes.size() < count * fileFormat.mBytesPerFrame) bytes.resize(count * fileFormat.mBytesPerFrame);
    // Set again because the resize may have moved the storage.
    out.mBuffers[0].mData = bytes.data();
    afs::floatToPcm(fileFormat, frames, count, out, 0);
    return wav->append(bytes.data(), UInt32(count));
}

// Writing: client samples -> floats -> file channels -> file rate -> file samples or encoder.
OSStatus OpaqueExtAudioFile::write(UInt32 frames, const AudioBufferList* abl) {
    if (frames == 0) return noErr;
    if (!afs::bufferListFits(clientFormat, abl, frames)) return kVelmoraFileErr_BufferTooSmall;
    OSStatus s = setUp();
    if (s != noErr) return s;
    // Identical formats skip the trip through floats, so WAV samples are stored bit for bit.
    if (wav && sameFormat(clientFormat, fileFormat)) {
        wroteFrames = true;
        return wav->append(abl->mBuffers[0].mData, frames);
    }
    const unsigned ch = clientFormat.mChannelsPerFrame, fileCh = fileFormat.mChannelsPerFrame;
    // 10,000 frames go through as 4,096, 4,096 and 1,808; `done` is the offset into the client's
    // buffers.
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min<std::size_t>(frames - done, kChunkFrames);
        afs::pcmToFloat(clientFormat, *abl, done, n, stageA.data());
        // Comes before resampling because setUp() gave the resampler the file's channel count.
        afs::mapChannels(stageA.data(), n, ch, stageB.data(), fileCh);
        if (!resampler.active()) {
            s = emit(stageB.data(), n);
        } else {
            // Capacity in file frames, since stageC is laid out with fileCh samples per frame from
            // here on.
            const std::size_t cap = stageC.size() / fileCh;
            // One chunk may need several passes when the output fills up first; `used` tracks how
            // far the input was taken.
            for (std::size_t used = 0; used < n && s == noErr;) {
                std::size_t u = 0;
                const std::size_t made = resampler.process(stageB.data() + used * fileCh, n - used, &u,
                                                           stageC.data(), cap);
                s = emit(stageC.data(), made);
                used += u;
                // Without this exit, a pass that neither takes nor makes frames would loop
                // forever.
                if (u == 0 && made == 0) break;
            }
        }
        if (s != noErr) return s;
        done += n;
    }
    return noErr;
}

// Ends the file in dependency order: writer thread, resampler tail, then the file writer. The
// first error is the one returned, but later steps still run so that the file gets closed.
OSStatus OpaqueExtAudioFile::finish() {
    OSStatus s = noErr;
    if (async) {
        {
            // Changed under the mutex so the thread cannot check stop, miss the notification and
            // sleep out its full 50 ms.
            std::lock_guard<std::mutex> lock(async->mutex);
            async->stop = true;
        }
        async->wake.notify_all();
        // After the join this thread alone uses the resampler, the stage buffers and the writer,
        // which the steps below need.
        if (async->thread.joinable()) async->thread.join();
        s = async->latched.load();
    }
    // A resampler that was fed holds back some final frames; without this the file would end
    // slightly early.
    if (writing && ready && resampler.active() && wroteFrames) {
        const std::size_t cap = stageC.size() / fileFormat.mChannelsPerFrame;
        // The bound keeps dispose from hanging should the resampler never report that it is empty.
        for (int guard = 0; guard < 1024; ++guard) {
            const std::size_t made = resampler.process(nullptr, 0, nullptr, stageC.data(), cap);
            if (made == 0) break;
            OSStatus e = emit(stageC.data(), made);
            if (e != noErr) {
                if (s == noErr) s = e;
                break;
            }
        }
    }
    if (wav) {
        OSStatus e = wav->close();
        if (s == noErr) s = e;
    }
    if (aac) {
        OSStatus e = aac->close();
        if (s == noErr) s = e;
    }
    return s;
}

// Runs on the writer thread alone, as the ring's single consumer. It empties the ring in
// scratch-sized pieces through the same write() that synchronous calls use.
void OpaqueExtAudioFile::drainAsync() {
    AsyncWriter& a = *async;
    while (a.ring.available() >= a.bytesPerFrame) {
        std::size_t want = std::min(a.ring.available(), a.scratch.size());
        // Trims to whole frames: with 8-byte frames, 20 waiting bytes would give a pop of 16.
        want -= want % a.bytesPerFrame;
        const std::size_t got = a.ring.pop(a.scratch.data(), want);
        if (a.latched.load(std::memory_order_relaxed) != noErr) continue; // keep the ring moving
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {clientFormat.mChannelsPerFrame, UInt32(got), a.scratch.data()};
        OSStatus s = write(UInt32(got / a.bytesPerFrame), &list);
        if (s != noErr) {
            // Once this is stored, frames still in the ring are popped and discarded.
            a.latched.store(s);
            fnd::Log("Asynchronous write to %@ failed: %d", path, int(s));
        }
    }
    // Logs only the increase: totals of 512 and later 1,536 are reported as 512 and then 1,024.
    const std::uint64_t dropped = a.droppedFrames.load(std::memory_order_relaxed);
    if (dropped != a.droppedLogged) {
        fnd::Log("Asynchronous write to %@ dropped %llu frames (ring full)", path,
                 (unsigned long long)(dropped - a.droppedLogged));
        a.droppedLogged = dropped;
    }
}

// Allocates and starts a thread, so it must be called away from the render thread and before the
// first asynchronous write. Priming again does nothing.
OSStatus OpaqueExtAudioFile::primeAsync() {
    if (async) return noErr;
    if (!writing) return kVelmoraFileErr_NotWritable;
    // The ring carries one byte stream, which cannot represent separate channel buffers.
    if (clientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) return kVelmoraFileErr_UnsupportedFormat;
    OSStatus s = setUp();
    if (s != noErr) return s;
    // Four seconds of client audio: at 44,100 Hz that is 176,400 frames, or 1,411,200 bytes for
    // stereo floats.
    const std::size_t frames = std::size_t(std::ceil(4.0 * clientFormat.mSampleRate));
    async = std::make_unique<AsyncWriter>(frames * clientFormat.mBytesPerFrame, clientFormat.mBytesPerFrame);
    // Started after `async` is assigned, because the thread's first act is to dereference it.
    async->thread = std::thread([this] {
        AsyncWriter& a = *async;
        for (;;) {
            bool stopping;
            {
                std::unique_lock<std::mutex> lock(a.mutex);
                a.wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return a.stop; });
                stopping = a.stop;
            }
            // Drains after reading stop, so the pass that follows a stop request still writes
            // everything queued before it.
            drainAsync();
            if (stopping) break;
        }
    });
    return noErr;
}

// ---- The C interface ----

OSStatus ExtAudioFileOpenURL(CFURLRef inURL, ExtAudioFileRef* outExtAudioFile) {
    if (!outExtAudioFile) return kVelmoraFileErr_Param;
    *outExtAudioFile = nullptr;
    const std::string path = afs::pathFromURL(inURL);
    if (path.empty()) return kVelmoraFileErr_Param;
    auto f = std::make_unique<OpaqueExtAudioFile>();
    OSStatus s = afs::openSource(path, &f->source);
    if (s != noErr) return s;
    f->path = path;
    f->fileFormat = f->source->fileFormat();
    // The default client format is the file's own when it is usable PCM of one or two channels, so
    // reading needs no conversion; otherwise it is packed float at the source's rate and channels.
    if (f->fileFormat.mFormatID == kAudioFormatLinearPCM && f->fileFormat.mChannelsPerFrame <= 2 &&
        afs::isUsablePCM(f->fileFormat, 2))
        f->clientFormat = f->fileFormat;
    else
        f->clientFormat = floatFormat(f->source->sampleRate(), f->source->channels());
    *outExtAudioFile = f.release();
    return noErr;
}

OSStatus ExtAudioFileCreateWithURL(CFURLRef inURL, AudioFileTypeID inFileType,
                                   const AudioStreamBasicDescription* inStreamDesc,
                                   const AudioChannelLayout* inChannelLayout, UInt32 inFlags,
                                   ExtAudioFileRef* outExtAudioFile) {
    if (!outExtAudioFile) return kVelmoraFileErr_Param;
    *outExtAudioFile = nullptr;
    // Channel layouts are not written, so passing one is refused rather than ignored.
    if (!inStreamDesc || inChannelLayout) return kVelmoraFileErr_Param;
    const std::string path = afs::pathFromURL(inURL);
    if (path.empty()) return kVelmoraFileErr_Param;
    const bool erase = inFlags & kAudioFileFlags_EraseFile;
    auto f = std::make_unique<OpaqueExtAudioFile>();
    f->writing = true;
    f->path = path;
    OSStatus s;
    if (inFileType == kAudioFileWAVEType) {
        s = afs::WavWriter::create(path, *inStreamDesc, erase, &f->wav);
        if (s != noErr) return s;
        // Taken from the writer rather than the caller, so both sides start out identical and
        // write() can copy bytes directly.
        f->fileFormat = f->wav->format();
        f->clientFormat = f->fileFormat;
    } else if (inFileType == kAudioFileM4AType || inFileType == kAudioFileMPEG4Type) {
        s = afs::AacWriter::create(path, *inStreamDesc, erase, &f->aac);
        if (s != noErr) return s;
        f->fileFormat = *inStreamDesc;
        f->fileFormat.mFramesPerPacket = 1024;
        // Compressed packets have no fixed size, so the byte and bit fields are cleared whatever
        // the caller gave.
        f->fileFormat.mBytesPerFrame = f->fileFormat.mBytesPerPacket = 0;
        f->fileFormat.mBitsPerChannel = 0;
        // Floats at the file's own rate and channels, which is what the AAC writer accepts without
        // resampling.
        f->clientFormat = floatFormat(inStreamDesc->mSampleRate, inStreamDesc->mChannelsPerFrame);
    } else {
        return kVelmoraFileErr_UnsupportedFileType;
    }
    *outExtAudioFile = f.release();
    return noErr;
}

// The handle is freed even when finish() fails; the status is the only notice that the file may be
// incomplete.
OSStatus ExtAudioFileDispose(ExtAudioFileRef inExtAudioFile) {
    if (!inExtAudioFile) return kVelmoraFileErr_NotOpen;
    OSStatus s = inExtAudioFile->finish();
    delete inExtAudioFile;
    return s;
}

OSStatus ExtAudioFileRead(ExtAudioFileRef inExtAudioFile, UInt32* ioNumberFrames, AudioBufferList* ioData) {
    if (!ioNumberFrames) return kVelmoraFileErr_Param;
    if (!inExtAudioFile) {
        *ioNumberFrames = 0;
        return kVelmoraFileErr_NotOpen;
    }
    if (inExtAudioFile->writing) {
        *ioNumberFrames = 0;
        return kVelmoraFileErr_NotReadable;
    }
    return inExtAudioFile->read(ioNumberFrames, ioData);
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef inExtAudioFile, UInt32 inNumberFrames, const AudioBufferList* ioData) {
    if (!inExtAudioFile) return kVelmoraFileErr_NotOpen;
    if (!inExtAudioFile->writing) return kVelmoraFileErr_NotWritable;
    int pending = gFailWritesCount.load();
    // A failed exchange reloads `pending`, so concurrent writers each claim a different failure
    // and the count does not drop below zero.
    while (pending > 0 && !gFailWritesCount.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        const OSStatus status = gFailWritesStatus.load();
        // This status says the input was taken, so the frames are really written before it is
        // returned. For any other status nothing is written, and the caller may send the same
        // frames again.
        if (status == kExtAudioFileError_CodecUnavailableInputConsumed) {
            OSStatus s = inExtAudioFile->write(inNumberFrames, ioData);
            if (s != noErr) return s;
        }
        return status;
    }
    return inExtAudioFile->write(inNumberFrames, ioData);
}

// Zero frames with a null list is the priming call; anything else is the real-time path, which
// uses atomics and one copy into the ring, with no lock, allocation or file access.
OSStatus ExtAudioFileWriteAsync(ExtAudioFileRef inExtAudioFile, UInt32 inNumberFrames, const AudioBufferList* ioData) {
    if (!inExtAudioFile) return kVelmoraFileErr_NotOpen;
    if (inNumberFrames == 0 && !ioData) return inExtAudioFile->primeAsync();
    AsyncWriter* a = inExtAudioFile->async.get();
    if (!a) return kVelmoraFileErr_AsyncNotPrimed;
    const OSStatus latched = a->latched.load(std::memory_order_relaxed);
    if (latched != noErr) return latched;
    if (inNumberFrames == 0) return noErr;
    const std::size_t bytes = std::size_t(inNumberFrames) * a->bytesPerFrame;
    if (!ioData || ioData->mNumberBuffers != 1 || !ioData->mBuffers[0].mData ||
        ioData->mBuffers[0].mDataByteSize < bytes)
        return kVelmoraFileErr_BufferTooSmall;
    // The ring takes the whole buffer or none of it, so an overflow drops complete frames and
    // later ones stay aligned.
    if (!a->ring.push(ioData->mBuffers[0].mData, bytes)) {
        a->droppedFrames.fetch_add(inNumberFrames, std::memory_order_relaxed);
        return kVelmoraFileErr_AsyncOverflow;
    }
    return noErr;
}

// Either output pointer may be null. Sizes and writability depend on the property alone, so a
// client format reported as writable can still be refused once frames were written.
OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
                                     UInt32* outSize, Boolean* outWritable) {
    if (!inExtAudioFile) return kVelmoraFileErr_NotOpen;
    UInt32 size = 0;
    Boolean writable = 0;
    switch (inPropertyID) {
    case kExtAudioFileProperty_FileDataFormat: size = sizeof(AudioStreamBasicDescription); break;
    case kExtAudioFileProperty_ClientDataFormat:
        size = sizeof(AudioStreamBasicDescription);
        writable = 1;
        break;
    case kExtAudioFileProperty_FileLengthFrames: size = sizeof(SInt64); break;
    case kExtAudioFileProperty_AudioConverter: size = sizeof(AudioConverterRef); break;
    case kExtAudioFileProperty_ConverterConfig:
        size = sizeof(void*);
        writable = 1;
        break;
    default: return kVelmoraFileErr_UnknownProperty;
    }
    if (outSize) *outSize = size;
    if (outWritable) *outWritable = writable;
    return noErr;
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
                                 UInt32* ioPropertyDataSize, void* outPropertyData) {
    if (!inExtAudioFile) return kVelmoraFileErr_NotOpen;
    OpaqueExtAudioFile& f = *inExtAudioFile;
    switch (inPropertyID) {
    case kExtAudioFileProperty_FileDataFormat: return readValue(ioPropertyDataSize, outPropertyData, f.fileFormat);
    case kExtAudioFileProperty_ClientDataFormat:
        return readValue(ioPropertyDataSize, outPropertyData, f.clientFormat);
    case kExtAudioFileProperty_FileLengthFrames: {
        // A reader answers the source's length, a writer the frames it has taken so far; one of
        // the three objects exists on any open handle.
        SInt64 frames = f.source ? f.source->lengthFrames() : f.wav ? f.wav->frames() : f.aac->frames();
        return readValue(ioPropertyDataSize, outPropertyData, frames);
    }
    case kExtAudioFileProperty_AudioConverter:
        // Hands out a pointer into the file object, valid until ExtAudioFileDispose.
        return readValue(ioPropertyDataSize, outPropertyData, AudioConverterRef(&f.converter));
    case kExtAudioFileProperty_ConverterConfig:
        return readValue(ioPropertyDataSize, outPropertyData, static_cast<void*>(nullptr));
    default: return kVelmoraFileErr_UnknownProperty;
    }
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
                                 UInt32 inPropertyDataSize, const void* inPropertyData) {
    if (!inExtAudioFile) return kVelmoraFileErr_NotOpen;
    OpaqueExtAudioFile& f = *inExtAudioFile;
    switch (inPropertyID) {
    case kExtAudioFileProperty_ClientDataFormat: {
        if (!inPropertyData) return kVelmoraFileErr_Param;
        if (inPropertyDataSize < sizeof(AudioStreamBasicDescription)) return kVelmoraFileErr_BadPropertySize;
        AudioStreamBasicDescription d;
        std::memcpy(&d, inPropertyData, sizeof d);
        // Writing accepts up to 8 client channels, reading up to 2.
        if (!afs::isUsablePCM(d, f.writing ? 8 : 2)) return kVelmoraFileErr_UnsupportedFormat;
        // Setting the current format again succeeds at any time, even after writing has started.
        if (sameFormat(d, f.clientFormat)) return noErr;
        // The check covers a primed file without frames too, because its thread and ring were
        // built for the current frame size.
        if (f.writing && (f.wroteFrames || f.async)) return kVelmoraFileErr_PropertyNotWritable;
        f.clientFormat = d;
        // Makes the next read or write rebuild the resampler and buffers for the new format.
        f.ready = false;
        return noErr;
    }
    case kExtAudioFileProperty_ConverterConfig:
        // The encoder is opened at the first write with the converter's settings of that moment.
        if (inPropertyDataSize != sizeof(void*)) return kVelmoraFileErr_BadPropertySize;
        return noErr;
    case kExtAudioFileProperty_FileDataFormat:
    case kExtAudioFileProperty_FileLengthFrames:
    case kExtAudioFileProperty_AudioConverter: return kVelmoraFileErr_PropertyNotWritable;
    default: return kVelmoraFileErr_UnknownProperty;
    }
}

void ExtAudioFileTestHooks::failWrites(int count, OSStatus status) {
    // Stored before the count, so a writer that sees a positive count also sees the status that
    // belongs to it.
    gFailWritesStatus.store(status);
    gFailWritesCount.store(count < 0 ? 0 : count);
}

// ---- The converter ----

OSStatus AudioConverterGetPropertyInfo(AudioConverterRef inAudioConverter, AudioConverterPropertyID inPropertyID,
                                       UInt32* outSize, Boolean* outWritable) {
    if (!inAudioConverter) return kVelmoraFileErr_NotOpen;
    // The bit rate exists just for AAC files being written; on other handles it is reported as an
    // unknown property.
    const bool encoder = inAudioConverter->file->aac != nullptr;
    if (inPropertyID == kAudioConverterPropertyCanResumeFromInterruption) {
        if (outSize) *outSize = sizeof(UInt32);
        if (outWritable) *outWritable = 0;
        return noErr;
    }
    if (inPropertyID == kAudioConverterEncodeBitRate && encoder) {
        if (outSize) *outSize = sizeof(UInt32);
        // Turns read-only once the encoder has been opened, which happens at the first write.
        if (outWritable) *outWritable = !inAudioConverter->file->aac->started();
        return noErr;
    }
    return kVelmoraFileErr_UnknownProperty;
}

OSStatus AudioConverterGetProperty(AudioConverterRef inAudioConverter, AudioConverterPropertyID inPropertyID,
                                   UInt32* ioPropertyDataSize, void* outPropertyData) {
    if (!inAudioConverter) return kVelmoraFileErr_NotOpen;
    if (inPropertyID == kAudioConverterPropertyCanResumeFromInterruption)
        return readValue(ioPropertyDataSize, outPropertyData, UInt32(1));
    if (inPropertyID == kAudioConverterEncodeBitRate && inAudioConverter->file->aac)
        return readValue(ioPropertyDataSize, outPropertyData, inAudioConverter->file->aac->bitRate());
    return kVelmoraFileErr_UnknownProperty;
}

OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter, AudioConverterPropertyID inPropertyID,
                                   UInt32 inPropertyDataSize, const void* inPropertyData) {
    if (!inAudioConverter) return kVelmoraFileErr_NotOpen;
    if (inPropertyID == kAudioConverterEncodeBitRate && inAudioConverter->file->aac) {
        // Unlike the getters, which accept a larger buffer, this wants the exact size.
        if (inPropertyDataSize != sizeof(UInt32)) return kVelmoraFileErr_BadPropertySize;
        if (!inPropertyData) return kVelmoraFileErr_Param;
        UInt32 rate;
        std::memcpy(&rate, inPropertyData, sizeof rate);
        // The writer makes the final checks: 8,000 to 512,000 bits per second, and not after
        // encoding has started.
        return inAudioConverter->file->aac->setBitRate(rate);
    }
    if (inPropertyID == kAudioConverterPropertyCanResumeFromInterruption)
        return kVelmoraFileErr_PropertyNotWritable;
    return kVelmoraFileErr_UnknownProperty;
}
