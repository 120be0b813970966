/*
 * Records shapes as a flat list of elements and answers questions about the result. The current
 * point and the start of the sub-path are tracked beside the list, so that the next segment knows
 * where it begins. Rectangles, ellipses and arcs are broken down into moves, lines, cubic curves
 * and closes, which lets transforms and bounds work on plain points. The inside test is left to Qt
 * on a converted path.
 */
#include "platform/ui/Path.h"

#include "platform/ui/QtBridge.h"

#include <cmath>
#include <numbers>

namespace ui {

void Path::moveTo(Point p) {
    elements_.push_back({Kind::Move, {p, {}, {}}});
    current_ = start_ = p;
    hasCurrent_ = true;
}

void Path::addLineTo(Point p) {
    // With no current point there is nothing to draw from, so the line becomes a move. The curve
    // methods start at their first control point instead.
    if (!hasCurrent_) { moveTo(p); return; }
    elements_.push_back({Kind::Line, {p, {}, {}}});
    current_ = p;
}

void Path::addQuadCurveTo(Point control, Point end) {
    if (!hasCurrent_) moveTo(control);
    elements_.push_back({Kind::Quad, {control, end, {}}});
    current_ = end;
}

void Path::addCurveTo(Point c1, Point c2, Point end) {
    if (!hasCurrent_) moveTo(c1);
    elements_.push_back({Kind::Curve, {c1, c2, end}});
    current_ = end;
}

void Path::closeSubpath() {
    if (!hasCurrent_) return;
    elements_.push_back({Kind::Close, {}});
    // Drawing may go on after a close without a new move; it then continues from the start of the
    // closed sub-path.
    current_ = start_;
}

void Path::addRect(const Rect& r) {
    moveTo({r.minX(), r.minY()});
    addLineTo({r.maxX(), r.minY()});
    addLineTo({r.maxX(), r.maxY()});
    addLineTo({r.minX(), r.maxY()});
    closeSubpath();
}

void Path::addEllipseInRect(const Rect& r) {
    // Four cubic quarters, the usual 0.5523 control distance.
    const double k = 0.5522847498;
    double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    moveTo({cx + rx, cy});
    addCurveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    addCurveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    addCurveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    addCurveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    closeSubpath();
}

void Path::addArc(Point c, double radius, double a0, double a1, bool clockwise) {
    constexpr double twoPi = 2 * std::numbers::pi;
    Point start{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
    if (hasCurrent_) addLineTo(start); else moveTo(start);
    double sweep;  // signed, in the path's angle direction
    if (clockwise) {
        double d = a0 - a1;
        // The two fmod calls bring any smaller difference into the range from 0 up to, but not
        // including, a full turn. Clockwise from -π/2 to π gives d = -3π/2, which becomes π/2, and
        // the sweep is then -π/2.
        sweep = d >= twoPi ? twoPi : std::fmod(std::fmod(d, twoPi) + twoPi, twoPi);
        sweep = -sweep;
    } else {
        double d = a1 - a0;
        sweep = d >= twoPi ? twoPi : std::fmod(std::fmod(d, twoPi) + twoPi, twoPi);
    }
    if (sweep == 0 || radius <= 0) return;
    // Cubic segments of at most a quarter turn each.
    int n = int(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9));
    // Three quarters of a turn gives three steps of a quarter. The 1e-9 subtracted above keeps
    // rounding noise from adding an extra segment to an exact multiple.
    double step = sweep / n;
    // For a quarter turn this is about 0.5523, the ellipse's constant. A negative step makes k
    // negative, which turns the control points round for clockwise arcs.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < n; ++i) {
        // The last segment ends at the exact final angle, not at the sum of rounded steps.
        double b = (i == n - 1) ? a0 + sweep : a + step;
        Point p0{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
        Point p3{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
        Point c1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
        Point c2{p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b)};
        addCurveTo(c1, c2, p3);
        a = b;
    }
}

void Path::addPath(const Path& other) {
    for (const auto& e : other.elements_) elements_.push_back(e);
    // No line joins the two paths; later segments continue from the other path's current point.
    if (other.hasCurrent_) { current_ = other.current_; start_ = other.start_; hasCurrent_ = true; }
}

void Path::transform(const AffineTransform& t) {
    for (auto& e : elements_)
        for (auto& p : e.p) p = t.apply(p);
    // These must move with the elements, or the next segment or close would refer to the old
    // place.
    current_ = t.apply(current_);
    start_ = t.apply(start_);
}

Rect Path::boundingBox() const {
    Rect box = Rect::null();
    for (const auto& e : elements_) {
        // Counts only the points each kind uses, since the remaining slots hold defaults that are
        // not on the path. An empty path gives the null rectangle.
        int n = e.kind == Kind::Curve ? 3 : e.kind == Kind::Quad ? 2 : e.kind == Kind::Close ? 0 : 1;
        for (int i = 0; i < n; ++i) box = box.unionWith(Rect(e.p[i], {}));
    }
    return box;
}

bool Path::contains(Point p) const { return qt::toQPath(*this).contains(QPointF(p.x, p.y)); }

Path Path::roundedRect(const Rect& r, double radius) {
    Path p;
    if (radius <= 0) { p.addRect(r); return p; }
    // Limits the radius to half the shorter side: 30 on a 100 by 20 rectangle becomes 10.
    double rr = std::min(radius, std::min(r.width(), r.height()) * 0.5);
    double x = r.minX(), y = r.minY(), w = r.width(), h = r.height();
    const double pi = std::numbers::pi;
    // Starts midway along the minY edge and goes round by decreasing x first. The line that addArc
    // draws to each arc's start forms the straight sides, and the close draws the last half edge.
    p.moveTo({x + w * 0.5, y});
    p.addArc({x + rr, y + rr}, rr, -pi / 2, pi, true);
    p.addArc({x + rr, y + h - rr}, rr, pi, pi / 2, true);
    p.addArc({x + w - rr, y + h - rr}, rr, pi / 2, 0, true);
    p.addArc({x + w - rr, y + rr}, rr, 0, -pi / 2, true);
    p.closeSubpath();
    return p;
}

} // namespace ui
