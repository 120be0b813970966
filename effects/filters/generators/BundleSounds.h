#pragma once

// The two sounds of the application's bundle that filters play: the click track's tick and the
// gramophone's crackle. They are our own, synthesised deterministically by WriteBundleSounds
// (the velmora-make-sounds tool runs it at build time; tests run it into a temporary folder
// and point VELMORA_RESOURCES there).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class OrvelWave3;

inline constexpr std::string_view kClickTrackTickSound = "ClickTrack_Tick.wav";
inline constexpr std::string_view kGramophoneNoiseSound = "Gramophone_Noise.wav";

/** The path of a bundle resource file, "" when none is found. Looked for in the resource folder
    (fnd::Localization::resourceFolder(), which $VELMORA_RESOURCES overrides), first in its
    "sounds" folder, then at its top; without $VELMORA_RESOURCES also in the build tree's
    generated resources/sounds beside or above the executable. Any thread. */
std::string BundleResourcePath(std::string_view fileName);

/** The bundle sound `fileName` opened read-only as a wave, or null (logged) when it is missing
    or unreadable. Any thread but the render thread. */
std::shared_ptr<OrvelWave3> BundleSoundWave(std::string_view fileName);

/** Writes both sounds into `folder` (made when missing) as one-channel 32-bit float WAV files at
    44,100 Hz. The same bytes on every run. Answers whether both were written (failures logged). */
bool WriteBundleSounds(const std::string &folder);

/** The samples of the sounds, as they are written. */
std::vector<float> MakeClickTrackTick();
std::vector<float> MakeGramophoneNoise();
