/*
 * Equalises stereo float audio with seven filters in series, set by a table of named presets.
 * Choosing a preset solves for band gains whose combined response meets the table's decibel values
 * at the band frequencies, then turns them into biquad sections. The sections go into the spare
 * one of two coefficient sets, which is then made live, so the render thread reads a complete set
 * without taking a lock. A changed serial number tells the renderer to clear its filter memory.
 * Changing the output format repeats the calculation for its rate.
 */
#include "platform/audio/units/PresetEQUnit.h"

#include "platform/dsp/SectionCascade.h"

#include <cmath>
#include <complex>

namespace aud {

namespace {

// The position in this table is the preset number clients select, so inserting or reordering rows
// changes what existing numbers mean. The gains are in dB, in the order of kFrequencies. Row 0
// must stay flat for the constructor to start without filtering.
const EQPresetEntry kPresets[] = {
    {"Flat", {0, 0, 0, 0, 0, 0, 0}},
    {"Bass Boost", {6, 4, 1, 0, 0, 0, 0}},
    {"Bass Cut", {-6, -4, -1, 0, 0, 0, 0}},
    {"Treble Boost", {0, 0, 0, 0, 1, 4, 6}},
    {"Treble Cut", {0, 0, 0, 0, -1, -4, -6}},
    {"Voice", {-4, -2, 1, 3, 3, 1, -2}},
    {"Warm", {3, 2, 1, 0, -1, -2, -3}},
    {"Bright", {-2, -1, 0, 1, 2, 3, 4}},
    {"Loudness", {5, 3, 0, -1, 0, 2, 4}},
    {"Small Speakers", {-6, 4, 2, 0, 1, 2, 0}},
    {"Telephone", {-12, -8, 0, 4, 2, -8, -12}},
    {"Radio", {-8, -3, 2, 3, 2, -2, -6}},
    {"Presence", {0, 0, 0, 1, 4, 3, 0}},
    {"Rumble Cut", {-12, -3, 0, 0, 0, 0, 0}},
    {"Hiss Cut", {0, 0, 0, 0, 0, -3, -9}},
    {"Smile", {5, 2, -1, -2, -1, 2, 5}},
    {"Mid Boost", {0, 1, 3, 4, 3, 1, 0}},
};
constexpr int kPresetCount = int(sizeof kPresets / sizeof kPresets[0]);

// In Hz. The first and last are the corners of the two shelves, the others the centres of peaking
// filters.
const double kFrequencies[kEQBands] = {80, 160, 400, 1000, 2500, 6300, 12000};

struct PresetList {
    AUPreset presets[kPresetCount];
    PresetList() {
        for (int i = 0; i < kPresetCount; ++i) presets[i] = AUPreset{i, kPresets[i].name};
    }
};
const PresetList& presetList() {
    static const PresetList list;
    return list;
}
// The list comes from a function-local static, so it is built before its address is taken here.
// Clients receive a pointer to this array, so both must live as long as the process.
const AUPresetArray kPresetArray{UInt32(kPresetCount), presetList().presets};

// An unset rate counts as 44,100 Hz.
double rateOf(const AudioStreamBasicDescription& d) { return d.mSampleRate > 0 ? d.mSampleRate : 44100.0; }

/** Solves a small dense system in place (Gaussian elimination with partial pivoting). */
bool solve(double a[kEQBands][kEQBands], double b[kEQBands]) {
    // Forward elimination. The row with the largest entry in the column is moved up, which limits
    // rounding errors and avoids dividing by zero.
    for (int c = 0; c < kEQBands; ++c) {
        int p = c;
        for (int r = c + 1; r < kEQBands; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // The matrix is practically singular. The arrays may already be partly changed, so after
        // false the caller must not use b.
        if (std::fabs(a[p][c]) < 1e-12) return false;
        if (p != c) {
            for (int k = 0; k < kEQBands; ++k) std::swap(a[c][k], a[p][k]);
            std::swap(b[c], b[p]);
        }
        for (int r = c + 1; r < kEQBands; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < kEQBands; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    // Back substitution from the last row up. It overwrites b with the solution.
    for (int c = kEQBands - 1; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < kEQBands; ++k) s -= a[c][k] * b[k];
        b[c] = s / a[c][c];
    }
    return true;
}

// The filters run in series, so their responses multiply and their decibels add.
double combinedDb(const double gains[kEQBands], double hz, double rate) {
    double db = 0;
    for (int k = 0; k < kEQBands; ++k) db += eqBandFilter(k, gains[k], rate).responseDb(hz, rate);
    return db;
}

} // namespace

const EQPresetEntry* eqPresetTable(int* count) {
    if (count) *count = kPresetCount;
    return kPresets;
}

const double* eqBandFrequencies() { return kFrequencies; }

double Biquad::responseDb(double hz, double rate) const {
    // The response is the transfer function evaluated on the unit circle, where z1 stands for a
    // delay of one sample.
    const double w = 2.0 * M_PI * hz / rate;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const std::complex<double> h = (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

Biquad eqBandFilter(int band, double gainDb, double rate) {
    const double f0 = kFrequencies[band];
    // A is the square root of the linear gain, which is why the divisor is 40 and not 20. For 6 dB
    // it is about 1.413, and the gain at the centre of a peak is its square, about 1.995.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * M_PI * f0 / rate;
    const double cw = std::cos(w0), sw = std::sin(w0);
    double b0, b1, b2, a0, a1, a2;
    // The outer bands are a low and a high shelf, so the gain carries on to the ends of the
    // spectrum. The bands between are peaks.
    if (band == 0 || band == kEQBands - 1) {
        const double alpha = sw / 2.0 * std::sqrt(2.0); // shelf slope 1
        const double sa = 2.0 * std::sqrt(A) * alpha;
        if (band == 0) {
            b0 = A * ((A + 1) - (A - 1) * cw + sa);
            b1 = 2 * A * ((A - 1) - (A + 1) * cw);
            b2 = A * ((A + 1) - (A - 1) * cw - sa);
            a0 = (A + 1) + (A - 1) * cw + sa;
            a1 = -2 * ((A - 1) + (A + 1) * cw);
            a2 = (A + 1) + (A - 1) * cw - sa;
        } else {
            b0 = A * ((A + 1) + (A - 1) * cw + sa);
            b1 = -2 * A * ((A - 1) + (A + 1) * cw);
            b2 = A * ((A + 1) + (A - 1) * cw - sa);
            a0 = (A + 1) - (A - 1) * cw + sa;
            a1 = 2 * ((A - 1) - (A + 1) * cw);
            a2 = (A + 1) - (A - 1) * cw - sa;
        }
    } else {
        const double alpha = sw / 2.0; // Q = 1
        b0 = 1 + alpha * A;
        b1 = -2 * cw;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * cw;
        a2 = 1 - alpha / A;
    }
    // Dividing by a0 makes the leading feedback coefficient 1, so five numbers describe the filter
    // and the sample loop needs no division.
    Biquad q;
    q.b0 = b0 / a0;
    q.b1 = b1 / a0;
    q.b2 = b2 / a0;
    q.a1 = a1 / a0;
    q.a2 = a2 / a0;
    return q;
}

void eqSolveBandGains(const double targetDb[kEQBands], double rate, double out[kEQBands]) {
    // The targets are only a first guess, because each filter also acts at its neighbours'
    // frequencies. In Bass Boost the 6 dB and 4 dB bands raise each other, so the first response
    // at 80 Hz is too high and the correction lowers it.
    for (int k = 0; k < kEQBands; ++k) out[k] = targetDb[k];
    // Newton's method on the seven responses; the bands overlap, so the Jacobian is not diagonal.
    for (int iter = 0; iter < 12; ++iter) {
        double err[kEQBands];
        double maxErr = 0;
        for (int i = 0; i < kEQBands; ++i) {
            err[i] = targetDb[i] - combinedDb(out, kFrequencies[i], rate);
            maxErr = std::fmax(maxErr, std::fabs(err[i]));
        }
        // Good enough at a millionth of a dB. If the limit is not reached in 12 rounds, the latest
        // gains are used.
        if (maxErr < 1e-6) return;
        double jac[kEQBands][kEQBands];
        for (int k = 0; k < kEQBands; ++k) {
            const double h = 1e-3;
            // A central difference: how many dB the response at each frequency moves per dB of
            // gain in band k. The decibels of the bands add, so the other filters cancel out and
            // only this one is computed.
            const Biquad lo = eqBandFilter(k, out[k] - h, rate), hi = eqBandFilter(k, out[k] + h, rate);
            for (int i = 0; i < kEQBands; ++i)
                jac[i][k] = (hi.responseDb(kFrequencies[i], rate) - lo.responseDb(kFrequencies[i], rate)) / (2 * h);
        }
        // solve replaces the errors with the gain steps, which are added below. When it fails, the
        // gains of the previous round stay.
        if (!solve(jac, err)) return;
        for (int k = 0; k < kEQBands; ++k) out[k] += err[k];
    }
}

PresetEQUnit::PresetEQUnit(const AudioComponentDescription& description)
    : Unit(description, 1, 1, makeDescription(SampleKind::Float32, 2, false)) {
    // The flat preset needs no solving, and this gives the renderer a valid set from the start.
    publish(0);
}

// Builds the coefficients for a preset and makes them live. The preset must be a valid table
// index. Once the unit is in use the caller holds config_, since two calls at once would write the
// same spare set.
void PresetEQUnit::publish(int preset) {
    const int spare = 1 - liveCoeffs_.load();
    Coefficients& c = coeffs_[spare];
    const EQPresetEntry& p = kPresets[preset];
    // A preset with all gains at zero gets no sections, and doRender skips the filter for it.
    c.flat = true;
    for (double g : p.gainsDb) c.flat = c.flat && g == 0;
    c.count = 0;
    if (!c.flat) {
        const double rate = rateOf(outputFormats_[0]);
        double gains[kEQBands];
        eqSolveBandGains(p.gainsDb, rate, gains);
        for (int k = 0; k < kEQBands; ++k) c.sections[c.count++] = eqBandFilter(k, gains[k], rate);
    }
    // One more than the live set's serial, so the two always differ and the renderer notices the
    // switch.
    c.serial = coeffs_[1 - spare].serial + 1;
    // The set is complete before this store makes it visible. The wait comes after it, because the
    // set just retired is the one the next publish overwrites, and a render still reading it must
    // be done by then.
    liveCoeffs_.store(spare);
    waitOutReaders();
    preset_ = preset;
}

OSStatus PresetEQUnit::acceptFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format,
                                    PcmLayout* layout) {
    if (!pcmLayout(format, layout)) return kAudioUnitErr_FormatNotSupported;
    // Only float samples in separate planes are accepted. Any rate passes here, and doInitialize
    // compares the two sides.
    if (layout->kind != SampleKind::Float32 || layout->interleaved) return kAudioUnitErr_FormatNotSupported;
    return noErr;
}

OSStatus PresetEQUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                   UInt32* ioSize) {
    switch (id) {
    case kAudioUnitProperty_FactoryPresets:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        return answerProperty(&kPresetArray, data, ioSize);
    case kAudioUnitProperty_PresentPreset: {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        // The lock keeps the number and the name from being read around a preset change.
        std::lock_guard<std::recursive_mutex> lock(config_);
        return answerProperty(AUPreset{preset_, kPresets[preset_].name}, data, ioSize);
    }
    case kAudioUnitProperty_BypassEffect:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        return answerProperty(bypass_.load(), data, ioSize);
    default: return Unit::getProperty(id, scope, element, data, ioSize);
    }
}

OSStatus PresetEQUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   const void* data, UInt32 size) {
    switch (id) {
    case kAudioUnitProperty_PresentPreset: {
        AUPreset p;
        if (OSStatus st = takeProperty(&p, data, size)) return st;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        // Only the number selects the preset, and the name passed in is ignored.
        if (p.presetNumber < 0 || p.presetNumber >= kPresetCount) return kAudioUnitErr_InvalidPropertyValue;
        std::lock_guard<std::recursive_mutex> lock(config_);
        publish(p.presetNumber);
        return noErr;
    }
    case kAudioUnitProperty_BypassEffect: {
        UInt32 v = 0;
        if (OSStatus st = takeProperty(&v, data, size)) return st;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        // Any non-zero value is stored as 1, which is also what reads back.
        bypass_.store(v ? 1 : 0);
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        // The base class stores the new format first, since publish takes the rate from it. A
        // refused format leaves the coefficients alone.
        OSStatus st = Unit::setProperty(id, scope, element, data, size);
        // The coefficients follow the output rate.
        if (st == noErr && scope == kAudioUnitScope_Output) {
            std::lock_guard<std::recursive_mutex> lock(config_);
            publish(preset_);
        }
        return st;
    }
    default: return Unit::setProperty(id, scope, element, data, size);
    }
}

OSStatus PresetEQUnit::doInitialize() {
    // The unit does not convert rates, so both sides must agree. An unset rate matches 44,100 Hz.
    if (rateOf(configTable().inputs[0].format) != rateOf(outputFormats_[0])) return kAudioUnitErr_FormatNotSupported;
    inScratch_.assign(std::size_t(maxFrames_) * kMaxBytesPerBufferFrame * 2, 0);
    left_.assign(maxFrames_, 0.0f);
    right_.assign(maxFrames_, 0.0f);
    // Set to a value the serials do not normally reach, so the first render clears the filter
    // memory left from before.
    seenSerial_ = ~0u;
    return noErr;
}

OSStatus PresetEQUnit::doRender(const RenderTable& table, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                UInt32, UInt32 frames, AudioBufferList* ioData) {
    const InputBus& in = table.inputs[0];
    AudioBufferListStorage<2> list;
    pointAtScratch(in.layout, list.list(), frames, inScratch_.data());
    if (OSStatus st = pullInput(table, 0, flags, ts, frames, list.list())) return st;
    // Checked after the pull, because the source may have changed the buffer pointers or sizes.
    if (!bufferListFits(in.layout, list.list(), frames)) return kAudioUnitErr_InvalidBufferList;
    float* ch[2] = {left_.data(), right_.data()};
    readPlanes(in.layout, list.list(), frames, ch[0], ch[1]);
    const Coefficients& c = coeffs_[liveCoeffs_.load()];
    // Memory built up by the old filters does not fit the new ones and could be heard as a click,
    // so both channels start from zero. This happens here because the state belongs to the render
    // thread.
    if (c.serial != seenSerial_) {
        seenSerial_ = c.serial;
        for (auto& channel : state_)
            for (auto& s : channel) s[0] = s[1] = 0;
    }
    if (!c.flat && bypass_.load(std::memory_order_relaxed) == 0) {
        // Transposed direct form II, every band of both channels in one pass; each band's output
        // is rounded to float before the next band, as a band-by-band pass would store it.
        double coefficients[kEQBands][5];
        // The cascade takes each section as b0, b1, b2, a1, a2, with a0 already divided out.
        for (int s = 0; s < c.count; ++s) {
            const Biquad& q = c.sections[s];
            coefficients[s][0] = q.b0;
            coefficients[s][1] = q.b1;
            coefficients[s][2] = q.b2;
            coefficients[s][3] = q.a1;
            coefficients[s][4] = q.a2;
        }
        static_assert(kEQBands <= int(dsp::kMaxCascadeSections));
        double(*const state[2])[2] = {state_[0], state_[1]};
        // Filters the planes in place, as many as the output has channels. When the preset is flat
        // or bypass is on, the planes pass to the output unfiltered.
        dsp::biquadCascade(ch, outputLayouts_[0].channels, frames, coefficients, std::size_t(c.count), state);
    }
    writePlanes(outputLayouts_[0], ioData, frames, ch[0], ch[1]);
    return noErr;
}

} // namespace aud
