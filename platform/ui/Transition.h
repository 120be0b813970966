#pragma once
// A layer transition: what a layer shows now cross-fades into what it shows once this turn's
// changes are made (a push without animation, a view replaced), as the editors do when they
// open and close with a 0.5 s fade.

#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"

#include <functional>
#include <string>

namespace ui {

struct Transition {
    double duration = 0.25;
    AnimationCurve timing = AnimationCurve::EaseInOut;
    /** "fromTop" and the like; a fade looks the same from every side. */
    std::string subtype;

    static Transition fade(double duration, AnimationCurve timing = AnimationCurve::EaseInOut, std::string subtype = {}) {
        return {duration, timing, std::move(subtype)};
    }
    /** Snapshots the layer now and fades the snapshot out above its sublayers; the completion
        runs when the snapshot has gone. Main thread only. */
    void addToLayer(Layer& layer, std::function<void(bool finished)> completion = nullptr) const;
};

} // namespace ui
