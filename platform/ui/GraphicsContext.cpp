/*
 * Draws shapes, images, gradients and text through a QPainter, and creates bitmaps to draw into.
 * Fills, strokes, images, gradients and text end in Impl::draw, which takes the operation as a
 * callback and applies alpha, blend mode, shadow and mask around it. The graphics state lives in
 * two places, transform, clip and render hints in the painter and the rest in Impl::State, so both
 * must be saved and restored together. The current path belongs to neither and survives a restore.
 * ImageContext owns a bitmap and its painter, puts a GraphicsContext over them with contextOn, and
 * copies the pixels out on request.
 */
#include "platform/ui/GraphicsContext.h"

#include "platform/ui/QtBridge.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QRadialGradient>

#include <cmath>
#include <functional>

namespace ui {

namespace qt {

// Copies the elements one for one, leaving the points in user space; the painter's transform
// applies only when the result is drawn. The fill rule is set here because a QPainterPath starts
// out as odd-even, while paths passed straight to fillPath or clipToPath are meant to use non-zero
// winding.
QPainterPath toQPath(const Path& path) {
    QPainterPath q;
    q.setFillRule(Qt::WindingFill);
    for (const auto& e : path.elements()) {
        switch (e.kind) {
        case Path::Kind::Move: q.moveTo(toQ(e.p[0])); break;
        case Path::Kind::Line: q.lineTo(toQ(e.p[0])); break;
        case Path::Kind::Quad: q.quadTo(toQ(e.p[0]), toQ(e.p[1])); break;
        case Path::Kind::Curve: q.cubicTo(toQ(e.p[0]), toQ(e.p[1]), toQ(e.p[2])); break;
        case Path::Kind::Close: q.closeSubpath(); break;
        }
    }
    return q;
}

QPainter::CompositionMode toQ(BlendMode m) {
    switch (m) {
    case BlendMode::Normal: return QPainter::CompositionMode_SourceOver;
    case BlendMode::Multiply: return QPainter::CompositionMode_Multiply;
    case BlendMode::Screen: return QPainter::CompositionMode_Screen;
    case BlendMode::Overlay: return QPainter::CompositionMode_Overlay;
    case BlendMode::Darken: return QPainter::CompositionMode_Darken;
    case BlendMode::Lighten: return QPainter::CompositionMode_Lighten;
    case BlendMode::Difference: return QPainter::CompositionMode_Difference;
    case BlendMode::Copy: return QPainter::CompositionMode_Source;
    case BlendMode::Clear: return QPainter::CompositionMode_Clear;
    case BlendMode::SourceIn: return QPainter::CompositionMode_SourceIn;
    case BlendMode::DestinationIn: return QPainter::CompositionMode_DestinationIn;
    case BlendMode::DestinationOut: return QPainter::CompositionMode_DestinationOut;
    case BlendMode::SourceAtop: return QPainter::CompositionMode_SourceAtop;
    }
    // Reached only by a value outside the enumerators above; it then paints as Normal.
    return QPainter::CompositionMode_SourceOver;
}

// Blurs in place and reads every pixel as a 32-bit QRgb, so the image must be in such a format.
// The channels are averaged separately, which is right only for premultiplied colour: with
// straight colour, transparent pixels would bleed their hidden colour into the edges.
void blur(QImage& img, double radius) {
    int r = int(std::lround(radius / 2));  // three box passes of width 2r+1 ≈ a Gaussian of σ ≈ radius/2
    // Radii that round to zero leave the image untouched: 0.9 gives lround(0.45) = 0, while 1
    // gives lround(0.5) = 1 and a window of 3 pixels.
    if (r <= 0 || img.isNull()) return;
    int w = img.width(), h = img.height();
    auto pass = [&](bool horizontal) {
        int n = horizontal ? w : h, lines = horizontal ? h : w;
        // The line is read from a copy because the results go back into the same pixels; without
        // it the sliding sum would subtract values that are already blurred.
        std::vector<QRgb> buf(static_cast<size_t>(n));
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i]
                                  : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
            };
            for (int i = 0; i < n; ++i) buf[size_t(i)] = at(i);
            int sa = 0, sr = 0, sg = 0, sb = 0, win = 2 * r + 1;
            auto add = [&](int i, int sign) {
                // Pixels beyond the ends count as transparent, yet the sums are still divided by
                // the full window, so content touching the border fades there.
                if (i < 0 || i >= n) return;
                QRgb p = buf[size_t(i)];
                sa += sign * qAlpha(p); sr += sign * qRed(p); sg += sign * qGreen(p); sb += sign * qBlue(p);
            };
            // The sums start with the window around pixel 0. Each step then drops the pixel
            // leaving on the left and adds the one entering on the right, so the cost per pixel
            // doesn't grow with r. With r = 2, moving from pixel 5 to 6 removes pixel 3 and adds
            // pixel 8.
            for (int i = -r; i <= r; ++i) add(i, 1);
            for (int i = 0; i < n; ++i) {
                at(i) = qRgba(sr / win, sg / win, sb / win, sa / win);
                add(i - r, -1);
                add(i + r + 1, 1);
            }
        }
    };
    for (int k = 0; k < 3; ++k) { pass(true); pass(false); }
}

} // namespace qt

