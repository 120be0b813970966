/*
 * Turns scripted gestures into batches of touch changes and delivers each batch to the dispatcher
 * in one turn of the main run loop. The gesture helpers build the batches, let time pass between
 * them with wait, and deliver through send, which records finger positions before posting. A lift
 * without a point reads that record, so a finger has to go down before it is lifted.
 */
#include "platform/ui/touch/TouchSynth.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace ui {

TouchSynth::TouchSynth(Window& window) : d_(TouchDispatcher::forWindow(window)) {}

// Ids count up from 100, so ids passed by hand to down stay clear of the gestures' while they are
// below 100.
long TouchSynth::nextId() { return next_++; }

Point TouchSynth::location(long id) const {
    auto it = where_.find(id);
    return it == where_.end() ? Point{} : it->second;
}

void TouchSynth::send(const std::vector<TouchChange>& changes) {
    for (auto& c : changes) {
        if (c.phase == TouchPhase::Ended || c.phase == TouchPhase::Cancelled) where_.erase(c.id);
        else where_[c.id] = c.location;
    }
    auto& loop = fnd::RunLoop::main();
    loop.post([this, changes] { d_.sendTouches(changes); });
    loop.runOnce();
}

void TouchSynth::down(long id, Point p) { send({{id, TouchPhase::Began, p}}); }
void TouchSynth::move(long id, Point p) { send({{id, TouchPhase::Moved, p}}); }
void TouchSynth::up(long id) { send({{id, TouchPhase::Ended, location(id)}}); }
void TouchSynth::cancel(long id) { send({{id, TouchPhase::Cancelled, location(id)}}); }
void TouchSynth::wait(double seconds) {
    if (seconds > 0) fnd::RunLoop::main().advance(seconds);
}

void TouchSynth::tap(Point p, int fingers, double hold) {
    std::vector<TouchChange> downs, ups;
    for (int i = 0; i < fingers; ++i) {
        long id = nextId();
        Point q{p.x + 20.0 * i, p.y};
        downs.push_back({id, TouchPhase::Began, q});
        ups.push_back({id, TouchPhase::Ended, q});
    }
    send(downs);
    wait(hold);
    send(ups);
}

void TouchSynth::taps(Point p, int count, double gap) {
    for (int i = 0; i < count; ++i) {
        if (i) wait(gap);
        tap(p);
    }
}

void TouchSynth::drag(Point from, Point to, double duration, int steps, bool lift) {
    long id = nextId();
    steps = std::max(1, steps);
    down(id, from);
    for (int i = 1; i <= steps; ++i) {
        wait(duration / steps);
        double f = double(i) / steps;
        move(id, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    if (lift) up(id);
}

void TouchSynth::longPress(Point p, double hold) {
    long id = nextId();
    down(id, p);
    wait(hold);
    up(id);
}

void TouchSynth::pinch(Point centre, double fromSpan, double toSpan, double duration, int steps) {
    long a = nextId(), b = nextId();
    // Both fingers share a batch, so they are delivered as one set: a span of 150 puts them 75
    // either side of the centre.
    auto at = [&](double span, TouchPhase ph) {
        return std::vector<TouchChange>{{a, ph, {centre.x - span / 2, centre.y}}, {b, ph, {centre.x + span / 2, centre.y}}};
    };
    steps = std::max(1, steps);
    send(at(fromSpan, TouchPhase::Began));
    for (int i = 1; i <= steps; ++i) {
        wait(duration / steps);
        send(at(fromSpan + (toSpan - fromSpan) * i / steps, TouchPhase::Moved));
    }
    send(at(toSpan, TouchPhase::Ended));
}

void TouchSynth::play(const std::vector<Step>& script) {
    auto steps = script;
    // Stable, so steps with equal times keep their script order.
    std::stable_sort(steps.begin(), steps.end(), [](auto& x, auto& y) { return x.at < y.at; });
    double start = fnd::RunLoop::main().now();
    for (auto& s : steps) {
        // Measured from the start of play, so time used by earlier steps does not add up; a step
        // already due gets no wait.
        wait(start + s.at - fnd::RunLoop::main().now());
        send(s.changes);
    }
}

} // namespace ui
