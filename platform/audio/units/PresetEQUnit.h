#pragma once

// The preset equaliser: seven fixed bands (a low shelf at 80 Hz, peaks of Q 1 at 160, 400, 1k,
// 2.5k and 6.3k Hz, a high shelf at 12k Hz) over float32 non-interleaved audio, with a table of
// factory presets whose first entry is flat. A preset names the response wanted at the seven
// centre frequencies; the band gains that give exactly that response (the bands overlap) are
// solved when the preset is chosen. A flat preset copies its input exactly. No pre-gain: boosts
// may exceed full scale.

#include "platform/audio/units/Unit.h"

namespace aud {

constexpr int kEQBands = 7;

struct EQPresetEntry {
    const char* name;
    double gainsDb[kEQBands];
};

/** The factory presets, in order. */
const EQPresetEntry* eqPresetTable(int* count);
/** The centre frequencies of the seven bands. */
const double* eqBandFrequencies();

/** One biquad in direct form, normalised so that a0 = 1. */
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    /** |H| at `hz` for sample rate `rate`, in dB. */
    double responseDb(double hz, double rate) const;
};

/** Band k's biquad at `gainDb` (k = 0 low shelf, 6 high shelf, else peaks). */
Biquad eqBandFilter(int band, double gainDb, double rate);
/** The band gains whose combined response at the centre frequencies is `targetDb`. */
void eqSolveBandGains(const double targetDb[kEQBands], double rate, double outGainsDb[kEQBands]);

class PresetEQUnit final : public Unit {
public:
    explicit PresetEQUnit(const AudioComponentDescription& description);

    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         UInt32* ioSize) override;
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;

protected:
    OSStatus acceptFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format,
                          PcmLayout* layout) override;
    OSStatus doInitialize() override;
    OSStatus doRender(const RenderTable& table, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                      UInt32 outputBus, UInt32 frames, AudioBufferList* ioData) override;

private:
    struct Coefficients {
        bool flat = true;
        int count = 0;
        Biquad sections[kEQBands];
        UInt32 serial = 0;
    };
    void publish(int preset);

    int preset_ = 0;
    std::atomic<UInt32> bypass_{0};
    Coefficients coeffs_[2];
    std::atomic<int> liveCoeffs_{0};
    // Render-thread state.
    UInt32 seenSerial_ = ~0u;
    double state_[2][kEQBands][2] = {};
    std::vector<unsigned char> inScratch_;
    std::vector<float> left_, right_;
};

} // namespace aud
