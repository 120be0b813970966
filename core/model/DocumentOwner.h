#pragma once

#include "platform/foundation/Range.h"

#include <cstdint>
#include <memory>

class Document;
class OrvelWaveSequence;
class VelmoraTrack;

/** What the model needs of the waveform view that shows a track: the view takes a new sequence
    to show and holds the track's selection. The display's waveform view implements it. */
class TrackWaveView {
public:
    virtual ~TrackWaveView() = default;
    virtual void setWave(std::shared_ptr<const OrvelWaveSequence> sequence) = 0;
    virtual fnd::Range selection() const = 0;
    virtual void setSelection(fnd::Range selection) = 0;
};

/** The owner of a document (the editor screen), told of track insertions and removals and asked
    for the views of tracks. Never owned by the document; the owner clears itself before it goes. */
class DocumentOwner {
public:
    virtual ~DocumentOwner() = default;
    virtual void documentInsertedTrack(Document* document, VelmoraTrack* track, std::uint32_t index) = 0;
    virtual void documentDeletedTrack(Document* document, VelmoraTrack* track, std::uint32_t index) = 0;
    /** Registered on the undo manager before each change of a track's audio, so it runs after
        the inverse on undo and on redo. */
    virtual void refreshViewsFor(VelmoraTrack* track) = 0;
    /** The view that shows the track, or null when none is visible. */
    virtual TrackWaveView* waveViewForTrack(VelmoraTrack* track) = 0;
    /** The track's type changed; its row must be rebuilt. */
    virtual void forceTableReloadFor(VelmoraTrack* track) = 0;
};
