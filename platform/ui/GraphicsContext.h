#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Gradient.h"
#include "platform/ui/Image.h"
#include "platform/ui/Path.h"

#include <memory>
#include <string>

namespace ui {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class TextAlignment { Left, Center, Right };
enum class LineBreakMode { WordWrap, CharWrap, Clip, HeadTruncation, TailTruncation, MiddleTruncation };

struct GradientOptions {
    bool drawsBeforeStart = false;
    bool drawsAfterEnd = false;
};

/** A drawing context in points with y down (the view convention). It keeps a graphics-state
    stack (transform, clip, colours, line settings, alpha, blend mode, shadow, mask clip) and one
    current path. Drawings into image contexts, views and layers all go through this class. */
class GraphicsContext {
public:
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;
    ~GraphicsContext();

    void saveGState();
    void restoreGState();

    void translateCTM(double tx, double ty);
    void scaleCTM(double sx, double sy);
    void rotateCTM(double angle);
    void concatCTM(const AffineTransform& t);
    /** The current user-space to device-pixel transform. */
    AffineTransform ctm() const;

    void setFillColor(Color c);
    void setStrokeColor(Color c);
    void setLineWidth(double w);
    void setLineCap(LineCap c);
    void setLineJoin(LineJoin j);
    void setLineDash(const std::vector<double>& lengths, double phase = 0);
    void setAlpha(double a);
    void setBlendMode(BlendMode m);
    void setShouldAntialias(bool on);
    /** A shadow under every later drawing: offset in user space, blur radius, colour. A clear
        colour or zero opacity switches it off. */
    void setShadow(Size offset, double blur, Color color = Color::black().withAlpha(1.0 / 3));
    void clearShadow();

    // The current path.
    void beginPath();
    void addPath(const Path& p);
    void moveTo(Point p);
    void addLineTo(Point p);
    void addRect(const Rect& r);
    void addArc(Point c, double r, double a0, double a1, bool clockwise);
    void closePath();
    /** Fill (non-zero winding) or stroke the current path, which is then empty. */
    void fillPath();
    void eoFillPath();
    void strokePath();
    void clip();

    void fillPath(const Path& p);
    void strokePath(const Path& p);
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void clearRect(const Rect& r);
    void fillEllipseInRect(const Rect& r);
    void strokeEllipseInRect(const Rect& r);
    void strokeLine(Point a, Point b);

    void clipToRect(const Rect& r);
    void clipToPath(const Path& p);
    /** Later drawings show only where the mask covers: its alpha when it has alpha, otherwise its
        grey level, and 1 − s for an image mask. The mask is mapped onto rect as drawImage maps
        an image. */
    void clipToMask(const Rect& rect, const Image& mask);
    /** The box of the current clip in user space (the whole context without a clip). */
    Rect clipBoundingBox() const;

    /** Draws an image into rect with the bitmap's first row at the rect's maxY, as a y-up
        context would: upright after a flip (translate by h, scale y by −1), upside down without.
        Image::drawInRect draws upright in the current space. */
    void drawImage(const Rect& rect, const Image& image);
    void drawLinearGradient(const Gradient& g, Point start, Point end, GradientOptions options = {});
    void drawRadialGradient(const Gradient& g, Point startCentre, double startRadius, Point endCentre,
                            double endRadius, GradientOptions options = {});

    /** Draws text with its top-left corner at p; answers the size used. */
    Size drawText(const std::string& text, Point p, const Font& font, Color color);
    /** Draws text inside rect (wrapping or truncating) and answers the size used. */
    Size drawTextInRect(const std::string& text, const Rect& rect, const Font& font, Color color,
                        TextAlignment align = TextAlignment::Left,
                        LineBreakMode mode = LineBreakMode::WordWrap);

    /** The size of the drawing target in points. */
    Size size() const;

    struct Impl;
    Impl& impl() { return *impl_; }
    explicit GraphicsContext(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

/** An offscreen bitmap to draw into: RGBA (transparent, or opaque white-less black when opaque),
    grey without alpha, at a scale of 1 or 2 pixels per point. */
class ImageContext {
public:
    ImageContext(Size points, bool opaque, double scale = 1, Image::Kind kind = Image::Kind::RGBA);
    ~ImageContext();
    GraphicsContext& context() { return *ctx_; }
    /** A snapshot of what has been drawn so far. */
    ImagePtr image() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<GraphicsContext> ctx_;
};

} // namespace ui
