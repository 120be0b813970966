#pragma once

// Touch dispatch for one window: hit testing at touch-down, binding to gesture recognisers,
// delivery to recognisers first and then to the hit view (unless a recogniser cancelled or is
// still delaying the touch), and the desktop stand-ins: the wheel drags the scroll view under the
// cursor and Ctrl+wheel pinches about it with two synthetic touches. Main thread only; each call
// is meant to run inside a run-loop turn (the window host and TouchSynth make one per event).

#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"
#include "platform/ui/touch/GestureRecognizer.h"

#include <map>
#include <memory>
#include <vector>

namespace ui {

class Window;

struct TouchChange {
    long id = 0;
    TouchPhase phase = TouchPhase::Moved;
    Point location;  // window coordinates
};

class TouchDispatcher {
public:
    /** The dispatcher of a window, made on first use and dropped with the window. */
    static TouchDispatcher& forWindow(Window& window);

    explicit TouchDispatcher(Window& window);
    ~TouchDispatcher();
    TouchDispatcher(const TouchDispatcher&) = delete;
    TouchDispatcher& operator=(const TouchDispatcher&) = delete;

    /** One touch change. A second Began for a live id cancels the old touch first. */
    void sendTouch(TouchPhase phase, Point location, long id = 0);
    /** Changes that happened together (one touch event of several fingers): locations are updated
        first, then recognisers and views see each phase's touches as one set. */
    void sendTouches(const std::vector<TouchChange>& changes);
    /** Cancels every touch in progress (the window lost its input). */
    void cancelAllTouches();
    /** A wheel step of (dx, dy) notches at `location`; with `pinch` (Ctrl) a pinch about it. The
        drag or pinch ends 0.2 s after the last notch. */
    void wheel(Point location, double dx, double dy, bool pinch);

    std::size_t activeTouchCount() const { return touches_.size(); }
    /** The live touch with this id, or null. */
    const Touch* touch(long id) const;

    /** The recognisers a live touch is bound to, in delivery order (empty for unknown touches). */
    static const std::vector<GestureRecognizerPtr>& recognizersBoundTo(const Touch* t);
    /** Sends touchesCancelled to the hit views of these touches (those that had touchesBegan) and
        stops any further delivery of them to views. */
    static void cancelTouchesInViews(const TouchSet& touches);

    static constexpr long kWheelPinchFirstId = -1000;
    static constexpr double kWheelPointsPerNotch = 40;

private:
    struct Tracked;
    void began(std::vector<Tracked*>& batch);
    void deliverToRecognizers(const std::vector<Tracked*>& batch, TouchPhase phase);
    void deliverToViews(const std::vector<Tracked*>& batch, TouchPhase phase);
    void flushDelayed(Tracked& t);
    bool isDelayed(const Tracked& t) const;
    void finish(const std::vector<Tracked*>& batch);
    void wheelPinch(Point location, double notches);
    void endWheelPinch();

    Window* window_;
    std::weak_ptr<View> windowRef_;
    std::map<long, std::unique_ptr<Tracked>> touches_;
    double lastTapTime_ = -1;
    Point lastTapPoint_;
    int tapCount_ = 0;
    // Ctrl+wheel pinch: the span of the two synthetic touches, or 0 when none is down.
    double wheelSpan_ = 0;
    Point wheelCentre_;
};

} // namespace ui
