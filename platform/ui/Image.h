#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class GraphicsContext;
class Image;
using ImagePtr = std::shared_ptr<const Image>;

/** How a drawing combines with what lies below it. */
enum class BlendMode { Normal, Multiply, Screen, Overlay, Darken, Lighten, Difference, Copy, Clear, SourceIn,
                       DestinationIn, DestinationOut, SourceAtop };

/** An immutable bitmap with a size in points and a scale (1 or 2 pixels per point). Pixels are
    device RGB with premultiplied alpha, device grey without alpha, or an image mask (grey samples
    read as coverage 1 − s). Every image has a serial number that is never reused, so caches can
    key on it safely. Main thread only, like the rest of the toolkit. */
class Image {
public:
    enum class Kind { RGBA, Grey, Mask };
    struct Pixel {
        std::uint8_t r, g, b, a;  // not premultiplied
        friend bool operator==(const Pixel&, const Pixel&) = default;
    };

    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    /** The image of that name from the resources folder ("name", "name.png", "name@2x.png" on a
        scale-2 screen), or from artwork registered under the name; cached; null when unknown. */
    static ImagePtr imageNamed(const std::string& name);
    /** Registers artwork drawn in code under a resource name; imageNamed builds it once. */
    static void registerNamed(const std::string& name, std::function<ImagePtr()> build);
    /** Forgets the cached named images (a memory warning). */
    static void purgeNamedCache();
    /** The folder resources are read from: $VELMORA_RESOURCES, <exe>/../share/velmora, or the
        resources/ folder of the source tree. */
    static std::string resourceFolder();

    static ImagePtr fromFile(const std::string& path, double scale = 1);
    static ImagePtr fromPNGData(const std::vector<std::uint8_t>& data, double scale = 1);
    /** An RGBA image from straight (not premultiplied) 8-bit pixels, row by row. */
    static ImagePtr fromPixels(int width, int height, const std::vector<Pixel>& pixels, double scale = 1);
    /** A grey image without alpha (kind Grey) from 8-bit samples. */
    static ImagePtr fromGrey(int width, int height, const std::vector<std::uint8_t>& samples, double scale = 1);
    /** An image mask made from another image's samples (its grey level where it has colour). */
    static ImagePtr maskFrom(const Image& image);
    /** A plain image of one colour. */
    static ImagePtr filled(Size points, Color c, double scale = 1);

    Size size() const { return {pixelWidth() / scale_, pixelHeight() / scale_}; }
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;
    Kind kind() const { return kind_; }
    bool hasAlpha() const;
    std::uint64_t serial() const { return serial_; }
    Pixel pixel(int x, int y) const;
    std::string name() const { return name_; }

    /** Caps of a stretchable image: the left cap and the top cap keep their pixels, the column
        and row after them stretch, the rest keeps its pixels. A cap of 0 stretches that whole axis. */
    int leftCapWidth() const { return leftCap_; }
    int topCapHeight() const { return topCap_; }
    bool isStretchable() const { return stretchable_; }
    ImagePtr stretchableImage(int leftCapWidth, int topCapHeight) const;
    /** A copy with a different scale (same pixels). */
    ImagePtr withScale(double scale) const;
    /** The pixels of a rectangle given in pixels, clipped to the image; null when empty. */
    ImagePtr cropped(const Rect& pixelRect) const;
    /** The image with the mask applied: a Mask paints where its samples are dark (alpha × (1 − s)),
        any other image paints where it is light (alpha × s). The mask is stretched to this image. */
    ImagePtr masked(const Image& mask) const;
    /** An RGBA copy (grey and mask images converted). */
    ImagePtr rgbaCopy() const;

    /** Draws upright into rect of the current user space (y down), honouring the caps. */
    void drawInRect(GraphicsContext& ctx, const Rect& rect, BlendMode mode = BlendMode::Normal,
                    double alpha = 1.0) const;
    void drawAtPoint(GraphicsContext& ctx, Point p) const { drawInRect(ctx, {p, size()}); }

    bool writePNG(const std::string& path) const;

    struct Impl;
    const Impl& impl() const { return *impl_; }
    Image(std::unique_ptr<Impl> impl, double scale, Kind kind);

private:
    std::unique_ptr<Impl> impl_;
    double scale_ = 1;
    Kind kind_ = Kind::RGBA;
    int leftCap_ = 0, topCap_ = 0;
    bool stretchable_ = false;
    std::uint64_t serial_;
    std::string name_;
};

} // namespace ui
