/*
 * Renders a selection offline by pulling it, slice by slice, through a player, an input converter,
 * an effect unit and an output converter, and writes the result into a new wave. Data is pulled
 * from the end: each render call on the output converter draws through the effect back to the
 * player. The subclass owns the effect unit and must create it in prepare, before the render, and
 * drop it in cleanup; the player and converters live for one render only. The preset equaliser is
 * such a subclass and adds the choice of a factory preset.
 */
#include "effects/filters/eq/CoreEffectFilter.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelUnitProperties.h"
#include "core/engine/OrvelUnitWrappers.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstring>

namespace {

/** The format the unit takes on `scope`, element 0; a software node renders its own format. */
StreamDescription unitFormat(OrvelUnit& unit, AudioUnitScope scope) {
    StreamDescription d;
    if (AudioUnit u = unit.unit())
        OrvelGetUnitProperty(u, kAudioUnitProperty_StreamFormat, &d, scope, 0);
    else if (const StreamDescription* f = unit.outputFormat())
        d = *f;
    return d;
}

/** The most frames a unit renders at once; a software node takes any count. */
std::uint32_t maxFrames(OrvelUnit& unit, std::uint32_t fallback) {
    // An answer of 0 is replaced by the fallback, because a slice of 0 frames would keep the
    // render loop from advancing.
    UInt32 n = fallback;
    if (AudioUnit u = unit.unit()) OrvelGetUnitProperty(u, kAudioUnitProperty_MaximumFramesPerSlice, &n, kAudioUnitScope_Global, 0);
    return n ? n : fallback;
}

} // namespace

// Defined here, where the player's class is complete, because the owning pointer in the header
// sees only a forward declaration and could not delete it.
CoreEffectFilter::CoreEffectFilter() = default;
CoreEffectFilter::~CoreEffectFilter() = default;

void CoreEffectFilter::copyOutput(const std::int16_t* from, std::uint32_t frames, float* to, std::uint32_t channels) {
    // Dividing by 32768 maps -32768 to exactly -1 and 16384 to 0.5; the largest value, 32767,
    // lands just under 1.
    constexpr float k = 1.0f / 32768.0f;
    if (channels == 2) {
        for (std::size_t i = 0; i < 2 * std::size_t(frames); ++i) to[i] = float(from[i]) * k;
    } else {
        // The source is stereo even for a mono result, hence the step of two.
        for (std::size_t i = 0; i < frames; ++i) to[i] = float(from[2 * i]) * k;
    }
}