struct GraphicsContext::Impl {
    // Borrowed: contextOn stores the address of the caller's painter, which has to outlive this
    // context.
    QPainter* painter = nullptr;
    std::unique_ptr<QPainter> owned;
    Size points;
    // Kept apart from the painter's current transform so that shadows keep their size and
    // direction when the user space is scaled or rotated later.
    QTransform base;  // user space at creation → device pixels

    // The part of the graphics state that QPainter isn't given until something is drawn. Setters
    // only write here, so a change affects later drawings and not earlier ones.
    struct State {
        Color fill = Color::black();
        Color stroke = Color::black();
        double lineWidth = 1;
        double alpha = 1;
        BlendMode blend = BlendMode::Normal;
        LineCap cap = LineCap::Butt;
        LineJoin join = LineJoin::Miter;
        std::vector<double> dash;
        double dashPhase = 0;
        bool shadow = false;
        Size shadowOffset;
        double shadowBlur = 0;
        Color shadowColor;
        // Shared between saved states and never modified once stored; clipToMask builds a new
        // image instead, so restoring a state brings its earlier mask back.
        std::shared_ptr<QImage> mask;  // device-space coverage in alpha
    };
    State st;
    std::vector<State> stack;
    // Holds user-space points that are transformed at the moment of drawing or clipping, not when
    // they are added. A translation between addLineTo and strokePath therefore moves the whole
    // path.
    QPainterPath current;

    QPen pen() const {
        QPen p(qt::toQColor(st.stroke));
        p.setWidthF(st.lineWidth);
        p.setCapStyle(st.cap == LineCap::Butt ? Qt::FlatCap : st.cap == LineCap::Round ? Qt::RoundCap : Qt::SquareCap);
        p.setJoinStyle(st.join == LineJoin::Miter ? Qt::MiterJoin : st.join == LineJoin::Round ? Qt::RoundJoin : Qt::BevelJoin);
        // Qt measures dashes in multiples of the pen width, so lengths and phase are divided by
        // it: a dash of 6 at width 2 becomes 3. Width 0 is left solid, since the division would
        // have no result.
        if (!st.dash.empty() && st.lineWidth > 0) {
            QList<qreal> d;
            for (double v : st.dash) d << std::max(1e-3, v / st.lineWidth);
            // Qt expects dashes and gaps in pairs, so an odd list repeats its last entry: a single
            // length of 3 means 3 on and 3 off.
            if (d.size() % 2) d << d.back();
            p.setDashPattern(d);
            p.setDashOffset(st.dashPhase / st.lineWidth);
        }
        return p;
    }

