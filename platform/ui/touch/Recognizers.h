#pragma once

// The recogniser kinds, with these thresholds (points are window points):
//   tap:        fails after 10 pt of movement or 0.75 s held; a further tap must start within
//               0.35 s of the last one ending and within 44 pt of the first;
//   long press: 0.5 s held within 10 pt;
//   pan:        begins after 10 pt; translation is measured from the touch-down point;
//   pinch:      two touches and 8 pt of span change; it continues while any of its touches stays
//               and re-bases its span when the number of touches changes;
//   swipe:      at least 50 pt within 0.5 s, with the cross movement at most half of it.

#include "platform/ui/touch/GestureRecognizer.h"

#include <algorithm>
#include <deque>
#include <map>

namespace ui {

class TapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kAllowableMovement = 10, kMaximumHold = 0.75, kNextTapDelay = 0.35,
                            kNextTapDistance = 44;

    int numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(int n) { taps_ = std::max(1, n); }
    int numberOfTouchesRequired() const { return fingers_; }
    void setNumberOfTouchesRequired(int n) { fingers_ = std::max(1, n); }

    int bindingPriority() const override { return std::max(1, taps_); }
    /** A tap is never prevented by one that needs fewer taps. */
    bool canBePreventedByGestureRecognizer(const GestureRecognizer& other) const override;

    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void reset() override;

private:
    int taps_ = 1, fingers_ = 1;
    int tapsDone_ = 0;
    std::size_t maxTouches_ = 0;
    Point firstLocation_;
    std::map<const Touch*, Point> downPoints_;
};

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    double minimumPressDuration() const { return duration_; }
    void setMinimumPressDuration(double s) { duration_ = s; }
    double allowableMovement() const { return movement_; }
    void setAllowableMovement(double pt) { movement_ = pt; }
    int numberOfTouchesRequired() const { return fingers_; }
    void setNumberOfTouchesRequired(int n) { fingers_ = std::max(1, n); }

    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void reset() override;

private:
    double duration_ = 0.5, movement_ = 10;
    int fingers_ = 1;
    std::map<const Touch*, Point> downPoints_;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 10;

    std::size_t minimumNumberOfTouches() const { return min_; }
    void setMinimumNumberOfTouches(std::size_t n) { min_ = std::max<std::size_t>(1, n); }
    std::size_t maximumNumberOfTouches() const { return max_; }
    void setMaximumNumberOfTouches(std::size_t n) { max_ = std::max<std::size_t>(1, n); }

    /** The movement of the touches' centroid since touch-down, in `v`'s coordinate space (its
        scroll offset plays no part). */
    Point translationInView(const View* v) const;
    void setTranslation(Point t, const View* v);
    /** Points per second over the last 0.1 s, in `v`'s coordinate space. */
    Point velocityInView(const View* v) const;

    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void reset() override;

protected:
    /** Asked once the touches have moved 10 pt (window translation); NO fails the pan. */
    virtual bool shouldBeginWithTranslation(Point) { return true; }

private:
    Point centroidOf(const TouchSet& touches, const TouchSet& excluding) const;
    void addSample();
    std::size_t min_ = 1, max_ = std::size_t(-1);
    Point origin_;  // window point the translation is measured from
    std::deque<std::pair<double, Point>> samples_;
};

class PinchGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 8;

    /** The span now over the span at touch-down (kept across changes of the number of touches). */
    double scale() const { return scale_; }
    void setScale(double s);
    /** Scale per second over the last 0.1 s. */
    double velocity() const;

    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void reset() override;

private:
    static double spanOf(const TouchSet& touches);
    TouchSet remaining(const TouchSet& excluding) const;
    void addSample();
    double initialSpan_ = 0, baseSpan_ = 0, scale_ = 1;
    std::deque<std::pair<double, double>> samples_;
};

enum SwipeDirection : unsigned { SwipeRight = 1, SwipeLeft = 2, SwipeUp = 4, SwipeDown = 8 };

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kMinimumDistance = 50, kMaximumDuration = 0.5;

    unsigned direction() const { return direction_; }
    void setDirection(unsigned d) { direction_ = d ? d : unsigned(SwipeRight); }
    int numberOfTouchesRequired() const { return fingers_; }
    void setNumberOfTouchesRequired(int n) { fingers_ = std::max(1, n); }

    /** Virtual so that a subclass can act at touch-down and then call this. */
    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void reset() override;

private:
    unsigned direction_ = SwipeRight;
    int fingers_ = 1;
    Point start_;
    bool started_ = false;
};

} // namespace ui
