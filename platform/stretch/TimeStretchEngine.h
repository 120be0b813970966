#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace stretch {

/** High-quality time stretching and pitch shifting of a whole selection in one offline call,
    over the Rubber Band library.

    The time-stretch and pitch-shift filters hand it their flattened selection (interleaved float
    frames at 44,100 Hz, mono or stereo) and the output buffer they created; it fills exactly the
    output's frames. One stretcher carries all channels, so a stereo image stays coherent.

    Threads: stretch() runs on the caller's thread (a filter's worker) and blocks until done; the
    progress and cancel callbacks are called on that thread, once per block (blockFramesFor). The
    library may use helper threads of its own inside the call. An engine object holds only its
    settings: distinct calls may run at once on different threads, but change the settings only
    while no call is running. Never call it on the render thread: it allocates. */
class TimeStretchEngine {
public:
    /** Faster is the library's R2 engine; Finer its R3 engine, about three times slower. */
    enum class Engine { Faster, Finer };

    /** Receives the fraction done, rising, never above kProgressCeiling. */
    using Progress = std::function<void(double fraction)>;
    /** Answers YES when the caller wants the run stopped. */
    using Cancelled = std::function<bool()>;

    static constexpr unsigned kSampleRate = 44100;
    /** The smallest and largest block; longer inputs go in larger blocks. */
    static constexpr std::size_t kBlockFrames = 4096;
    static constexpr std::size_t kMaxBlockFrames = 65536;
    /** Blocks per pass an input needs before the blocks grow past kBlockFrames. */
    static constexpr std::size_t kBlocksPerPass = 32;
    static constexpr double kProgressCeiling = 0.95;
    static constexpr unsigned kMaxChannels = 16;
    /** Time ratios and pitch scales outside this range are refused. */
    static constexpr double kMinFactor = 1.0 / 64.0;
    static constexpr double kMaxFactor = 64.0;

    TimeStretchEngine() = default;
    explicit TimeStretchEngine(Engine engine) : engine_(engine) {}

    /** NO when the environment sets VELMORA_RUBBERBAND=OFF: the library then stays unused and
        the filters offer no high-quality path. */
    static bool isAvailable();

    /** The engine a setting's text names: "finer" selects Finer, anything else Faster. */
    static Engine engineNamed(std::string_view setting);

    Engine engine() const { return engine_; }
    void setEngine(Engine engine) { engine_ = engine; }

    /** Stretches the N interleaved frames of C channels at `in` by the time ratio T (2 = twice
        as long) and shifts their pitch by the scale p (2 = an octave up), writing exactly M
        frames to `out`: the library's output is cut at M or padded with silence to M.

        The whole input is studied first, then processed in blocks of blockFramesFor(N); `cancelled` is
        polled before every block of both passes. Answers NO, having logged why, when the input
        is refused (no channels, null buffers, factors not finite or outside kMinFactor ...
        kMaxFactor), when the library is switched off or fails, or when cancelled; `out` is then
        unspecified. An empty input gives M frames of silence. */
    bool stretch(const float *in, std::size_t N, unsigned C, double T, double p, float *out, std::size_t M,
                 const Progress &progress = {}, const Cancelled &cancelled = {}) const;

    /** The block for an input of N frames: kBlockFrames, doubled while the input has more than
        kBlocksPerPass such blocks, at most kMaxBlockFrames. */
    static std::size_t blockFramesFor(std::size_t N);

private:
    Engine engine_ = Engine::Faster;
};

} // namespace stretch