    /** Runs a drawing with the state's alpha, blend mode, shadow and mask clip. */
    void draw(const std::function<void(QPainter&)>& op) {
        QPainter& p = *painter;
        // Without shadow or mask the operation can paint straight onto the target. The save and
        // restore keep the blend mode, opacity and whatever the operation changes, such as the
        // flip in drawImage, from reaching the next drawing.
        if (!st.shadow && !st.mask) {
            p.save();
            p.setCompositionMode(qt::toQ(st.blend));
            p.setOpacity(st.alpha);
            op(p);
            p.restore();
            return;
        }
        QPaintDevice* dev = p.device();
        // Shadow and mask need the finished shape of the drawing, so it is first rendered alone
        // into a transparent layer as large as the whole device. Layer pixels then match device
        // pixels one to one.
        QImage layer = qt::newImage(dev->width(), dev->height(), QImage::Format_ARGB32_Premultiplied);
        {
            QPainter lp(&layer);
            lp.setRenderHints(p.renderHints());
            // The transform has to be set before the clip, because clipPath() answers in the
            // painter's current user space and setClipPath reads it in that of the layer.
            lp.setTransform(p.worldTransform());
            if (p.hasClipping()) lp.setClipPath(p.clipPath());
            op(lp);
            if (st.mask) {
                // The mask is already in device pixels, so the user transform must not apply to
                // it. DestinationIn multiplies the layer by the mask's alpha: a layer alpha of 200
                // under a coverage of 128 leaves about 100.
                lp.resetTransform();
                lp.setClipping(false);
                lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                lp.drawImage(0, 0, *st.mask);
            }
        }
        p.save();
        // The layer already contains the transform; drawing it through the painter's transform
        // would apply it twice. The painter's clip stays in force, for the shadow as well.
        p.resetTransform();
        p.setCompositionMode(qt::toQ(st.blend));
        p.setOpacity(st.alpha);
        if (st.shadow) {
            // The shadow is the layer's silhouette: SourceIn replaces its colour with the shadow
            // colour and keeps its coverage. Since the mask was applied before, the shadow follows
            // the masked shape.
            QImage sh = layer;
            {
                QPainter sp(&sh);
                sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
                sp.fillRect(sh.rect(), qt::toQColor(st.shadowColor));
            }
            // Converts shadow sizes from points to pixels by the length scale of the base
            // transform. A base scale of 2 has determinant 4, so s = 2 and an offset of 3 moves
            // the shadow 6 pixels. fabs allows for a base that mirrors an axis, whose determinant
            // is negative.
            double s = std::sqrt(std::fabs(base.determinant()));
            qt::blur(sh, st.shadowBlur * s);
            p.drawImage(QPointF(st.shadowOffset.width * s, st.shadowOffset.height * s), sh);
        }
        p.drawImage(0, 0, layer);
        p.restore();
    }

    void fill(const QPainterPath& path) {
        // Brush and path are captured by reference, which works because draw runs the callback
        // before it returns.
        QBrush brush(qt::toQColor(st.fill));
        draw([&](QPainter& q) { q.fillPath(path, brush); });
    }
    void stroke(const QPainterPath& path) {
        QPen pe = pen();
        draw([&](QPainter& q) { q.strokePath(path, pe); });
    }
};

GraphicsContext::GraphicsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GraphicsContext::~GraphicsContext() = default;

// Pushes onto our stack and the painter's in step; each save must add exactly one level to both or
// later restores would mix states.
void GraphicsContext::saveGState() {
    impl_->stack.push_back(impl_->st);
    impl_->painter->save();
}

void GraphicsContext::restoreGState() {
    // A surplus restore is ignored before the painter is touched, so levels that the painter's
    // owner saved are not popped.
    if (impl_->stack.empty()) return;
    impl_->st = impl_->stack.back();
    impl_->stack.pop_back();
    impl_->painter->restore();
}

void GraphicsContext::translateCTM(double tx, double ty) { impl_->painter->translate(tx, ty); }
void GraphicsContext::scaleCTM(double sx, double sy) { impl_->painter->scale(sx, sy); }
// Angles come in radians and Qt rotates in degrees: π/2 becomes 90.
void GraphicsContext::rotateCTM(double angle) { impl_->painter->rotate(angle * 180.0 / M_PI); }
// The true argument combines instead of replacing: points pass through t first and then through
// the transform already in place.
void GraphicsContext::concatCTM(const AffineTransform& t) { impl_->painter->setWorldTransform(qt::toQ(t), true); }
AffineTransform GraphicsContext::ctm() const { return qt::fromQ(impl_->painter->worldTransform()); }

