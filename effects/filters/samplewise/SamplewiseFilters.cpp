/*
 * Implements six effects that rewrite interleaved float samples in place: an offset, a sign flip,
 * a signed/unsigned repair, a bit crusher, a power-law fuzz and a smoother for sudden jumps. Those
 * with settings read them in prepareWithOptions, and filterData then works from the stored fields,
 * so preparing has to come first. The absolute offset also needs prepassData between the two, to
 * measure the signal. The fuzz carries its low-pass history from one filterData call to the next,
 * so its chunks must arrive in order; the other five carry nothing over between chunks.
 */
#include "effects/filters/samplewise/SamplewiseFilters.h"

#include "effects/framework/FilterRegistration.h"
#include "platform/dsp/SignedPower.h"
#include "platform/dsp/vDSP.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <vector>

// DC offset -------------------------------------------------------------------------------------

std::string DCOffset::localizedName() const { return fnd::L("DC Offset"); }
std::string DCOffset::localizedSection() const { return fnd::L("Technical"); }
std::string DCOffset::localizedDescription() const {
    return fnd::L("Offset a signal relative to its current level, or relative to the centre line");
}
std::optional<std::string> DCOffset::localizedFullDescription() const {
    return fnd::L("Usually, you want the recorded sound to be centred around the zero line. You can use this filter "
                  "to fix an off-centre signal, or add an offset should you need one for some reason.");
}
std::optional<std::string> DCOffset::localizedShortDescription() const {
    return fnd::L("Offset a signal, relatively or absolutely");
}

void DCOffset::prepareWithOptions(const FilterOptionsDictionary& options) {
    // Storing the option afresh also discards the mean that prepassData subtracted during an
    // earlier run; without this the means of successive runs would pile up in the field.
    signalOffset = FilterOptionClamped(options, "offset", 0, -1, 1);
    relative = FilterOptionBool(options, "relative");
}

// Turns the wanted mean into the amount to add. With an offset of 0.2 and a measured mean of 0.05,
// signalOffset becomes 0.15, and adding that in filterData moves the mean to 0.2. It has to run
// once per prepareWithOptions and before filterData, since a second pass would subtract the mean
// again. In relative mode the offset stays as given.
void DCOffset::prepassData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary&) {
    if (relative || !data) return;
    // The mean of the whole selection, all channels together (summed in double).
    float mean = 0;
    // Widening length to vDSP_Length before multiplying keeps the sample count from being
    // computed, and possibly wrapped, in 32 bits.
    vDSP_meanv(data, 1, &mean, vDSP_Length(length) * channels);
    signalOffset -= mean;
}

void DCOffset::filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary&,
                          std::uint32_t, std::uint32_t) {
    if (!data) return;
    vDSP_vsadd(data, 1, &signalOffset, data, 1, vDSP_Length(length) * channels);
}

// Invert ----------------------------------------------------------------------------------------

std::string DCInverse::localizedName() const { return fnd::L("Invert Signal"); }
std::string DCInverse::localizedSection() const { return fnd::L("Technical"); }
std::string DCInverse::localizedDescription() const { return fnd::L("Flips a signal upside down"); }
std::optional<std::string> DCInverse::localizedFullDescription() const {
    return fnd::L("Not often useful on its own, but can be just the thing in combination with other effects, because "
                  "if you take a signal, invert it, then add it to the original, it'll cancel out. Adjust the timing "
                  "a little, and you can get interesting interference patterns.");
}

void DCInverse::filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary&,
                           std::uint32_t, std::uint32_t) {
    if (!data) return;
    // Channels need no separate handling, because each sample gets the same treatment: the
    // interleaved buffer is negated as one long run with stride 1.
    vDSP_vneg(data, 1, data, 1, vDSP_Length(length) * channels);
}

// Fix signed/unsigned ---------------------------------------------------------------------------

std::string DCInsideOut::localizedName() const { return fnd::L("Fix signed/unsigned"); }
std::string DCInsideOut::localizedSection() const { return fnd::L("Technical"); }
std::string DCInsideOut::localizedDescription() const {
    return fnd::L("Reinterpret a signed signal as unsigned, or vice-versa");
}
std::optional<std::string> DCInsideOut::localizedFullDescription() const {
    return fnd::L("If you somehow ended up with a signal that's signed imported as unsigned or vice-versa, you'll "
                  "end up with an ugly ugly noise that sounds just a little bit like the original. This will fix it.");
}

