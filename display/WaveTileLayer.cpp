/*
 * Reduces a stretch of audio to a highest and a lowest sample value per column and draws these as
 * bars one point wide. gatherPeaks fills peaks_ and pokes_ from the wave, and drawInContext reads
 * them, so gathering has to come first. The wave is shared under a lock, and marking the tile out
 * of date both cancels gathering and suppresses drawing. A finished drawing is reported to the
 * delegate on the main run loop.
 */
#include "display/WaveTileLayer.h"

#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

/** Samples per frame and how many of them count, by window layout. */
struct Reader {
    const float* data;
    std::uint32_t frames;
    int stride;  // floats from one frame to the next
    int taken;   // samples taken per frame (2 for interleaved stereo)
};

// Both stereo layouts step two floats per frame; the single-channel one takes just the sample that
// data points at.
Reader readerFor(const WaveWindow& w) {
    switch (w.layout) {
    case WaveWindowLayoutStereo: return {w.data, w.frames, 2, 2};
    case WaveWindowLayoutStereoChannel: return {w.data, w.frames, 2, 1};
    default: return {w.data, w.frames, 1, 1};
    }
}

} // namespace

std::shared_ptr<const WaveAccess> WaveTileLayer::wave() const {
    // The returned copy keeps the wave alive for the caller even if setWave replaces it meanwhile.
    std::lock_guard<std::mutex> g(waveLock_);
    return wave_;
}

void WaveTileLayer::setWave(std::shared_ptr<const WaveAccess> w) {
    // Declared outside the locked block, so a last reference to the old wave is dropped after the
    // lock is released.
    std::shared_ptr<const WaveAccess> old;
    {
        std::lock_guard<std::mutex> g(waveLock_);
        old = std::move(wave_);
        wave_ = std::move(w);
    }
}

void WaveTileLayer::markOutOfDate() {
    setName(kTileOutOfDate);
    setBackgroundWorkCancelled(true);
}

void WaveTileLayer::setBackgroundGradient(ui::GradientPtr g) {
    backgroundGradient_ = std::move(g);
    if (backgroundGradient_) {
        setOpaque(true);
    } else {
        setOpaque(false);
        setBackgroundColor(ui::Color::clear());
    }
}