void GraphicsContext::setFillColor(Color c) { impl_->st.fill = c; }
void GraphicsContext::setStrokeColor(Color c) { impl_->st.stroke = c; }
void GraphicsContext::setLineWidth(double w) { impl_->st.lineWidth = w; }
void GraphicsContext::setLineCap(LineCap c) { impl_->st.cap = c; }
void GraphicsContext::setLineJoin(LineJoin j) { impl_->st.join = j; }
void GraphicsContext::setLineDash(const std::vector<double>& l, double phase) {
    impl_->st.dash = l;
    impl_->st.dashPhase = phase;
}
void GraphicsContext::setAlpha(double a) { impl_->st.alpha = std::clamp(a, 0.0, 1.0); }
void GraphicsContext::setBlendMode(BlendMode m) { impl_->st.blend = m; }
void GraphicsContext::setShouldAntialias(bool on) { impl_->painter->setRenderHint(QPainter::Antialiasing, on); }

void GraphicsContext::setShadow(Size offset, double blur, Color color) {
    // A fully clear colour turns the shadow off, which also spares draw the separate layer.
    impl_->st.shadow = !color.isClear();
    impl_->st.shadowOffset = offset;
    impl_->st.shadowBlur = blur;
    impl_->st.shadowColor = color;
}
void GraphicsContext::clearShadow() { impl_->st.shadow = false; }

void GraphicsContext::beginPath() { impl_->current = QPainterPath(); }
void GraphicsContext::addPath(const Path& p) { impl_->current.addPath(qt::toQPath(p)); }
void GraphicsContext::moveTo(Point p) { impl_->current.moveTo(qt::toQ(p)); }
void GraphicsContext::addLineTo(Point p) { impl_->current.lineTo(qt::toQ(p)); }
void GraphicsContext::addRect(const Rect& r) { impl_->current.addRect(qt::toQ(r)); }
void GraphicsContext::addArc(Point c, double r, double a0, double a1, bool cw) {
    Path p;
    // An open path hands its last point to the temporary path, so Path::addArc starts with the
    // same current point as the real path.
    if (impl_->current.elementCount() > 0) {
        QPointF cp = impl_->current.currentPosition();
        p.moveTo({cp.x(), cp.y()});
    }
    p.addArc(c, r, a0, a1, cw);
    QPainterPath q = qt::toQPath(p);
    if (impl_->current.elementCount() > 0) {
        // Drop the synthetic move so the arc joins the current sub-path.
        for (int i = 1; i < q.elementCount(); ++i) {
            auto e = q.elementAt(i);
            if (e.type == QPainterPath::LineToElement) impl_->current.lineTo(e.x, e.y);
            else if (e.type == QPainterPath::CurveToElement) {
                // QPainterPath stores a cubic as three consecutive elements: the first control
                // point, the second, and the end point. A curve at index 2 thus uses 3 and 4 too,
                // and the loop resumes at 5.
                auto e1 = q.elementAt(i + 1), e2 = q.elementAt(i + 2);
                impl_->current.cubicTo(e.x, e.y, e1.x, e1.y, e2.x, e2.y);
                i += 2;
            }
        }
    } else {
        impl_->current.addPath(q);
    }
}
void GraphicsContext::closePath() { impl_->current.closeSubpath(); }
void GraphicsContext::fillPath() {
    // The rule is chosen at fill time, as it belongs to the path object. Of two nested rectangles
    // running the same way, this fills the inner one too, while eoFillPath leaves it as a hole.
    impl_->current.setFillRule(Qt::WindingFill);
    impl_->fill(impl_->current);
    beginPath();
}
void GraphicsContext::eoFillPath() {
    impl_->current.setFillRule(Qt::OddEvenFill);
    impl_->fill(impl_->current);
    beginPath();
}
void GraphicsContext::strokePath() {
    impl_->stroke(impl_->current);
    beginPath();
}
void GraphicsContext::clip() {
    // Intersecting can only narrow the clip; the way back to a wider one is restoreGState.
    impl_->painter->setClipPath(impl_->current, Qt::IntersectClip);
    beginPath();
}

