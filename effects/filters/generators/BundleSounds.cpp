/*
 * Finds and loads the sound files that ship with the program, and also synthesises two of them, a
 * metronome tick and a looping gramophone noise. Loading searches the resource folder and then,
 * unless an environment variable is set, the build tree, and gives the path found to the wave
 * reader. The writer runs both synthesisers and stores their mono samples under the names the
 * loader can look up. The synthesisers draw from a private noise generator with fixed seeds rather
 * than from shared random state.
 */
#include "effects/filters/generators/BundleSounds.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/StreamDescription.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <system_error>

namespace {

constexpr double kRate = 44100.0;

// The error-code form does not throw; a missing or unreadable path simply counts as no file.
bool isFile(const std::filesystem::path &p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

/** A small generator of our own, so the sounds do not depend on the C library's random(). */
class SoundNoise {
public:
    // The seed must not be 0: shifts and exclusive-ors of 0 stay 0, and the generator would repeat
    // it forever.
    explicit SoundNoise(std::uint64_t seed) : state_(seed) {}
    /** Uniform in [0, 1). */
    double unit() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // The top 53 bits fill a double's precision exactly; the factor is 2⁻⁵³, so the result
        // stays below 1.
        return double(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    double bipolar() { return 2 * unit() - 1; }

private:
    std::uint64_t state_;
};

} // namespace

// Answers the first existing candidate, with the "sounds" subfolder ahead of the folder itself, or
// an empty string when there is none.
std::string BundleResourcePath(std::string_view fileName) {
    namespace fs = std::filesystem;
    const fs::path folder = fnd::Localization::resourceFolder();
    for (const fs::path &p : {folder / "sounds" / fileName, folder / fileName})
        if (isFile(p)) return p.string();

    // A non-empty setting turns off the build-tree search, so a file missing from the chosen
    // folder is not quietly replaced by another copy. An empty value counts as unset.
    const char *override = std::getenv("VELMORA_RESOURCES");
    if (override && *override) return {};
    // Build trees: the generator writes into <build>/resources/sounds, and the programs live in
    // <build> or one folder below it.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // For a program at /b/bin/app this tries /b/bin/resources/sounds and then /b/resources/sounds.
    for (const fs::path &p : {exe.parent_path() / "resources" / "sounds" / fileName,
                              exe.parent_path().parent_path() / "resources" / "sounds" / fileName})
        if (isFile(p)) return p.string();
    return {};
}

std::shared_ptr<OrvelWave3> BundleSoundWave(std::string_view fileName) {
    const std::string path = BundleResourcePath(fileName);
    if (path.empty()) {
        fnd::Log("The bundle sound %@ is missing (resource folder %@)", std::string(fileName),
                 fnd::Localization::resourceFolder());
        return nullptr;
    }
    const std::filesystem::path p(path);
    auto wave = OrvelWave3::waveWithContentsOfFile(p.filename().string(), p.parent_path().string());
    if (!wave) fnd::Log("The bundle sound %@ cannot be read", path);
    return wave;
}

std::vector<float> MakeClickTrackTick() {
    // 40 ms: a woody knock, two damped partials over a short burst of noise for the attack.
    const std::uint32_t frames = 1764;
    std::vector<float> v(frames);
    SoundNoise noise(0x7469636bULL);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        // Rises from 0 to full level over 22 frames, about half a millisecond, so the knock starts
        // without a jump.
        const double attack = std::min(1.0, double(i) / 22.0);
        // The higher partial decays faster, so the sound darkens as it fades; after 40 ms the
        // lower one is down to about 0.2 % of its start.
        const double body = 0.55 * std::exp(-t * 160) * std::sin(2 * std::numbers::pi * 1850 * t) +
                            0.25 * std::exp(-t * 260) * std::sin(2 * std::numbers::pi * 3720 * t);
        const double click = 0.3 * std::exp(-t * 900) * noise.bipolar();
        // The tail is faded to exact silence so that a padded beat has no step.
        const double tail = i + 220 >= frames ? double(frames - 1 - i) / 220.0 : 1.0;
        v[i] = float(attack * tail * (body + click));
    }
    return v;
}

std::vector<float> MakeGramophoneNoise() {
    // 3 s: hiss, rumble at the turntable's 33⅓ rpm (0.555 Hz, whole cycles so that it loops),
    // a dense bed of small crackles and a few louder pops.
    const std::uint32_t frames = 3 * 44100;
    std::vector<float> v(frames, 0.0f);
    SoundNoise noise(0x67726d70ULL);

    double low = 0, high = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double white = noise.bipolar();
        low += 0.08 * (white - low);
        // Both filters pass the lowest frequencies at full level, so subtracting the slower one
        // below cancels them and leaves hiss, to which a little of the low part is added back.
        high = 0.6 * high + 0.4 * white;
        // Five whole cycles span the buffer, so the sine meets its own start at the loop point.
        const double rumble = 0.012 * std::sin(2 * std::numbers::pi * 5.0 * double(i) / double(frames));
        v[i] = float(0.018 * (high - low) + 0.01 * low + rumble);
    }

    auto addCrackle = [&](std::uint32_t at, double amplitude, double decayFrames) {
        // Six decay lengths bring the envelope down to about 0.25 %, low enough to stop; a decay
        // of 12 frames gives 72 frames.
        const std::uint32_t length = std::uint32_t(decayFrames * 6);
        const double sign = noise.unit() < 0.5 ? -1.0 : 1.0;
        for (std::uint32_t k = 0; k < length; ++k) {
            const std::uint32_t i = (at + k) % frames; // wraps, so the loop point hides nothing
            // The first two frames are held at 0.6 and 0.8 of the envelope to soften the onset.
            const double shape = std::exp(-double(k) / decayFrames) * (k < 2 ? 0.6 + 0.2 * k : 1.0);
            v[i] += float(sign * amplitude * shape * (0.7 + 0.3 * noise.bipolar()));
        }
    };
    // Cubing the random value keeps most crackles quiet: a draw of 0.5 gives an amplitude of 0.06,
    // while the loudest approach 0.2.
    for (int n = 0; n < 150; ++n)
        addCrackle(std::uint32_t(noise.unit() * frames), 0.04 + 0.16 * std::pow(noise.unit(), 3.0),
                   1.5 + 4 * noise.unit());
    for (int n = 0; n < 6; ++n)
        addCrackle(std::uint32_t(noise.unit() * frames), 0.35 + 0.25 * noise.unit(), 12);

    // Crackles add to the bed and may overlap, so their sum can exceed the range of a single one
    // and is limited here.
    for (float &s : v)
        s = std::clamp(s, -0.95f, 0.95f);
    return v;
}

bool WriteBundleSounds(const std::string &folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The error code is tested rather than the return value, which is also false when the folder
    // already exists.
    if (ec) {
        fnd::Log("Cannot make the folder %@: %@", folder, ec.message());
        return false;
    }
    const StreamDescription mono = StreamDescription::workingFormat(1);
    bool ok = true;
    // A failed write is logged and remembered but does not keep the other sound from being
    // written.
    auto write = [&](std::string_view name, const std::vector<float> &samples) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        if (!OrvelWave3::writeData(samples.data(), std::uint32_t(samples.size()), &mono, path)) {
            fnd::Log("Cannot write the sound %@", path);
            ok = false;
        }
    };
    write(kClickTrackTickSound, MakeClickTrackTick());
    write(kGramophoneNoiseSound, MakeGramophoneNoise());
    return ok;
}
