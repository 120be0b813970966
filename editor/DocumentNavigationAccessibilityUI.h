#pragma once
// The screen-reader navigation panel: a toolbar at the bottom of the editor with a speed slider
// (steps -5 to +5: stopped, scrubbing at a quarter to four times speed, normal playback at +3),
// a jump slider (to the start or end of the track or selection), buttons marking the selection's
// start and end at the panel's cursor, the edit-menu button, and spoken announcements of what is
// selected. The panel keeps its own cursor, a frame of the target track, and drives the editor's
// players, scrubber and play head. Main thread only; the scrubbing timer runs in the default mode.

#include "editor/EditorPorts.h"
#include "platform/foundation/Range.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EditorWaveView;
class OrvelSequencePlayer;
class OrvelSequenceScrubber;

namespace fnd {
class Timer;
}
namespace ui {
class BarButtonItem;
class Slider;
class Toolbar;
class View;
} // namespace ui

/** The row's waveform view, as the panel uses it. */
class NavigationWaveView {
public:
    virtual ~NavigationWaveView() = default;
    /** Location NSNotFound when nothing is selected. */
    virtual fnd::Range selection() const = 0;
    virtual void setSelection(fnd::Range range) = 0;
    /** Whether the row shows a selection overlay (a selection or an insertion point). */
    virtual bool showsSelection() const = 0;
    /** Frames of the displayed sequence. */
    virtual std::uint32_t sampleCount() const = 0;
    virtual double widthToSpan(double points) const = 0;
    /** The next zero crossing at or after the frame. */
    virtual std::int64_t applyZeroSnapping(std::int64_t frame) const = 0;
    /** The row's track. */
    virtual const void* userObject() const = 0;
    /** The row's type text (the view tagged 'type' beside the waveform view), or null. */
    virtual ui::View* typeLabel() const = 0;
};

/** What the panel asks of the editor. */
class NavigationPanelDelegate {
public:
    virtual ~NavigationPanelDelegate() = default;
    virtual NavigationWaveView* navigationTargetWaveView() = 0;
    /** The panel's view of an editor row's waveform view; null for null. */
    virtual NavigationWaveView* navigationWaveView(EditorWaveView* view) = 0;
    virtual ui::View* navigationHostView() = 0;
    virtual void setAudioActive(bool active) = 0;
    virtual void playFromLocation(std::uint32_t location) = 0;
    virtual void updatePlayPosition(std::uint32_t position) = 0;
    virtual void setSelectedTrack(const void* track) = 0;
    virtual void reflectWaveViewSelectionRange(NavigationWaveView* view) = 0;
    virtual void popupActionMenuForWaveView(NavigationWaveView* view) = 0;
    /** The engine host plays. */
    virtual void hostPlay() = 0;
};

/** Seconds as speech: "1 hour 2 minutes 5.00 seconds". */
std::string SpokenDurationDescription(double seconds);
/** The speed words of a step's magnitude ("quarter speed", "", "2 times speed"). */
std::string NavigationSpeedDescription(int step);

class DocumentNavigationAccessibilityUI : public EditorNavigationPanel {
public:
    using Players = std::vector<std::shared_ptr<OrvelSequencePlayer>>;
    static constexpr double kTickInterval = 1.0 / 30.0;
    static constexpr std::int32_t kFramesPerTick = 1470;

    DocumentNavigationAccessibilityUI(NavigationPanelDelegate* controller, const Players* players,
                                      OrvelSequenceScrubber* scrubber);
    ~DocumentNavigationAccessibilityUI() override;

    // Sent by the editor
    void setPlayerUnits(const Players* players) override { playerUnits_ = players; }
    void updateCursorTo(std::uint32_t position) override { cursor_ = std::int32_t(position); }
    float speedModifier() const override;
    void play() override;
    void stop() override;
    void waveViewSelection(NavigationWaveView* view, std::uint32_t location, std::uint32_t length);
    void waveViewSelection(EditorWaveView* view, std::uint32_t location, std::uint32_t length) override;
    void showToolbar() override;
    void setNotificationPause(bool paused) override { pausedNotes_ = paused; }

    // Control actions
    void accessibilityNavigationSwiped();
    void accessibilityNavigationTapped();
    void jumpSwiped();
    void jumpTapped();
    void accessSelStart();
    void accessSelStop();
    void accessSelMenu();
    void accessTick();
    void accessUpdateSelection();
    void updateWave(NavigationWaveView* view, const std::string* info);
    void announceString(const std::string& text);

    // Properties (tests)
    std::int32_t cursor() const { return cursor_; }
    std::int32_t selectionStart() const { return selectionStart_; }
    std::int32_t selectionStop() const { return selectionStop_; }
    std::int32_t jumpType() const { return jumpType_; }
    fnd::Timer* timer() const { return timer_.get(); }
    ui::Slider* navSlider() const { return navSlider_.get(); }
    ui::Slider* jumpSlider() const { return jumpSlider_.get(); }
    ui::Toolbar* toolbar() const { return toolbar_.get(); }
    ui::BarButtonItem* trackMenu() const { return trackMenu_.get(); }

private:
    int step() const;
    /** The target row's shown selection, or the whole sequence: (start, length). */
    void range(NavigationWaveView* view, std::int64_t* start, std::int64_t* length) const;
    static bool showsRealSelection(NavigationWaveView* view);
    void pausePlayers();

    NavigationPanelDelegate* controller_;
    const Players* playerUnits_;
    OrvelSequenceScrubber* scrubber_;
    std::int32_t cursor_ = 0;
    std::int32_t selectionStart_ = -1, selectionStop_ = -1;
    std::shared_ptr<fnd::Timer> timer_;
    std::shared_ptr<ui::Slider> navSlider_;
    std::shared_ptr<ui::Slider> jumpSlider_;
    std::shared_ptr<ui::Toolbar> toolbar_;
    std::shared_ptr<ui::BarButtonItem> trackMenu_;
    bool pausedNotes_ = false;
    std::int32_t jumpType_ = 0;
    bool inSwipe_ = false;
};
