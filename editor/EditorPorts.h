#pragma once
// What the editor needs of the controls and panels that its screens give it. The tablet and phone
// editors, and the display's controls, answer these; the editor itself never assumes more, so it
// runs and is tested without a window. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class EditorWaveView;
class OrvelSequencePlayer;
class OrvelSequenceScrubber;

namespace ui {
class View;
}

/** Application lifecycle notifications the editor observes (posted by the application shell). */
inline constexpr const char* kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "ApplicationWillTerminateNotification";
inline constexpr const char* kInputAvailabilityNotification = "com.brantolux.input.availability";
inline constexpr const char* kPlaybackStoppedNotification = "com.brantolux.playback.stopped";

/** The transport button: a glyph, a playing flag and a progress ring. */
class EditorPlayButton {
public:
    using Action = std::function<void()>;
    virtual ~EditorPlayButton() = default;
    /** The image of that resource name. */
    virtual void setGlyphNamed(const std::string& name) = 0;
    virtual void setPlaying(bool playing) = 0;
    virtual void setProgress(float progress) = 0;
    virtual void setNeedsDisplay() = 0;
    /** Press (touch-down), tap-release and hold; empty actions detach the editor. */
    virtual void setActions(Action press, Action tapRelease, Action hold) = 0;
};

/** A level meter that polls a value while active. */
class EditorMeter {
public:
    virtual ~EditorMeter() = default;
    virtual void setActive(bool active) = 0;
    virtual bool active() const = 0;
    /** The polled value, kept alive by nothing: the target's weak reference ends the polling when
        it goes. An empty function detaches the meter. */
    virtual void setMonitor(std::weak_ptr<const void> target, std::function<float()> value) = 0;
    virtual bool hasMonitor() const = 0;
};

/** The time bar over the viewing window. */
class EditorTimeBar {
public:
    virtual ~EditorTimeBar() = default;
    virtual void setViewFrom(std::uint32_t start, std::uint32_t stop, std::uint32_t length) = 0;
};

/** The screen-reader navigation panel, present only while a screen reader runs. */
class EditorNavigationPanel {
public:
    virtual ~EditorNavigationPanel() = default;
    virtual void setPlayerUnits(const std::vector<std::shared_ptr<OrvelSequencePlayer>>* players) = 0;
    virtual void updateCursorTo(std::uint32_t position) = 0;
    /** 1 while playing at normal speed; anything else while the panel scrubs on its own timer. */
    virtual float speedModifier() const = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    /** The row's selection changed, or was cleared (location NSNotFound). */
    virtual void waveViewSelection(EditorWaveView* view, std::uint32_t location, std::uint32_t length) = 0;
    /** Shows the panel, hidden until the user first taps a selection. */
    virtual void showToolbar() = 0;
    /** While set, the panel ignores play and stop (around changes that should not be announced). */
    virtual void setNotificationPause(bool paused) = 0;
};
