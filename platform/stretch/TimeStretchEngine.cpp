/*
 * Stretches and pitch-shifts interleaved float audio offline with Rubber Band, filling an output
 * of exactly M frames. After checking its arguments, the entry point sets up a stretcher and hands
 * it to a run object, which feeds the whole input through twice: once to study it, once to process
 * it. Output is collected after each processed block and again after the last one, then cut or
 * padded with silence to fit. Progress and cancel callbacks are called between blocks on the
 * calling thread. On a false result the output may be partly written.
 */
#include "platform/stretch/TimeStretchEngine.h"

#include "platform/foundation/Log.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <strings.h>
#include <thread>
#include <vector>

namespace stretch {

namespace {

using RubberBand::RubberBandStretcher;

// The study pass is a small part of the work; it gets this share of the progress range.
constexpr double kStudyShare = 0.1;

// A threaded stretcher can briefly have no output ready; give up when none comes for this long.
constexpr auto kOutputStallLimit = std::chrono::seconds(30);

// Passes the library's messages to the application log; the three overloads differ only in how
// many numbers come with the text.
class LibraryLogger : public RubberBandStretcher::Logger {
public:
    void log(const char *message) override { fnd::Log("Rubber Band: %s", message); }
    void log(const char *message, double a) override { fnd::Log("Rubber Band: %s %g", message, a); }
    void log(const char *message, double a, double b) override {
        fnd::Log("Rubber Band: %s %g %g", message, a, b);
    }
};

// The finite test turns away NaN and infinities before the range is checked.
bool validFactor(double f) {
    return std::isfinite(f) && f >= TimeStretchEngine::kMinFactor && f <= TimeStretchEngine::kMaxFactor;
}

/** De-interleaves blocks of the input and interleaves the library's output into the result. */
class Channels {
public:
    // Holds one run of samples per channel, as the library expects. pointers_ refers into
    // storage_, so storage_ must not be resized after construction.
    Channels(unsigned channels, std::size_t frames)
        : channels_(channels), frames_(frames), storage_(std::size_t(channels) * frames),
          pointers_(channels) {
        for (unsigned c = 0; c < channels; ++c)
            pointers_[c] = storage_.data() + std::size_t(c) * frames;
    }

    float *const *pointers() { return pointers_.data(); }
    std::size_t capacity() const { return frames_; }

    // Frame i of channel c sits at i * channels_ + c: in stereo, frame 3 of channel 1 is
    // interleaved[7]. frames must not exceed capacity().
    void load(const float *interleaved, std::size_t frames) {
        for (unsigned c = 0; c < channels_; ++c) {
            float *dst = pointers_[c];
            const float *src = interleaved + c;
            for (std::size_t i = 0; i < frames; ++i)
                dst[i] = src[i * channels_];
        }
    }

    // The reverse of load, with the same limit on frames.
    void store(float *interleaved, std::size_t frames) const {
        for (unsigned c = 0; c < channels_; ++c) {
            const float *src = pointers_[c];
            float *dst = interleaved + c;
            for (std::size_t i = 0; i < frames; ++i)
                dst[i * channels_] = src[i];
        }
    }

private:
    unsigned channels_;
    std::size_t frames_;
    std::vector<float> storage_;
    std::vector<float *> pointers_;
};

// State for a single stretch. written_ and reported_ are not reset, so each stretch needs a new
// object. The callbacks are held by reference and the sample buffers by pointer; all of them must
// outlive it.
class Run {
public:
    Run(const float *in, std::size_t n, unsigned c, float *out, std::size_t m, std::size_t block,
        const TimeStretchEngine::Progress &progress, const TimeStretchEngine::Cancelled &cancelled)
        : in_(in), n_(n), c_(c), out_(out), m_(m), block_(block), progress_(progress), cancelled_(cancelled),
          input_(c, block), output_(c, block) {}