void DCInsideOut::filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary&,
                             std::uint32_t, std::uint32_t) {
    if (!data) return;
    const std::size_t n = std::size_t(length) * channels;
    // Moves each half of the range by a full unit and mirrors it: 0.25 becomes 0.75 and -0.25
    // becomes -0.75. Applying it again brings both back. Zero counts as negative here and becomes
    // -1, which a second pass turns into 0 again.
    for (std::size_t i = 0; i < n; ++i) data[i] = (data[i] > 0 ? 1.0f : -1.0f) - data[i];
}

// Bit crusher -----------------------------------------------------------------------------------

std::string BitCrusherFilter::localizedName() const { return fnd::L("Bit Crusher"); }
std::string BitCrusherFilter::localizedSection() const { return fnd::L("Grunging Up"); }
std::string BitCrusherFilter::localizedDescription() const { return fnd::L("Reduce the bit-depth of a sound"); }
std::optional<std::string> BitCrusherFilter::localizedFullDescription() const {
    return fnd::L("Velmora normally stores your sound as 32-bit floating-point audio to maintain sound quality. But "
                  "if you want a retro or intentionally low-quality sound, this will crush it down to 8 bits or "
                  "fewer.");
}

void BitCrusherFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    const std::int64_t preset = std::clamp<std::int64_t>(FilterOptionInteger(options, "preset"), 0, 3);
    // Clamping the preset first keeps bitDepth at 1, 2, 4 or 8, so the shift by bitDepth - 1 in
    // filterData stays in range.
    bitDepth = 1u << preset;
    strength = FilterOptionClamped(options, "strength", 1.0f, 0, 1);
}

void BitCrusherFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                                  const FilterOptionsDictionary&, std::uint32_t, std::uint32_t) {
    if (!data) return;
    const std::size_t n = std::size_t(length) * channels;
    // The two weights add up to 1: strength 0 gives back the input, strength 1 the crushed signal
    // alone, and 0.5 the average of both.
    const float s = strength, dry = 1 - strength;
    // One bit leaves only the sign, put out at full scale. The general formula below would give
    // -0.5 and 0.5 for this depth, hence the separate branch. Zero goes to -1.
    if (bitDepth == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            const float x = data[i];
            data[i] = x * dry + s * (x > 0 ? 1.0f : -1.0f);
        }
        return;
    }
    // h is the number of steps per unit of amplitude, so the range from -1 to 1 is cut into 2h
    // steps. m shifts the levels so that they lie evenly around zero. For 2 bits h is 2 and m is
    // 0.75, giving the levels -0.75, -0.25, 0.25 and 0.75.
    const float h = float(1u << (bitDepth - 1));
    const float m = (2 * h - 1) / (2 * h);
    for (std::size_t i = 0; i < n; ++i) {
        const float x = data[i];
        // Adding 1 first makes inputs from -1 upwards non-negative, so trunc rounds down
        // throughout instead of towards the middle. With 2 bits, 0.3 goes to trunc(2.6) / 2 - 0.75
        // = 0.25, and -0.3 to trunc(1.4) / 2 - 0.75 = -0.25.
        const float q = std::trunc(h * (x + 1)) / h - m;
        data[i] = x * dry + s * q;
    }
}

// Fuzz box --------------------------------------------------------------------------------------

std::string FuzzboxFilter::localizedName() const { return fnd::L("Fuzz Box"); }
std::string FuzzboxFilter::localizedSection() const { return fnd::L("Grunging Up"); }
std::string FuzzboxFilter::localizedDescription() const { return fnd::L("Fuzz up your sounds"); }
std::optional<std::string> FuzzboxFilter::localizedFullDescription() const {
    return fnd::L("Applies fuzzbox distortion to your sound, giving an effect similar to an amplifier turned up too "
                  "loud.");
}

// Derives all that filterData uses: the band choice, the exponent, the low-pass coefficients, a
// cleared history and the fast power function where one applies. It belongs before the first chunk
// of a run and not between chunks, because it wipes the history.
void FuzzboxFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    type = std::int32_t(std::clamp<std::int64_t>(FilterOptionInteger(options, "preset"), 0, 2));
    // Above 1 the exponent would turn negative and silence into infinity.
    strength = 1 - FilterOptionClamped(options, "strength", 1.0f, 0, 1);
    frequency = FilterOptionClamped(options, "frequency", 11025.0f, kMinFrequency, kMaxFrequency);
    // x is the pole shared by the four low-pass stages. A higher frequency gives a smaller x and
    // so less smoothing: at 11025 the exponent is about -3.61 and x about 0.027.
    const float x = std::exp(-14.445f * frequency / 44100.0f);
    const float ox = 1 - x;
    // The gain of (1 - x)^4 matches the feedback terms, which are the expansion of four equal
    // one-pole stages, so a constant signal passes the low-pass at its own level.
    a = ox * ox * ox * ox;
    b = {4 * x, -6 * x * x, 4 * x * x * x, -(x * x * x * x)};
    // Old outputs would otherwise leak into the start of the next run through the feedback terms.
    for (auto& channel : y) std::fill(std::begin(channel), std::end(channel), 0.0);
    // The exponents 0 and 1 leave power empty, which sends filterData to the plain sign and
    // identity cases of Distortion. For values in between, an existing object is kept if its
    // exponent already fits.
    if (strength == 0.0f || strength == 1.0f)
        power.reset();
    else if (!power || power->exponent() != strength)
        power.emplace(strength);
}