void GraphicsContext::fillPath(const Path& p) { impl_->fill(qt::toQPath(p)); }
void GraphicsContext::strokePath(const Path& p) { impl_->stroke(qt::toQPath(p)); }
void GraphicsContext::fillRect(const Rect& r) {
    QPainterPath q;
    q.addRect(qt::toQ(r));
    impl_->fill(q);
}
void GraphicsContext::strokeRect(const Rect& r) {
    QPainterPath q;
    q.addRect(qt::toQ(r));
    impl_->stroke(q);
}
// Bypasses draw, so alpha, blend mode, shadow and mask have no effect here; the painter's
// transform and clip still do.
void GraphicsContext::clearRect(const Rect& r) {
    QPainter& p = *impl_->painter;
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(qt::toQ(r), Qt::transparent);
    p.restore();
}
void GraphicsContext::fillEllipseInRect(const Rect& r) { fillPath(Path::ellipse(r)); }
void GraphicsContext::strokeEllipseInRect(const Rect& r) { strokePath(Path::ellipse(r)); }
void GraphicsContext::strokeLine(Point a, Point b) {
    QPainterPath q;
    q.moveTo(qt::toQ(a));
    q.lineTo(qt::toQ(b));
    impl_->stroke(q);
}

void GraphicsContext::clipToRect(const Rect& r) { impl_->painter->setClipRect(qt::toQ(r), Qt::IntersectClip); }
void GraphicsContext::clipToPath(const Path& p) { impl_->painter->setClipPath(qt::toQPath(p), Qt::IntersectClip); }

// Turns the mask into a device-sized coverage image, using the transform in force now. Later
// changes of the transform don't move it, and everything outside rect stays at coverage 0.
void GraphicsContext::clipToMask(const Rect& rect, const Image& mask) {
    QPainter& p = *impl_->painter;
    const QImage& src = qt::qimage(mask);
    // Coverage as the alpha of white.
    QImage cov = qt::newImage(src.width(), src.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < src.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(cov.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            int c;
            if (src.format() == QImage::Format_Grayscale8) {
                int s = src.constScanLine(y)[x];
                // An image mask is inverted: a level of 200 gives a coverage of 55, whereas the
                // same level in a grey image gives 200.
                c = mask.kind() == Image::Kind::Mask ? 255 - s : s;
            } else {
                c = qAlpha(reinterpret_cast<const QRgb*>(src.constScanLine(y))[x]);
            }
            // All four channels hold c because the format is premultiplied: white at alpha c is
            // stored as (c, c, c, c).
            out[x] = qRgba(c, c, c, c);
        }
    }
    QPaintDevice* dev = p.device();
    auto m = std::make_shared<QImage>(qt::newImage(dev->width(), dev->height(), QImage::Format_ARGB32_Premultiplied));
    {
        QPainter mp(m.get());
        mp.setRenderHint(QPainter::SmoothPixmapTransform);
        mp.setTransform(p.worldTransform());
        // Puts the bitmap's first row at maxY and its last at minY, the same mapping as in
        // drawImage.
        mp.translate(rect.minX(), rect.maxY());
        mp.scale(1, -1);
        mp.drawImage(QRectF(0, 0, rect.width(), rect.height()), cov);
        // An earlier mask is multiplied in, so nested masks narrow each other: half coverage in
        // both leaves about a quarter.
        if (impl_->st.mask) {
            mp.resetTransform();
            mp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            mp.drawImage(0, 0, *impl_->st.mask);
        }
    }
    impl_->st.mask = std::move(m);
}

Rect GraphicsContext::clipBoundingBox() const {
    QPainter& p = *impl_->painter;
    if (p.hasClipping()) return qt::fromQ(p.clipBoundingRect());
    QPaintDevice* dev = p.device();
    QRectF whole(0, 0, dev->width(), dev->height());
    // Maps the device rectangle back through the inverse transform: a 200 by 100 pixel target at
    // scale 2 gives a box of 100 by 50. Under rotation the result is the box around the turned
    // rectangle.
    return qt::fromQ(p.worldTransform().inverted().mapRect(whole));
}

void GraphicsContext::drawImage(const Rect& rect, const Image& image) {
    const QImage& q = qt::qimage(image);
    Rect r = rect.standardized();
    bool smooth = true;
    impl_->draw([&](QPainter& p) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        p.translate(r.minX(), r.maxY());
        p.scale(1, -1);
        p.drawImage(QRectF(0, 0, r.width(), r.height()), q);
    });
}

