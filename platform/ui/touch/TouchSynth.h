#pragma once

// Scripted touches for tests and tools: single changes, several fingers at once, the common
// gestures, and timed scripts played on the run loop's (virtual) clock. Every delivery is one
// run-loop turn of its own, as input from the window host is, so the end-of-turn stages
// (recogniser reset, layout, display) run after each. Main thread only.

#include "platform/ui/touch/TouchDispatcher.h"

#include <map>
#include <vector>

namespace ui {

class TouchSynth {
public:
    explicit TouchSynth(Window& window);
    explicit TouchSynth(TouchDispatcher& dispatcher) : d_(dispatcher) {}

    void down(long id, Point p);
    void move(long id, Point p);
    /** Lifts the finger where it is. */
    void up(long id);
    void cancel(long id);
    /** Several changes in one touch event and one turn. */
    void send(const std::vector<TouchChange>& changes);
    /** Lets `seconds` pass, running the turns of the timers due on the way. */
    void wait(double seconds);

    /** Fingers down together at `p` (spread 20 pt apart) and up `hold` seconds later. */
    void tap(Point p, int fingers = 1, double hold = 0.05);
    /** `count` taps at `p`, `gap` seconds between one lift and the next touch. */
    void taps(Point p, int count, double gap = 0.1);
    /** One finger from `from` to `to` in `steps` moves over `duration`, then lifted unless told. */
    void drag(Point from, Point to, double duration = 0.25, int steps = 10, bool lift = true);
    void longPress(Point p, double hold);
    /** Two fingers about `centre` on a horizontal line, their distance going from `fromSpan` to
        `toSpan` in `steps` moves over `duration`, then lifted. */
    void pinch(Point centre, double fromSpan, double toSpan, double duration = 0.3, int steps = 10);

    struct Step {
        double at = 0;  // seconds after play begins
        std::vector<TouchChange> changes;
    };
    /** Plays the steps in time order, each in its own turn at its time. */
    void play(const std::vector<Step>& script);

    /** Where a finger of the script last was. */
    Point location(long id) const;
    TouchDispatcher& dispatcher() const { return d_; }

private:
    long nextId();
    TouchDispatcher& d_;
    std::map<long, Point> where_;
    long next_ = 100;
};

} // namespace ui