FilterResult CoreEffectFilter::applyToSequence(const FilterInput& sequence, const FilterOptionsDictionary&,
                                               ProgressProtocol* progressTarget, const std::string& folder) {
    if (!sequence) {
        fnd::Log("%@: no audio to render", className());
        return nullptr;
    }
    const std::uint32_t frames = sequence->sampleCount();
    // The chain carries stereo, so the result can take at most two channels from it.
    const std::uint32_t channels = std::clamp<std::uint32_t>(sequence->audioDescription()->mChannelsPerFrame, 1, 2);
    OrvelUnit* effect = effectUnit();
    if (!effect) {
        fnd::Log("%@: no effect unit to render through", className());
        return nullptr;
    }
    const StreamDescription description = StreamDescription::workingFormat(channels);
    std::shared_ptr<OrvelWave3> wave = OrvelWave3::mutableWaveOfLength(frames, &description, localizedName(), folder);
    float* samples = wave ? wave->mutableData() : nullptr;
    // An empty selection may have no sample memory; that counts as a failure only when there are
    // frames to store.
    if (!wave || (frames && !samples)) {
        fnd::Log("%@: no new wave for the rendered audio", className());
        return nullptr;
    }
    // Asked once and kept, since the player's format, the bytes cleared per frame and the way the
    // buffer is read must all agree.
    const bool sixteenBit = convertToInt();
    player = std::make_unique<OrvelSequencePlayer>(sequence, sixteenBit);
    // Used as the source of the first converter and the target of the second, so the rendered
    // buffer comes back in the format the player supplies.
    const StreamDescription playerFormat = *player->outputFormat();

    // The converters go before the player: they hold its callback.
    auto input = std::make_unique<OrvelConverterUnit>();
    auto output = std::make_unique<OrvelConverterUnit>();
    // A failed build skips the wiring and the loop but still passes through the teardown below
    // before answering null.
    bool built = input->unit() && output->unit();
    if (built) {
        const StreamDescription effectIn = unitFormat(*effect, kAudioUnitScope_Input);
        input->setSourceFormat(playerFormat);
        input->setTargetFormat(effectIn);
        input->setUpstreamUnit(player.get());
        effect->setUpstreamUnit(input.get());
        input->setTargetFormat(effectIn);
        input->initialise();

        const StreamDescription effectOut = unitFormat(*effect, kAudioUnitScope_Output);
        output->setSourceFormat(effectOut);
        output->setTargetFormat(playerFormat);
        output->setUpstreamUnit(effect);
        output->setSourceFormat(effectOut);
        output->initialise();

        // Only a real audio unit has a bypass switch; a software node answers null here.
        if (AudioUnit u = effect->unit()) {
            const UInt32 off = 0;
            OrvelSetUnitProperty(u, kAudioUnitProperty_BypassEffect, &off, kAudioUnitScope_Global, 0);
        }
        effect->initialise();
    }
    // Every unit of the chain must take the slice at once.
    const std::uint32_t slice = std::min({kSliceFrames, maxFrames(*effect, kSliceFrames), maxFrames(*input, kSliceFrames),
                                          maxFrames(*output, kSliceFrames)});

    // 65,536 samples of 2 bytes are 131,072 bytes, exactly 16,384 frames of 8 bytes, so a full
    // slice fits in either format.
    std::vector<std::int16_t> buffer(kBufferSamples);
    // Two 16-bit samples or two floats per frame.
    const std::uint32_t bytesPerFrame = sixteenBit ? 4 : 8;
    player->play();

    std::uint32_t done = 0, succeeded = 0, failed = 0;
    while (built && done < frames) {
        // A cancel leaves only the loop, so the chain is still taken down and the wave is still
        // returned.
        if (progressTarget && progressTarget->cancelled()) break;
        const std::uint32_t n = std::min(frames - done, slice);
        // A failed render must leave silence, never the previous slice.
        std::memset(buffer.data(), 0, std::size_t(n) * bytesPerFrame);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        // Sized for float stereo in both modes; the slice limit keeps it within the buffer.
        list.mBuffers[0].mDataByteSize = slice * 8;
        list.mBuffers[0].mData = buffer.data();
        AudioTimeStamp ts;
        // The time is counted in frames from the start of the selection and continues without
        // gaps, also after a failed slice.
        ts.mSampleTime = done;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = AudioUnitRender(output->unit(), &flags, &ts, 0, n, &list);
        if (status != noErr) {
            fnd::checkStatus(status);
            // A failing render may have written part of the slice before it gave up, so the buffer
            // is cleared again.
            std::memset(buffer.data(), 0, std::size_t(n) * bytesPerFrame);
            ++failed;
        } else {
            ++succeeded;
        }
        float* to = samples + std::size_t(done) * channels;
        if (sixteenBit) {
            copyOutput(buffer.data(), n, to, channels);
        } else {
            const float* f = reinterpret_cast<const float*>(buffer.data());
            for (std::uint32_t i = 0; i < n; ++i)
                for (std::uint32_t c = 0; c < channels; ++c) to[std::size_t(i) * channels + c] = f[2 * std::size_t(i) + c];
        }
        // A failed slice advances as well, which keeps later audio at its right place in the wave.
        done += n;
        if (progressTarget) progressTarget->setProgress(float(done) * 0.99f / float(frames));
    }

    if (built) effect->uninitialise();
    player->stop();
    // The effect belongs to the subclass and outlives this call, so its link to the input
    // converter must be cut before that converter is freed. The output converter goes first
    // because it pulls from the effect, and the player last because the input converter pulls from
    // it.
    effect->disconnectUpstream(0);
    output.reset();
    input.reset();
    player.reset();

    if (!built) {
        fnd::Log("%@: the render chain could not be built", className());
        return nullptr;
    }
    // Some failures are tolerated as silent gaps. An empty selection, or a cancel before the first
    // slice, has both counts at 0 and still answers a wave.
    if (failed > 0 && succeeded == 0) {
        fnd::Log("%@: every render of the chain failed", className());
        return nullptr;
    }
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

// Preset EQ -------------------------------------------------------------------------------------

iPodEQFilter::iPodEQFilter() = default;
iPodEQFilter::~iPodEQFilter() = default;

std::string iPodEQFilter::localizedName() const { return fnd::L("Preset EQ"); }
std::string iPodEQFilter::localizedSection() const { return fnd::L("Frequency"); }
std::string iPodEQFilter::localizedDescription() const { return fnd::L("Apply one of several preset EQ effects"); }

// Null before prepare and after cleanup, in which case the render stops with a log entry.
OrvelUnit* iPodEQFilter::effectUnit() { return eqUnit.get(); }

void iPodEQFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    eqUnit = std::make_unique<OrveliPodEQUnit>();
    const std::vector<OrvelPresetPair> presets = eqUnit->presets();
    // Without presets there is no element to fall back on, so the new unit keeps the setting it
    // was made with.
    if (presets.empty()) return;
    // Row 0 of the screen is the second factory preset.
    const std::int64_t row = FilterOptionInteger(options, "preset");
    // With four presets, rows -1 to 2 select presets 0 to 3, and row 3 or above falls back to
    // preset 0. The size is made signed so that the comparison with a negative row holds.
    const bool listed = row >= -1 && row < std::int64_t(presets.size()) - 1;
    eqUnit->setCurrentPreset(presets[listed ? std::size_t(row + 1) : 0]);
}

void iPodEQFilter::cleanupWithOptions(const FilterOptionsDictionary&) { eqUnit.reset(); }

std::vector<std::string> iPodEQFilter::presetRows() {
    OrveliPodEQUnit unit;
    std::vector<std::string> rows;
    for (const OrvelPresetPair& p : unit.presets()) rows.push_back(p.name);
    // Dropping the first name makes row 0 the second preset, matching the shift in
    // prepareWithOptions. A lone preset stays listed as row 0, which prepare treats as outside its
    // range and so maps to preset 0, the same one.
    if (rows.size() > 1) rows.erase(rows.begin());
    return rows;
}

std::string iPodEQFilter::currentPresetName() const { return eqUnit ? eqUnit->currentPreset().name : std::string(); }

VELMORA_REGISTER_FILTER(iPodEQFilter)

void VelmoraLinkFilterFamily_eq() { VELMORA_LINK_FILTER(iPodEQFilter); }