namespace {

/** sign(v)·|v|^e, where 0 counts as positive (so e = 0 makes it +1). */
struct Distortion {
    float e;
    float operator()(float v) const {
        if (e == 1.0f) return v;
        if (e == 0.0f) return v < 0 ? -1.0f : 1.0f;
        // The sign is taken off before the call and put back after it, because std::pow of a
        // negative base with a fractional exponent is NaN.
        return v < 0 ? -std::pow(-v, e) : std::pow(v, e);
    }
};

} // namespace

void FuzzboxFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                               const FilterOptionsDictionary&, std::uint32_t, std::uint32_t) {
    if (!data || channels == 0) return;
    const Distortion D{strength};
    // Uses the prepared power object when there is one, and otherwise works sample by sample. Both
    // write over their input.
    auto distort = [&](float* v, std::size_t n) {
        if (power) {
            power->apply(v, v, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) v[i] = D(v[i]);
        }
    };
    // Without a band split no history is needed and each channel is distorted. The split modes
    // below treat the first two channels only and leave further ones as they are.
    if (type == 0) {
        distort(data, std::size_t(length) * channels);
        return;
    }
    // Block by block: the low-pass runs first over a block of frames, then the block's band
    // is distorted in one pass and the two bands added back together.
    constexpr std::uint32_t kBlock = 512;
    // Both buffers hold two lanes per frame whatever the channel count, hence the index 2 * i + c
    // here against i * channels + c in the data.
    float lows[2 * kBlock], band[2 * kBlock];
    const double a0 = a, b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
    const bool low = type == 1;
    const std::uint32_t used = std::min(channels, 2u);
    for (std::uint32_t start = 0; start < length; start += kBlock) {
        const std::uint32_t n = std::min(kBlock, length - start);
        float* s = data + std::size_t(start) * channels;
        // The channels' low-passes run side by side in the two lanes of a register; the newest
        // output enters last, which keeps the chain from one frame to the next short.
        using D2 = double __attribute__((vector_size(16)));
        D2 y1 = {y[0][0], y[1][0]}, y2 = {y[0][1], y[1][1]}, y3 = {y[0][2], y[1][2]}, y4 = {y[0][3], y[1][3]};
        const D2 va = {a0, a0}, vb0 = {b0, b0}, vb1 = {b1, b1}, vb2 = {b2, b2}, vb3 = {b3, b3};
        for (std::uint32_t i = 0; i < n; ++i) {
            const float xl = s[std::size_t(i) * channels], xr = used == 2 ? s[std::size_t(i) * channels + 1] : 0.0f;
            const D2 x = {xl, xr};
            // Each output is the scaled input plus the last four outputs weighted by b, with y1
            // the most recent. The shift below has to run from y4 down to y2, or one value would
            // be copied through all of them.
            const D2 lpd = (va * x + vb1 * y2 + vb2 * y3 + vb3 * y4) + vb0 * y1;
            y4 = y3;
            y3 = y2;
            y2 = y1;
            y1 = lpd;
            // Both lanes are kept, a mono selection's second one silent.
            lows[2 * i] = float(lpd[0]);
            lows[2 * i + 1] = float(lpd[1]);
            band[2 * i] = low ? lows[2 * i] : xl - lows[2 * i];
            band[2 * i + 1] = low ? lows[2 * i + 1] : xr - lows[2 * i + 1];
        }
        // Stores the history for the next block or the next call. For mono only the first row is
        // written, so the second keeps its zeros.
        for (std::uint32_t c = 0; c < used; ++c) {
            y[c][0] = y1[c];
            y[c][1] = y2[c];
            y[c][2] = y3[c];
            y[c][3] = y4[c];
        }
        // The silent lane of a mono selection is distorted too, and with exponent 0 it becomes 1.
        // That does no harm, since the loop below copies back only the used channels.
        distort(band, std::size_t(n) * 2);
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t c = 0; c < used; ++c) {
                float& out = s[std::size_t(i) * channels + c];
                const float lp = lows[2 * i + c];
                // out still holds the input sample here. In low mode out - lp is the untouched
                // high band, added to the distorted low one; in high mode lp is the untouched low
                // band.
                out = low ? band[2 * i + c] + (out - lp) : band[2 * i + c] + lp;
            }
    }
}