namespace {
QGradientStops stopsOf(const Gradient& g) {
    QGradientStops stops;
    for (const auto& s : g.stops()) {
        double loc = std::clamp(s.location, 0.0, 1.0);
        // Qt merges stops of equal location; nudging keeps the hard edge a repeated stop asks for.
        if (!stops.empty() && loc <= stops.back().first) {
            // Stops at 0.5 and 0.5 become 0.5 and 0.500001. At the upper end there is no room to
            // move up, so the previous stop steps back to 0.999999 and this one takes 1.
            if (stops.back().first + 1e-6 <= 1.0) loc = stops.back().first + 1e-6;
            else { stops.back().first = std::max(0.0, 1.0 - 1e-6); loc = 1.0; }
        }
        stops.append({loc, qt::toQColor(s.color)});
    }
    return stops;
}
} // namespace

void GraphicsContext::drawLinearGradient(const Gradient& g, Point a, Point b, GradientOptions o) {
    if (g.stops().empty()) return;
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    // Start and end at the same point give no direction to run along, so nothing is drawn, even
    // with the extension options set.
    if (len <= 0) return;
    QLinearGradient lg(qt::toQ(a), qt::toQ(b));
    lg.setStops(stopsOf(g));
    lg.setSpread(QGradient::PadSpread);
    // Qt always pads; the band between the perpendiculars at the ends keeps "not extended" exact.
    Rect box = clipBoundingBox();
    // A length that reaches past every corner of the visible box from a: the distance to one
    // corner plus the box's diagonal bounds the distance to the others.
    double far = std::hypot(box.width(), box.height()) + std::hypot(box.minX() - a.x, box.minY() - a.y) + len + 1;
    // u runs along the gradient and n across it, both of length 1. From (0,0) to (10,0) u is (1,0)
    // and n is (0,1), so without extension the band covers x from 0 to 10 and y from -far to far.
    double ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
    double t0 = o.drawsBeforeStart ? -far : 0, t1 = o.drawsAfterEnd ? len + far : len;
    QPolygonF band;
    band << QPointF(a.x + ux * t0 + nx * far, a.y + uy * t0 + ny * far)
         << QPointF(a.x + ux * t1 + nx * far, a.y + uy * t1 + ny * far)
         << QPointF(a.x + ux * t1 - nx * far, a.y + uy * t1 - ny * far)
         << QPointF(a.x + ux * t0 - nx * far, a.y + uy * t0 - ny * far);
    QPainterPath path;
    path.addPolygon(band);
    path.closeSubpath();
    QBrush brush(lg);
    impl_->draw([&](QPainter& p) { p.fillPath(path, brush); });
}

void GraphicsContext::drawRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1,
                                         GradientOptions o) {
    if (g.stops().empty() || r1 <= 0) return;
    // Qt takes the end circle first and the start circle as its focal circle, hence the swapped
    // order of the arguments.
    QRadialGradient rg(qt::toQ(c1), r1, qt::toQ(c0), std::max(0.0, r0));
    rg.setStops(stopsOf(g));
    QPainterPath path;
    // The gradient pads beyond its ends, so the path decides what shows: the whole visible box
    // when extended past the end, otherwise the end circle alone. The start circle is cut out
    // below unless drawing before the start is wanted.
    if (o.drawsAfterEnd) {
        Rect box = clipBoundingBox();
        path.addRect(qt::toQ(box));
    } else {
        path.addEllipse(qt::toQ(c1), r1, r1);
    }
    if (!o.drawsBeforeStart && r0 > 0) {
        QPainterPath inner;
        inner.addEllipse(qt::toQ(c0), r0, r0);
        path = path.subtracted(inner);
    }
    QBrush brush(rg);
    impl_->draw([&](QPainter& p) { p.fillPath(path, brush); });
}

Size GraphicsContext::drawText(const std::string& text, Point pt, const Font& font, Color color) {
    QFont qf = qt::toQFont(font);
    QString s = QString::fromStdString(text);
    QFontMetricsF m(qf, impl_->painter->device());
    QPen pen(qt::toQColor(color));
    impl_->draw([&](QPainter& p) {
        p.setFont(qf);
        p.setPen(pen);
        // Qt places text by its baseline, so the ascent is added to reach it from the top: a top
        // of 10 and an ascent of 12 put the baseline at 22.
        p.drawText(QPointF(pt.x, pt.y + m.ascent()), s);
    });
    return {m.horizontalAdvance(s), m.height()};
}

