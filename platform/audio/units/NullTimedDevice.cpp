// The timed null device: a thread that runs a cycle every 512 frames of real time against
// absolute deadlines, so the render clock keeps running without sound hardware. Optional input
// from a file (looping) and optional capture of the output to a float WAV. The render side only
// copies into a preallocated ring; a writer thread drains it to the file every 50 ms and keeps
// the header current, so the file is valid at any moment.

#include "platform/audio/units/AudioDevices.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RtGuard.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace aud {

namespace {

// Four seconds of audio, 176,400 frames. A 50 ms drain interval produces about 2,205, so the
// writer can fall far behind before frames are dropped.
constexpr std::size_t kRingFrames = 4 * 44100;

/** Reads a whole audio file as interleaved stereo at the device rate; empty on failure. */
std::vector<float> loadInputFile(const char* path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f) {
        fnd::Log("Audio input file %@ cannot be read: %@", path, sf_strerror(nullptr));
        return {};
    }
    const int ch = info.channels;
    std::vector<float> raw(std::size_t(info.frames) * std::size_t(ch));
    const sf_count_t got = sf_readf_float(f, raw.data(), info.frames);
    sf_close(f);
    // Sized by the frames actually read, which can be fewer than the header announced.
    std::vector<float> stereo(std::size_t(got) * 2);
    for (sf_count_t i = 0; i < got; ++i) {
        // Mono is copied to both sides, and channels after the second are ignored.
        const float l = raw[std::size_t(i) * ch];
        const float r = ch > 1 ? raw[std::size_t(i) * ch + 1] : l;
        stereo[std::size_t(i) * 2] = l;
        stereo[std::size_t(i) * 2 + 1] = r;
    }
    if (info.samplerate != int(kDeviceRate) && got > 0) {
        // The output gets 16 frames more than the exact length, and is cut to what the converter
        // produced. For one second at 48,000 Hz the ratio is 0.91875, so there is room for 44,116
        // frames.
        const double ratio = kDeviceRate / info.samplerate;
        std::vector<float> out(std::size_t(double(got) * ratio + 16) * 2);
        size_t done = 0;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t err = soxr_oneshot(info.samplerate, kDeviceRate, 2, stereo.data(), size_t(got), nullptr,
                                        out.data(), out.size() / 2, &done, &io, &q, nullptr);
        if (err) {
            fnd::Log("Audio input file %@ cannot be converted: %@", path, err);
            return {};
        }
        out.resize(done * 2);
        return out;
    }
    return stereo;
}

/** The capture file, opened once per process: a device reopened (an input change) appends to
    it rather than starting it anew. Written from writer threads only. */
