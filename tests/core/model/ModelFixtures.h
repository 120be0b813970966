/*
 * Gives the model tests waves with predictable samples, a way to read them back, and a view and an
 * owner that record what they are told. Because a sample's value is its frame number, a test can
 * tell from the output which frame and which channel ended up where. The view and owner do no
 * drawing; they keep state that tests set or inspect directly.
 */
#pragma once

#include "core/model/Document.h"
#include "core/model/DocumentOwner.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"

#include <string>
#include <vector>

namespace modeltest {

/** A wave in `folder` whose frame i holds i (left) and -i (right, when stereo). */
inline std::shared_ptr<OrvelWave3> staircaseWave(const std::string& folder, std::uint32_t frames,
                                                 std::uint32_t channels, const char* hint = "Stairs") {
    StreamDescription d = StreamDescription::workingFormat(channels);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, hint, folder);
    if (!wave) return nullptr;
    float* data = wave->mutableData();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Samples are interleaved: in a stereo wave, frame 5 puts 5 at index 10 and -5 at index
        // 11.
        data[i * channels] = float(i);
        if (channels == 2) data[i * 2 + 1] = -float(i);
    }
    return wave;
}

/** Reads a sequence back as floats in its presented channel count. */
inline std::vector<float> samples(const OrvelWaveSequence& s) {
    std::uint32_t ch = s.audioDescription()->mChannelsPerFrame;
    // The buffer needs one float per frame and presented channel, so a single half of a stereo
    // wave yields one float per frame. A channel count of zero is sized as one.
    std::vector<float> out(std::size_t(s.sampleCount()) * (ch ? ch : 1));
    s.write(s.sampleCount(), out.data());
    return out;
}

// The selection is a plain field, so a test can set it before an edit and see what an undo puts
// back.
class FakeView : public TrackWaveView {
public:
    void setWave(std::shared_ptr<const OrvelWaveSequence> sequence) override {
        wave = std::move(sequence);
        ++waveSets;
    }
    fnd::Range selection() const override { return range; }
    void setSelection(fnd::Range r) override { range = r; }
    std::shared_ptr<const OrvelWaveSequence> wave;
    fnd::Range range{0, 0};
    int waveSets = 0;
};

// Calls are logged as text in the order they arrive. All tracks share the one view, so its wave
// and selection belong to whichever track set them last.
class FakeOwner : public DocumentOwner {
public:
    void documentInsertedTrack(Document*, VelmoraTrack* t, std::uint32_t i) override {
        log.push_back("insert " + t->name() + " " + std::to_string(i));
    }
    void documentDeletedTrack(Document*, VelmoraTrack* t, std::uint32_t i) override {
        log.push_back("delete " + t->name() + " " + std::to_string(i));
    }
    void refreshViewsFor(VelmoraTrack* t) override { log.push_back("refresh " + t->name()); }
    TrackWaveView* waveViewForTrack(VelmoraTrack*) override { return &view; }
    void forceTableReloadFor(VelmoraTrack* t) override { log.push_back("reload " + t->name()); }
    std::vector<std::string> log;
    FakeView view;
};

} // namespace modeltest