    // In offline mode the library needs the complete study pass before the first process call. n_
    // must be above 0, or no block would carry the final flag; the caller handles empty input
    // itself.
    bool execute(RubberBandStretcher &s) {
        for (std::size_t pos = 0; pos < n_; pos += block_) {
            if (isCancelled()) return false;
            const std::size_t frames = std::min(block_, n_ - pos);
            input_.load(in_ + pos * c_, frames);
            // The last argument marks the final block: with 10 frames and blocks of 4, the calls
            // carry 4, 4 and 2 frames, and only the third sets it.
            s.study(input_.pointers(), frames, pos + frames == n_);
            report(kStudyShare * double(pos + frames) / double(n_));
        }
        for (std::size_t pos = 0; pos < n_; pos += block_) {
            if (isCancelled()) return false;
            const std::size_t frames = std::min(block_, n_ - pos);
            input_.load(in_ + pos * c_, frames);
            s.process(input_.pointers(), frames, pos + frames == n_);
            // Collecting after each block keeps finished output from piling up inside the library
            // until the end.
            collect(s);
            report(kStudyShare + (1.0 - kStudyShare) * double(pos + frames) / double(n_));
            // The output is full, so the remaining input could not change the result.
            if (written_ >= m_) break;
        }
        if (!drain(s)) return false;
        // The library may deliver fewer than M frames, or drain may have given up; the caller's
        // buffer is still filled completely.
        if (written_ < m_) std::fill(out_ + written_ * c_, out_ + m_ * c_, 0.0f);
        report(1.0);
        return true;
    }

private:
    bool isCancelled() const { return cancelled_ && cancelled_(); }

    // Callers see only rising values, at most kProgressCeiling. Halfway through processing the
    // fraction is 0.1 + 0.9 * 0.5 = 0.55, which is then scaled by the ceiling.
    void report(double fraction) {
        const double value = std::min(fraction, 1.0) * TimeStretchEngine::kProgressCeiling;
        if (progress_ && value > reported_) {
            reported_ = value;
            progress_(value);
        }
    }

    /** Takes what is ready now; answers the frames the library still holds ready (-1: finished). */
    int collect(RubberBandStretcher &s) {
        int ready = s.available();
        while (ready > 0) {
            const std::size_t frames =
                s.retrieve(output_.pointers(), std::min<std::size_t>(std::size_t(ready), output_.capacity()));
            // Without this exit, a library that announces frames but hands out none would keep the
            // loop spinning.
            if (frames == 0) break;
            // Frames beyond M are retrieved but dropped: with M 1000, 900 written and 256
            // retrieved, 100 are kept. written_ thus never exceeds m_, and the store stays inside
            // the output.
            const std::size_t keep = std::min(frames, m_ - std::min(m_, written_));
            if (keep > 0) output_.store(out_ + written_ * c_, keep);
            written_ += keep;
            ready = s.available();
        }
        return ready;
    }

