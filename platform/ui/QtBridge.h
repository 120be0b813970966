#pragma once
// Private to platform/ui: the Qt side of the toolkit's plain types. Never include from outside.

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Path.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <memory>
#include <vector>

namespace ui {

struct Image::Impl {
    QImage image;  // Format_ARGB32_Premultiplied or Format_Grayscale8
};

namespace qt {

/** Makes sure a QGuiApplication exists (fonts and painting need one); offscreen when no platform
    is named and no display is available. */
void ensureApplication();

inline QColor toQColor(const Color& c) { return QColor::fromRgbF(float(c.r()), float(c.g()), float(c.b()), float(c.a())); }
inline QPointF toQ(Point p) { return {p.x, p.y}; }
inline QRectF toQ(const Rect& r) { Rect s = r.standardized(); return {s.origin.x, s.origin.y, s.size.width, s.size.height}; }
inline Rect fromQ(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
inline QTransform toQ(const AffineTransform& t) { return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty); }
inline AffineTransform fromQ(const QTransform& t) { return {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}; }
QPainterPath toQPath(const Path& p);
QFont toQFont(const Font& f);
QPainter::CompositionMode toQ(BlendMode m);

/** A QImage prepared for drawing in points: 72 dots per inch, so a font's point size is its
    pixel size at scale 1. */
QImage newImage(int w, int h, QImage::Format f);
ImagePtr wrap(QImage img, double scale, Image::Kind kind = Image::Kind::RGBA);
const QImage& qimage(const Image& i);

/** A context drawing with an existing painter (the window's backing store, the compositor);
    `base` is the device transform user space starts from. */
std::unique_ptr<GraphicsContext> contextOn(QPainter& painter, Size points, const QTransform& base);

/** Gaussian-like blur of an ARGB32 premultiplied image in place (three box passes). */
void blur(QImage& img, double radius);

} // namespace qt
} // namespace ui

namespace ui {
class Layer;
namespace qt {
/** Paints a layer tree with the painter: as the root (its bounds at the origin of `base`) or
    placed by its own position and transform. */
void compositeLayer(QPainter& p, Layer& root, const QTransform& base, bool asRoot);
} // namespace qt
} // namespace ui