class CaptureFile {
public:
    // The first call decides the path, and later paths are ignored. The object is never deleted,
    // and a failed open is remembered, so later calls return null without trying again.
    static CaptureFile* shared(const char* path) {
        static std::mutex m;
        static CaptureFile* file = nullptr;
        std::lock_guard<std::mutex> g(m);
        if (!file) file = new CaptureFile(path);
        return file->sf_ ? file : nullptr;
    }
    void write(const float* frames, std::size_t n) {
        // Devices that overlap during a reopen share this file, so the lock keeps their blocks
        // whole.
        std::lock_guard<std::mutex> g(mutex_);
        if (sf_writef_float(sf_, frames, sf_count_t(n)) != sf_count_t(n))
            fnd::Log("Audio output file write failed: %@", sf_strerror(sf_));
        sf_command(sf_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }

private:
    explicit CaptureFile(const char* path) {
        SF_INFO info{};
        info.samplerate = int(kDeviceRate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        sf_ = sf_open(path, SFM_WRITE, &info);
        if (!sf_) fnd::Log("Audio output file %@ cannot be written: %@", path, sf_strerror(nullptr));
    }
    std::mutex mutex_;
    SNDFILE* sf_ = nullptr;
};

// Two threads work here. The cycle thread fills the ring through push, and the writer thread
// empties it through drain. The writer exists only when a capture file is open, and it lives from
// construction to destruction, across any number of starts and stops.
class TimedNullDevice final : public AudioDevice {
public:
    TimedNullDevice(bool wantInput, DeviceCycle cycle, void* context) : cycle_(cycle), context_(context) {
        const char* in = std::getenv("VELMORA_AUDIO_INPUT");
        // The file is decoded and resampled here, before any cycle runs, so the cycle thread only
        // copies samples.
        if (wantInput && in && *in) input_ = loadInputFile(in);
        // Input counts as present whenever it was asked for. Without a readable file the cycle
        // receives two channels of silence.
        hasInput_ = wantInput;
        const char* out = std::getenv("VELMORA_AUDIO_OUTPUT");
        if (out && *out) openCapture(out);
    }

    ~TimedNullDevice() override {
        // The order matters: first the producer ends, then the writer, and the last drain collects
        // what neither had written.
        stop();
        {
            std::lock_guard<std::mutex> lock(writerMutex_);
            writerQuit_ = true;
        }
        writerWake_.notify_all();
        if (writer_.joinable()) writer_.join();
        drain();
    }

    const char* kind() const override { return "null"; }
    UInt32 inputChannels() const override { return hasInput_ ? 2 : 0; }
    bool running() const override { return running_.load(); }

    bool start() override {
        if (running_.load()) return true;
        // Set before the thread exists, because run() tests it on entry and would otherwise return
        // at once.
        running_.store(true);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() override {
        // Testing the thread rather than running_ lets stop be called repeatedly, or before any
        // start. After the join no further cycle call can happen. It must not be called from
        // inside a cycle, where the thread would join itself.
        if (!thread_.joinable()) return;
        running_.store(false);
        thread_.join();
        drain();
    }

private:
    void openCapture(const char* path) {
        file_ = CaptureFile::shared(path);
        if (!file_) return;
        // Both buffers are allocated before the writer starts. chunk_ is as large as the ring so
        // that one drain can take a completely full ring.
        ring_.assign(kRingFrames * 2, 0.0f);
        chunk_.assign(kRingFrames * 2, 0.0f);
        writer_ = std::thread([this] { writerLoop(); });
    }

    void run() {
        std::vector<float> in(kDeviceFramesPerCycle * 2, 0.0f), out(kDeviceFramesPerCycle * 2, 0.0f);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        // 512 frames at 44,100 Hz give 11,609,977 ns, with the fraction cut off.
        const long periodNs = long(1e9 * kDeviceFramesPerCycle / kDeviceRate);
        while (running_.load()) {
            {
                fnd::RtGuard rt;
                const float* inPtr = nullptr;
                if (hasInput_) {
                    fillInput(in.data(), kDeviceFramesPerCycle);
                    inPtr = in.data();
                }
                cycle_(context_, inPtr, hasInput_ ? 2 : 0, out.data(), kDeviceFramesPerCycle);
                if (file_) push(out.data(), kDeviceFramesPerCycle);
            }
            // The deadline moves on from the previous deadline, not from the current time, so the
            // time a cycle takes does not add up as drift. After a short delay the sleep returns
            // at once until the missed cycles are made up.
            next.tv_nsec += periodNs;
            // The nanoseconds must stay below one second or the sleep rejects the time. For
            // example, 995,000,000 plus 11,609,977 becomes one more second and 6,609,977 ns.
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // After a stall of more than a second, resume from now rather than racing to catch up.
            if (now.tv_sec > next.tv_sec + 1) next = now;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    void fillInput(float* dst, UInt32 frames) {
        const std::size_t total = input_.size() / 2;
        if (total == 0) {
            std::fill(dst, dst + std::size_t(frames) * 2, 0.0f);
            return;
        }
        // The position is kept between cycles, so the file continues where the last one ended and
        // may wrap in the middle of a block.
        for (UInt32 i = 0; i < frames; ++i) {
            dst[2 * i] = input_[2 * inputPos_];
            dst[2 * i + 1] = input_[2 * inputPos_ + 1];
            if (++inputPos_ == total) inputPos_ = 0;
        }
    }

    // Single producer (the render thread), single consumer (drain, under writerMutex_).
    void push(const float* frames, UInt32 n) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        // head_ and tail_ count frames without wrapping, and their difference is the fill level. A
        // block that does not fit is dropped whole, since overwriting would touch frames drain may
        // be reading. With 176,000 frames waiting, 512 more would make 176,512, which is over the
        // limit.
        if (head - tail + n > kRingFrames) {
            fnd::RtLog::post("Audio output capture overflowed; %d frames dropped", n);
            return;
        }
        for (UInt32 i = 0; i < n; ++i) {
            const std::size_t at = (head + i) % kRingFrames;
            ring_[2 * at] = frames[2 * i];
            ring_[2 * at + 1] = frames[2 * i + 1];
        }
        // Published after the samples are in place. The release pairs with the acquire in drain,
        // which therefore never sees a frame count ahead of its data.
        head_.store(head + n, std::memory_order_release);
    }

    void drain() {
        // The writer thread, stop and the destructor all drain, and this lock makes them one
        // consumer at a time. It also protects chunk_ during the file write.
        std::lock_guard<std::mutex> lock(drainMutex_);
        if (!file_) return;
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t n = head - tail;
        if (n == 0) return;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = (tail + i) % kRingFrames;
            chunk_[2 * i] = ring_[2 * at];
            chunk_[2 * i + 1] = ring_[2 * at + 1];
        }
        // The space is given back before the file write, so a slow disk does not hold up the ring.
        tail_.store(head, std::memory_order_release);
        file_->write(chunk_.data(), n);
    }

    void writerLoop() {
        std::unique_lock<std::mutex> lock(writerMutex_);
        while (!writerQuit_) {
            writerWake_.wait_for(lock, std::chrono::milliseconds(50));
            // The lock is released while draining so that the destructor can set writerQuit_
            // without waiting for the disk. An early wake only drains sooner.
            lock.unlock();
            drain();
            lock.lock();
        }
    }

    DeviceCycle cycle_;
    void* context_;
    bool hasInput_ = false;
    std::vector<float> input_;
    std::size_t inputPos_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;

    CaptureFile* file_ = nullptr;
    std::vector<float> ring_, chunk_;
    std::atomic<std::size_t> head_{0}, tail_{0};
    std::mutex drainMutex_;
    std::mutex writerMutex_;
    std::condition_variable writerWake_;
    bool writerQuit_ = false;
    std::thread writer_;
};

} // namespace

// The device is returned stopped, and cycles begin with start. The context must outlive the
// running device.
std::unique_ptr<AudioDevice> openTimedNullDevice(bool wantInput, DeviceCycle cycle, void* context) {
    return std::make_unique<TimedNullDevice>(wantInput, cycle, context);
}

} // namespace aud