Size GraphicsContext::drawTextInRect(const std::string& text, const Rect& rect, const Font& font, Color color,
                                     TextAlignment align, LineBreakMode mode) {
    QFont qf = qt::toQFont(font);
    QString s = QString::fromStdString(text);
    QFontMetricsF m(qf, impl_->painter->device());
    int flags = align == TextAlignment::Center ? Qt::AlignHCenter : align == TextAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
    flags |= Qt::AlignTop;
    QRectF r = qt::toQ(rect);
    if (mode == LineBreakMode::WordWrap) flags |= Qt::TextWordWrap;
    else if (mode == LineBreakMode::CharWrap) flags |= Qt::TextWrapAnywhere;
    else if (mode != LineBreakMode::Clip) {
        Qt::TextElideMode em = mode == LineBreakMode::HeadTruncation ? Qt::ElideLeft
                               : mode == LineBreakMode::MiddleTruncation ? Qt::ElideMiddle : Qt::ElideRight;
        // The text is shortened before it is measured, so the answered size is that of the elided
        // string. The small margin keeps rounding from cutting text that fits the width exactly.
        s = m.elidedText(s, em, r.width() + 0.01);
    }
    QRectF used = m.boundingRect(r, flags, s);
    QPen pen(qt::toQColor(color));
    impl_->draw([&](QPainter& p) {
        p.setFont(qf);
        p.setPen(pen);
        p.drawText(r, flags, s);
    });
    // Wrapped text may need more room than rect offers; the answer is capped at the rect's own
    // size.
    return {std::min(used.width(), r.width()), std::min(used.height(), r.height())};
}

Size GraphicsContext::size() const { return impl_->points; }

// ---- contexts over painters and images

namespace qt {
// Replaces the painter's transform with base instead of combining them, so ctm() begins as exactly
// base.
std::unique_ptr<GraphicsContext> contextOn(QPainter& painter, Size points, const QTransform& base) {
    auto impl = std::make_unique<GraphicsContext::Impl>();
    impl->painter = &painter;
    impl->points = points;
    impl->base = base;
    painter.setTransform(base);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    return std::make_unique<GraphicsContext>(std::move(impl));
}
} // namespace qt

// The painter works on image, so it is declared after it and destroyed before it.
struct ImageContext::Impl {
    QImage image;
    std::unique_ptr<QPainter> painter;
    double scale = 1;
    Image::Kind kind = Image::Kind::RGBA;
};

ImageContext::ImageContext(Size points, bool opaque, double scale, Image::Kind kind) : impl_(std::make_unique<Impl>()) {
    qt::ensureApplication();
    impl_->scale = scale > 0 ? scale : 1;
    // Drawing produces plain grey levels, so a request for a mask gives a Grey context, whose
    // result is not read inverted.
    impl_->kind = kind == Image::Kind::Mask ? Image::Kind::Grey : kind;
    // Partial pixels round up, and the tiny subtraction absorbs floating-point noise:
    // 30.000000000000004 gives 30 and not 31, while 66.6 gives 67. An empty size still yields one
    // pixel, which a painter can open.
    int w = std::max(1, int(std::ceil(points.width * impl_->scale - 1e-9)));
    int h = std::max(1, int(std::ceil(points.height * impl_->scale - 1e-9)));
    bool grey = impl_->kind == Image::Kind::Grey;
    impl_->image = qt::newImage(w, h, grey ? QImage::Format_Grayscale8
                                           : (opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied));
    impl_->image.fill(grey || opaque ? QColor(Qt::black) : QColor(Qt::transparent));
    impl_->painter = std::make_unique<QPainter>(&impl_->image);
    ctx_ = qt::contextOn(*impl_->painter, points, QTransform::fromScale(impl_->scale, impl_->scale));
}

ImageContext::~ImageContext() {
    // The context goes first because it points at the painter, and the painter ends while its
    // image still exists.
    ctx_.reset();
    impl_->painter->end();
}

ImagePtr ImageContext::image() const {
    // A deep copy, so drawing can continue without changing snapshots already handed out.
    QImage copy = impl_->image.copy();
    if (impl_->kind == Image::Kind::Grey) return qt::wrap(std::move(copy), impl_->scale, Image::Kind::Grey);
    return qt::wrap(copy.convertToFormat(QImage::Format_ARGB32_Premultiplied), impl_->scale);
}

} // namespace ui
