#pragma once

#include "platform/ui/Geometry.h"

#include <vector>

namespace ui {

/** A mutable path of sub-paths, recorded as elements so it can be inspected and replayed. Arcs
    follow the drawing convention of the Parts: angles in radians measured from +x towards +y of
    the path's own coordinates, and `clockwise` meaning a decreasing angle. */
class Path {
public:
    enum class Kind { Move, Line, Quad, Curve, Close };
    struct Element {
        Kind kind;
        Point p[3];
    };

    void moveTo(Point p);
    void addLineTo(Point p);
    void addQuadCurveTo(Point control, Point end);
    void addCurveTo(Point c1, Point c2, Point end);
    void closeSubpath();
    void addRect(const Rect& r);
    void addEllipseInRect(const Rect& r);
    /** Joins the current point (if any) to the arc's start with a line, then adds the arc. A sweep
        of at least 2π in the arc's direction is a full circle; equal angles add only the joining line. */
    void addArc(Point centre, double radius, double startAngle, double endAngle, bool clockwise);
    void addPath(const Path& other);
    void transform(const AffineTransform& t);

    bool isEmpty() const { return elements_.empty(); }
    bool hasCurrentPoint() const { return hasCurrent_; }
    Point currentPoint() const { return current_; }
    /** The box of every point of the path, control points included. */
    Rect boundingBox() const;
    const std::vector<Element>& elements() const { return elements_; }
    /** Whether p lies inside the filled path (non-zero winding). */
    bool contains(Point p) const;

    static Path rect(const Rect& r) { Path p; p.addRect(r); return p; }
    static Path roundedRect(const Rect& r, double radius);
    static Path ellipse(const Rect& r) { Path p; p.addEllipseInRect(r); return p; }

private:
    std::vector<Element> elements_;
    Point current_, start_;
    bool hasCurrent_ = false;
};

} // namespace ui