    /** After the last block: takes the rest until the library is finished or M frames are in. */
    bool drain(RubberBandStretcher &s) {
        // The stall limit runs from the latest output, not from the start of draining, so a slow
        // but steady finish is not cut off.
        auto lastOutput = std::chrono::steady_clock::now();
        std::size_t before = written_;
        while (written_ < m_) {
            // A negative count means the library has finished; zero only means its worker threads
            // have nothing ready yet.
            if (collect(s) < 0) break;
            if (written_ != before) {
                before = written_;
                lastOutput = std::chrono::steady_clock::now();
                continue;
            }
            // Asked only when no new frames came; while output flows, the loop goes straight back
            // to collecting.
            if (isCancelled()) return false;
            if (std::chrono::steady_clock::now() - lastOutput > kOutputStallLimit) {
                fnd::Log("Time stretch: no output for %d s; the rest is silence",
                         int(std::chrono::duration_cast<std::chrono::seconds>(kOutputStallLimit).count()));
                // A stall is not a failure: the function still answers true, and execute fills the
                // gap with silence.
                break;
            }
            // Gives the library's threads time to work instead of spinning on available().
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    const float *in_;
    std::size_t n_;
    unsigned c_;
    float *out_;
    std::size_t m_;
    std::size_t block_;
    const TimeStretchEngine::Progress &progress_;
    const TimeStretchEngine::Cancelled &cancelled_;
    Channels input_;
    Channels output_;
    std::size_t written_ = 0;
    double reported_ = 0.0;
};

} // namespace

// Only the value OFF, in any case, switches stretching off; an unset variable or any other text
// leaves it on. The environment is read again on each call.
bool TimeStretchEngine::isAvailable() {
    const char *setting = std::getenv("VELMORA_RUBBERBAND");
    return !(setting && strcasecmp(setting, "OFF") == 0);
}

std::size_t TimeStretchEngine::blockFramesFor(std::size_t N) {
    // Every process call is a hand-over to the library's worker threads, and on a busy machine
    // many small ones cost more than the work they carry (measured: 64k-frame blocks finish a long
    // stretch about 15 % sooner than 4k ones). Long inputs therefore go in large blocks, while
    // each pass keeps about kBlocksPerPass blocks for progress and cancel.
    std::size_t block = kBlockFrames;
    // Doubles until kBlocksPerPass blocks cover the input or the maximum size is reached. Inputs
    // of up to kBlockFrames * kBlocksPerPass frames keep the smallest size.
    while (block < kMaxBlockFrames && block * kBlocksPerPass < N)
        block *= 2;
    return block;
}

// The match is exact and case-sensitive; every other setting selects the faster engine.
TimeStretchEngine::Engine TimeStretchEngine::engineNamed(std::string_view setting) {
    return setting == "finer" ? Engine::Finer : Engine::Faster;
}

bool TimeStretchEngine::stretch(const float *in, std::size_t N, unsigned C, double T, double p, float *out,
                                std::size_t M, const Progress &progress, const Cancelled &cancelled) const {
    if (!isAvailable()) {
        fnd::Log("Time stretch: Rubber Band is switched off (VELMORA_RUBBERBAND=OFF)");
        return false;
    }
    // A null buffer is accepted only when its frame count is 0.
    if (C == 0 || C > kMaxChannels || (N > 0 && !in) || (M > 0 && !out)) {
        fnd::Log("Time stretch: refused %u channels, input %p, output %p", C, static_cast<const void *>(in),
                 static_cast<const void *>(out));
        return false;
    }
    if (!validFactor(T) || !validFactor(p)) {
        fnd::Log("Time stretch: refused time ratio %g and pitch scale %g", T, p);
        return false;
    }
    // A cancel that is already pending costs nothing: neither the stretcher nor its buffers are
    // created.
    if (cancelled && cancelled()) return false;
    // Nothing to stretch still counts as success, with M frames of silence and no progress call.
    if (N == 0) {
        std::fill(out, out + M * C, 0.0f);
        return true;
    }

    // Channels are processed together to preserve their relation to each other, as in a stereo
    // image.
    RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessOffline |
                                           RubberBandStretcher::OptionChannelsTogether |
                                           RubberBandStretcher::OptionPitchHighQuality;
    options |= engine_ == Engine::Finer ? RubberBandStretcher::OptionEngineFiner
                                        : RubberBandStretcher::OptionEngineFaster;
    // The library reports running out of memory by throwing; nothing may cross into our callers.
    try {
        RubberBandStretcher s(kSampleRate, C, std::make_shared<LibraryLogger>(), options, T, p);
        const std::size_t block = blockFramesFor(N);
        // The duration and the largest block size must be set before the first study call; no
        // block that Run passes is larger than block.
        s.setExpectedInputDuration(N);
        s.setMaxProcessSize(block);
        Run run(in, N, C, out, M, block, progress, cancelled);
        return run.execute(s);
    } catch (const std::exception &e) {
        // Exceptions from the progress and cancel callbacks during the run end up here too, and
        // are answered with false like the library's own.
        fnd::Log("Time stretch: failed: %s", e.what());
    } catch (...) {
        fnd::Log("Time stretch: failed");
    }
    return false;
}

} // namespace stretch