// Depop -----------------------------------------------------------------------------------------

std::string DepopFilter::localizedName() const { return fnd::L("Depop/Seam Welder"); }
std::string DepopFilter::localizedSection() const { return fnd::L("Noise Control"); }
std::string DepopFilter::localizedDescription() const {
    return fnd::L("Attempt to remove pops where audio clips are pasted together");
}
std::optional<std::string> DepopFilter::localizedFullDescription() const {
    return fnd::L("When two sounds are pasted together, the join between them can sometimes cause an unpleasant "
                  "popping sound. This attempts to find and remove those by 'welding' the join smoothly closed.");
}

void DepopFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary&,
                             std::uint32_t, std::uint32_t) {
    if (!data || length == 0 || channels == 0) return;
    struct Region {
        std::int64_t start, length;
    };
    std::vector<Region> regions;
    const std::int64_t L = length;
    for (std::uint32_t c = 0; c < channels; ++c) {
        float* s = data + c;
        auto at = [&](std::int64_t i) -> float& { return s[std::size_t(i) * channels]; };

        // Detection finishes for the whole channel before any ramp is written, so it compares
        // original samples only.
        regions.clear();
        bool inRegion = false;
        std::int64_t p = 0;
        std::uint32_t quiet = 0;
        for (std::int64_t i = 1; i < L; ++i) {
            if (!inRegion) {
                // Outside a region most steps are small: pass over eight at a time while none of
                // them is a jump.
                constexpr std::int64_t kSkip = 8;
                // The bound keeps the last index read, i + 7, inside the chunk; the remaining
                // frames go through the single-step test below.
                while (i + kSkip <= L) {
                    float largest = 0;
                    for (std::int64_t k = 0; k < kSkip; ++k) {
                        const float step = std::fabs(at(i + k) - at(i + k - 1));
                        largest = step > largest ? step : largest;
                    }
                    if (largest > kJump) break;
                    i += kSkip;
                }
                // Skipping can land exactly on L, where at(i) would read past the end.
                if (i >= L) break;
            }
            const float d = std::fabs(at(i) - at(i - 1));
            if (!inRegion) {
                if (d > kJump) {
                    inRegion = true;
                    p = i;
                    quiet = 0;
                }
            } else if (d >= kJump) {
                // Another jump restarts the count, so a burst of jumps less than 11 quiet steps
                // apart becomes one region.
                quiet = 0;
            } else if (++quiet == kQuietFrames) {
                // The region starts 5 frames before the jump and drops the last quiet frames. A
                // single jump into frame 1000 closes at frame 1011 and gives start 995, length 11.
                regions.push_back({p - 5, i - p});
                inRegion = false;
            }
        }

        for (Region r : regions) {
            fnd::Log("From %d for %d", int(r.start), int(r.length));
            if (r.start < 0) continue;
            std::int64_t j = r.start, n = r.length;
            // Widens the region by up to 50 frames per side and round, as far as the chunk allows,
            // and stops once it has 200 or more. Start 995 with length 11 grows to 945 and 111,
            // then to 895 and 211, leaving 105 frames on each side of frame 1000.
            for (int round = 0; round < 3 && n <= 199; ++round) {
                if (j >= 51) {
                    j -= 50;
                    n += 50;
                }
                if (j + n + 50 < L - 1) n += 50;
            }
            // Both end values are read before the loop, which overwrites them. Widened regions may
            // overlap, in which case a later one starts from samples that an earlier ramp has
            // already changed.
            const float u = at(j), w = at(j + n - 1);
            for (std::int64_t k = 0; k < n; ++k) {
                const float t = float(k) / float(n);
                at(j + k) = w * t + u * (1 - t);
            }
        }
    }
}

// The same six classes appear here and in the link function below, so a filter added to one list
// goes into the other as well.
VELMORA_REGISTER_FILTER(DCOffset)
VELMORA_REGISTER_FILTER(DCInverse)
VELMORA_REGISTER_FILTER(DCInsideOut)
VELMORA_REGISTER_FILTER(BitCrusherFilter)
VELMORA_REGISTER_FILTER(FuzzboxFilter)
VELMORA_REGISTER_FILTER(DepopFilter)

void VelmoraLinkFilterFamily_samplewise() {
    VELMORA_LINK_FILTER(DCOffset);
    VELMORA_LINK_FILTER(DCInverse);
    VELMORA_LINK_FILTER(DCInsideOut);
    VELMORA_LINK_FILTER(BitCrusherFilter);
    VELMORA_LINK_FILTER(FuzzboxFilter);
    VELMORA_LINK_FILTER(DepopFilter);
}
