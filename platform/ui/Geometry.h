/*
 * Plain value types for layout, drawing and hit tests: points, sizes, rectangles, insets and
 * affine transforms. Operations return new values and leave their operands alone. Rectangles may
 * have negative sizes, so the edge accessors sort the two sides before other methods use them. A
 * special null rectangle, marked by an infinite origin, stands for "no area at all" and passes
 * through intersection and union.
 */
#pragma once

#include <algorithm>
#include <cmath>

namespace ui {

/** A point in a view's or layer's coordinates (points, y down). */
struct Point {
    double x = 0, y = 0;
    constexpr Point() = default;
    constexpr Point(double x_, double y_) : x(x_), y(y_) {}
    // Exact comparison of doubles, without a tolerance; values that went through different
    // arithmetic may differ in the last bits.
    friend constexpr bool operator==(const Point&, const Point&) = default;
    constexpr Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    constexpr Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
    double width = 0, height = 0;
    constexpr Size() = default;
    constexpr Size(double w, double h) : width(w), height(h) {}
    friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;
    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double w, double h) : origin(x, y), size(w, h) {}
    friend constexpr bool operator==(const Rect&, const Rect&) = default;

    /** The same rectangle with a non-negative width and height. */
    Rect standardized() const {
        Rect r = *this;
        // Moves the origin to the other edge before flipping the sign: x 10 with width -4 becomes
        // x 6 with width 4.
        if (r.size.width < 0) { r.origin.x += r.size.width; r.size.width = -r.size.width; }
        if (r.size.height < 0) { r.origin.y += r.size.height; r.size.height = -r.size.height; }
        return r;
    }
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    // Needs no sorting: from x 10 with width -4 the middle is 8 either way.
    double midX() const { return origin.x + size.width * 0.5; }
    double midY() const { return origin.y + size.height * 0.5; }
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    Point center() const { return {midX(), midY()}; }
    // Broader than isNull: a rectangle with no width still has a position, and unionWith still
    // takes it into account.
    bool isEmpty() const { return size.width == 0 || size.height == 0 || isNull(); }
    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    /** Half-open containment, as hit tests use it. */
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Rectangles that only share an edge have a zero-width or zero-height intersection, so they
    // don't count as intersecting.
    bool intersects(const Rect& o) const { return !intersection(o).isNull() && !intersection(o).isEmpty(); }
    Rect insetBy(double dx, double dy) const {
        Rect r = standardized();
        r.origin.x += dx; r.origin.y += dy; r.size.width -= 2 * dx; r.size.height -= 2 * dy;
        // Shrinking past the middle gives null: 10 by 10 inset by 6 would be -2 wide. Inset by 5
        // leaves a zero-size rectangle at the centre, which is empty but not null.
        if (r.size.width < 0 || r.size.height < 0) return null();
        return r;
    }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    Rect intersection(const Rect& o) const {
        double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
        double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        // The comparison is strict, so touching edges give an empty rectangle with a position
        // rather than null.
        if (isNull() || o.isNull() || x1 < x0 || y1 < y0) return null();
        return {x0, y0, x1 - x0, y1 - y0};
    }
    Rect unionWith(const Rect& o) const {
        // Null is the neutral element, so a running union can start from null().
        if (isNull()) return o;
        if (o.isNull()) return *this;
        double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
        double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
        return {x0, y0, x1 - x0, y1 - y0};
    }
    /** The smallest rectangle with whole-number edges that contains this one. */
    Rect integral() const {
        // Null has to leave early, since subtracting infinite edges would give NaN sizes.
        if (isNull()) return *this;
        double x0 = std::floor(minX()), y0 = std::floor(minY());
        double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
        return {x0, y0, x1 - x0, y1 - y0};
    }
    static Rect null() { return {INFINITY, INFINITY, 0, 0}; }
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    friend constexpr bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

/** A 2-D affine transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty. */
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    friend constexpr bool operator==(const AffineTransform&, const AffineTransform&) = default;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double angle) {
        // With y pointing down, a positive angle turns clockwise on screen: a quarter turn takes
        // (1, 0) to (0, 1).
        double s = std::sin(angle), co = std::cos(angle);
        return {co, s, -s, co, 0, 0};
    }
    bool isIdentity() const { return *this == AffineTransform{}; }
    /** This transform followed by t. */
    AffineTransform concat(const AffineTransform& t) const {
        return {a * t.a + b * t.c,       a * t.b + b * t.d,       c * t.a + d * t.c,
                c * t.b + d * t.d,       tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
    }
    // The new step goes in front of the existing transform, not after it. scale(2,
    // 2).translated(10, 0) takes (0, 0) to (10, 0) and then to (20, 0). scaled and rotated work
    // the same way.
    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotated(double angle) const { return rotation(angle).concat(*this); }
    AffineTransform inverted() const {
        double det = a * d - b * c;
        // A zero determinant, as from a scale by 0, has no inverse; the transform is returned
        // unchanged, so callers that need a real inverse must check first.
        if (det == 0) return *this;
        AffineTransform r{d / det, -b / det, -c / det, a / det, 0, 0};
        // The offset is undone through the already inverted matrix, so a, b, c and d of r must be
        // set before this.
        r.tx = -(tx * r.a + ty * r.c);
        r.ty = -(tx * r.b + ty * r.d);
        return r;
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // Leaves out the translation, as a size has no position. Components can come out negative
    // under a flip or rotation.
    Size applySize(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    /** The bounding box of the transformed rectangle. */
    Rect apply(const Rect& r) const {
        // All four corners are needed because a rotation can make any of them the extreme: {0, 0,
        // 2, 1} turned by a quarter becomes {-1, 0, 1, 2}.
        Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                      apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
        double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (auto& q : p) { x0 = std::min(x0, q.x); x1 = std::max(x1, q.x); y0 = std::min(y0, q.y); y1 = std::max(y1, q.y); }
        return {x0, y0, x1 - x0, y1 - y0};
    }
};

} // namespace ui