void WaveTileLayer::gatherPeaks() {
    const double T = std::max(1.0, gatherHeight());
    // The starting values give silence a thin line: with T = 100 they are ±0.01, a bar 1 point
    // high in a 100-point tile.
    peaks_.fill(float(1.0 / T));
    pokes_.fill(float(-1.0 / T));

    const std::int64_t start = this->start(), stop = this->stop();
    if (stop < 1 || stop <= start) return;
    std::int64_t count = stop - start, first = start, skip = 0;
    // Columns before the audio are skipped: -100 to 400 reads 400 frames from 0 with skip = 100.
    // The scale f still uses all 500.
    if (start < 0) {
        first = 0;
        count = stop;
        skip = -start;
    }
    constexpr std::int64_t kMaxFrame = std::numeric_limits<std::uint32_t>::max();
    if (first >= kMaxFrame) return;
    count = std::min(count, kMaxFrame - first);

    std::shared_ptr<const WaveAccess> source = wave();
    if (!source) return;
    std::uint32_t delivered = std::uint32_t(count);
    WaveWindowArray windows = source->retrieveWindowsAt(std::uint32_t(first), &delivered);
    if (!windows || windows.empty() || !windows[0].data) return;
    count = delivered;

    const double f = double(kColumns) / double(stop - start);  // columns per frame
    const std::size_t nWindows = windows.size();

    // The step h doubles until it spans at least 0.2 columns: f = 0.01 gives h = 32, about three
    // frames read per column.
    if (f <= 1) {
        // Decimation: at most about five frames per column whatever the zoom.
        std::int64_t h = 1;
        while (f * double(h) < 0.2) h *= 2;
        double x = double(skip) * f;
        std::size_t wi = 0;
        Reader r = readerFor(windows[0]);
        std::uint64_t pos = 0;
        std::int64_t stepped = 0;
        for (;;) {
            const std::int64_t t = std::int64_t(std::floor(x));
            if (t >= kColumns || backgroundWorkCancelled()) break;
            if (t >= 0 && pos < r.frames) {
                const float* s = r.data + pos * std::uint64_t(r.stride);
                for (int c = 0; c < r.taken; ++c) {
                    peaks_[std::size_t(t)] = std::max(peaks_[std::size_t(t)], s[c]);
                    pokes_[std::size_t(t)] = std::min(pokes_[std::size_t(t)], s[c]);
                }
            }
            pos += std::uint64_t(h);
            if (pos >= r.frames) {
                // The step's remainder is not carried into the next window.
                if (++wi >= nWindows || !windows[wi].data) {
                    // Zeroing both values wipes the starting line, so nothing is drawn past the
                    // end of the data.
                    for (std::int64_t i = std::max<std::int64_t>(t + 1, 0); i < kColumns; ++i)
                        peaks_[std::size_t(i)] = pokes_[std::size_t(i)] = 0;
                    break;
                }
                r = readerFor(windows[wi]);
                pos = 0;
            }
            x += f * double(h);
            stepped += h;
            // Stops when no whole step is left: with count = 100 and h = 32, frames 0, 32 and 64
            // are read.
            if (stepped >= count - h + 1) break;
        }
        return;
    }

    // Interpolation: one value per column, two frames read per column.
    const double step = 1.0 / f;
    // Rounds up to the first column inside the audio: skip = 3 and f = 2.5 give column 8, where p
    // is 0.2.
    const int i0 = int(std::clamp(std::ceil(double(skip) * f), 0.0, double(kColumns)));
    std::size_t wi = 0;
    Reader r = readerFor(windows[0]);
    double p = double(i0) / f - double(skip);
    for (int i = i0; i < kColumns; ++i, p += step) {
        // Both frames of a pair must lie in one window. With 100 frames, p = 99.4 moves on to the
        // next window as -0.6.
        while (p + 1 >= double(r.frames)) {
            if (++wi >= nWindows || !windows[wi].data) {
                for (int j = i; j < kColumns; ++j) peaks_[std::size_t(j)] = pokes_[std::size_t(j)] = 0;
                return;
            }
            p -= double(r.frames);
            r = readerFor(windows[wi]);
        }
        const double k = p < 0 ? 0.0 : std::trunc(p);
        // Just after a window boundary p may lie in [-1, 0): hold the first frame there.
        const double d = std::max(0.0, p - k);
        const float* s0 = r.data + std::uint64_t(k) * std::uint64_t(r.stride);
        const float* s1 = s0 + r.stride;
        // Linear blend: p = 2.25 takes 0.75 of frame 2 and 0.25 of frame 3.
        const float A = float((1 - d) * s0[0] + d * s1[0]);
        float hi = A, lo = A;
        if (r.taken == 2) {
            const float B = float((1 - d) * s0[1] + d * s1[1]);
            hi = std::max(A, B);
            lo = std::min(A, B);
        }
        peaks_[std::size_t(i)] = std::max(peaks_[std::size_t(i)], hi);
        pokes_[std::size_t(i)] = std::min(pokes_[std::size_t(i)], lo);
    }
}

void WaveTileLayer::drawInContext(ui::GraphicsContext& ctx) {
    if (isOutOfDate()) return;
    const double tileHeight = bounds().height();
    if (backgroundGradient_)
        ctx.drawLinearGradient(*backgroundGradient_, {0, 0}, {0, tileHeight}, {true, true});
    ctx.setFillColor(drawColour_);
    const double H = ctx.clipBoundingBox().height();
    const double e = H / 2;
    for (int i = 0; i < kColumns; ++i) {
        // Value 1 is the top, 0 the middle and -1 the bottom: with H = 100, a peak of 0.5 and a
        // poke of -0.25 give a bar from 25 to 62.5.
        double top = e - e * double(peaks_[std::size_t(i)]);
        double height = e * double(peaks_[std::size_t(i)] - pokes_[std::size_t(i)]);
        // A peak above 1 starts above the tile; the part outside is cut off the height so the
        // lower end stays in place.
        if (top < 0) {
            height += top;
            top = 0;
        }
        if (top + height > tileHeight) height = tileHeight - top;
        if (height > 0) ctx.fillRect({double(i), top, 1, height});
    }
    // The weak pointer lets the tile go before the posted call runs; the delegate is then not
    // told.
    std::weak_ptr<WaveTileLayer> self = std::static_pointer_cast<WaveTileLayer>(shared_from_this());
    fnd::RunLoop::main().post([self] {
        if (auto tile = self.lock())
            if (auto* d = tile->delegate2()) d->waveTilefinishedRendering(tile.get());
    });
}
