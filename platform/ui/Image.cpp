/*
 * Creates, caches, converts and draws images, each a QImage with a pixels-per-point scale and a
 * kind that says how its levels are read. Pixels are kept as 8-bit grey or premultiplied 32-bit
 * colour, and the per-pixel loops tell the two apart by format alone. Loaders and converters
 * therefore bring their data into one of these before handing it to qt::wrap, which converts
 * nothing itself. Named lookup goes from the cache to the resource folder and then to registered
 * builders. Drawing goes back through GraphicsContext::drawImage.
 */
#include "platform/ui/Image.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/QtBridge.h"

#include <QGuiApplication>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace ui {

namespace {
// Each constructed Image takes the next number, including copies that show the same pixels under
// another scale or cap setting.
std::atomic<std::uint64_t> gSerial{1};

// A function-local static is built on first use, so names can be looked up or registered during
// static initialisation whatever the order; builders() works the same way.
std::map<std::string, ImagePtr>& namedCache() {
    static std::map<std::string, ImagePtr> m;
    return m;
}
std::map<std::string, std::function<ImagePtr()>>& builders() {
    static std::map<std::string, std::function<ImagePtr()>> m;
    return m;
}

int greyOf(QRgb p) {
    // p is premultiplied; grey level of the straight colour.
    int a = qAlpha(p);
    // Fully transparent pixels have no colour to recover, and the division below would be by zero.
    // Otherwise 64 at alpha 128 becomes 127 before weighting; the weights sum to 1000 and the 500
    // rounds.
    if (a == 0) return 0;
    int r = qRed(p) * 255 / a, g = qGreen(p) * 255 / a, b = qBlue(p) * 255 / a;
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}

std::string stripPng(const std::string& name) {
    // Needs at least one character before the suffix, so a bare ".png" stays as it is. The
    // comparison is case-sensitive.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) return name.substr(0, name.size() - 4);
    return name;
}
} // namespace

Image::Image(std::unique_ptr<Impl> impl, double scale, Kind kind)
    : impl_(std::move(impl)), scale_(scale > 0 ? scale : 1), kind_(kind), serial_(gSerial++) {}

Image::~Image() = default;

int Image::pixelWidth() const { return impl_->image.width(); }
int Image::pixelHeight() const { return impl_->image.height(); }
bool Image::hasAlpha() const { return kind_ == Kind::RGBA; }

Image::Pixel Image::pixel(int x, int y) const {
    const QImage& q = impl_->image;
    // Coordinates outside the image answer a transparent pixel, so callers may probe past the
    // edges.
    if (x < 0 || y < 0 || x >= q.width() || y >= q.height()) return {0, 0, 0, 0};
    if (q.format() == QImage::Format_Grayscale8) {
        std::uint8_t s = q.constScanLine(y)[x];
        return {s, s, s, 255};
    }
    QRgb p = reinterpret_cast<const QRgb*>(q.constScanLine(y))[x];
    int a = qAlpha(p);
    if (a == 0) return {0, 0, 0, 0};
    // Undoes the premultiplication with rounding: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    // The cap at 255 keeps a channel larger than its alpha from wrapping around in 8 bits.
    auto un = [a](int c) { return std::uint8_t(std::min(255, (c * 255 + a / 2) / a)); };
    return {un(qRed(p)), un(qGreen(p)), un(qBlue(p)), std::uint8_t(a)};
}

std::string Image::resourceFolder() {
    // A non-empty environment variable wins over both folders. Next comes the share folder beside
    // the executable's own directory, so a program in /opt/app/bin looks under /opt/app/share, and
    // only if it exists.
    if (const char* e = std::getenv("VELMORA_RESOURCES"); e && *e) return e;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto share = exe.parent_path().parent_path() / "share" / "velmora";
        if (std::filesystem::is_directory(share, ec)) return share.string();
    }
    // The source tree this file was built from.
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources").string();
}

void Image::registerNamed(const std::string& name, std::function<ImagePtr()> build) {
    builders()[stripPng(name)] = std::move(build);
}

void Image::purgeNamedCache() { namedCache().clear(); }

ImagePtr Image::imageNamed(const std::string& name) {
    if (name.empty()) return nullptr;
    std::string base = stripPng(name);
    auto& cache = namedCache();
    // The key has no ".png", so "icon" and "icon.png" share one entry. A hit skips the files and
    // the screen scale, so a changed file or builder shows only after purgeNamedCache.
    if (auto it = cache.find(base); it != cache.end()) return it->second;
    ImagePtr img;
    std::filesystem::path folder = resourceFolder();
    std::error_code ec;
    // The double-size file is loaded at scale 2, so it keeps the same size in points as the plain
    // one. If it is absent or unreadable, img stays null and the next candidate is tried.
    if (Screen::scale() >= 2 && std::filesystem::exists(folder / (base + "@2x.png"), ec))
        img = fromFile((folder / (base + "@2x.png")).string(), 2);
    if (!img && std::filesystem::exists(folder / (base + ".png"), ec)) img = fromFile((folder / (base + ".png")).string(), 1);
    if (!img && base != name && std::filesystem::exists(folder / name, ec)) img = fromFile((folder / name).string(), 1);
    if (!img) {
        if (auto it = builders().find(base); it != builders().end()) img = it->second();
    }
    // Failures are not cached, so a name can still be found once its file or builder appears.
    if (!img) return nullptr;
    // Sets the name on the very object that was loaded or built, not on a copy.
    const_cast<Image&>(*img).name_ = base;
    cache[base] = img;
    return img;
}

ImagePtr Image::fromFile(const std::string& path, double scale) {
    qt::ensureApplication();
    QImage q;
    if (!q.load(QString::fromStdString(path))) {
        fnd::Log("Could not read the image %@", path);
        return nullptr;
    }
    if (q.format() == QImage::Format_Grayscale8) return qt::wrap(std::move(q), scale, Kind::Grey);
    // Every format except 8-bit grey is converted, because other methods cast the scan lines
    // straight to QRgb.
    return qt::wrap(q.convertToFormat(QImage::Format_ARGB32_Premultiplied), scale);
}

ImagePtr Image::fromPNGData(const std::vector<std::uint8_t>& data, double scale) {
    QImage q;
    if (!q.loadFromData(data.data(), int(data.size()))) return nullptr;
    if (q.format() == QImage::Format_Grayscale8) return qt::wrap(std::move(q), scale, Kind::Grey);
    return qt::wrap(q.convertToFormat(QImage::Format_ARGB32_Premultiplied), scale);
}

ImagePtr Image::fromPixels(int w, int h, const std::vector<Pixel>& px, double scale) {
    // Widening to size_t before multiplying keeps large dimensions from overflowing int. A longer
    // vector is accepted and its surplus ignored.
    if (w <= 0 || h <= 0 || px.size() < size_t(w) * size_t(h)) return nullptr;
    QImage q = qt::newImage(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(q.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const Pixel& p = px[size_t(y) * size_t(w) + size_t(x)];
            // The input has straight alpha in rows from the top; storage is premultiplied.
            line[x] = qPremultiply(qRgba(p.r, p.g, p.b, p.a));
        }
    }
    return qt::wrap(std::move(q), scale);
}

ImagePtr Image::fromGrey(int w, int h, const std::vector<std::uint8_t>& s, double scale) {
    if (w <= 0 || h <= 0 || s.size() < size_t(w) * size_t(h)) return nullptr;
    QImage q = qt::newImage(w, h, QImage::Format_Grayscale8);
    // Copied row by row because QImage pads each line to a multiple of 4 bytes: a width of 5 takes
    // 8 bytes per line, so a single copy would skew the rows.
    for (int y = 0; y < h; ++y) std::memcpy(q.scanLine(y), s.data() + size_t(y) * size_t(w), size_t(w));
    return qt::wrap(std::move(q), scale, Kind::Grey);
}

// Only the levels are taken over; Kind::Mask makes later readers invert them. Black and fully
// transparent source pixels both become 0 and so mean full coverage.
ImagePtr Image::maskFrom(const Image& src) {
    const QImage& s = src.impl_->image;
    QImage q = qt::newImage(s.width(), s.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < s.height(); ++y) {
        std::uint8_t* out = q.scanLine(y);
        if (s.format() == QImage::Format_Grayscale8) {
            std::memcpy(out, s.constScanLine(y), size_t(s.width()));
        } else {
            auto* in = reinterpret_cast<const QRgb*>(s.constScanLine(y));
            for (int x = 0; x < s.width(); ++x) out[x] = std::uint8_t(greyOf(in[x]));
        }
    }
    return qt::wrap(std::move(q), src.scale_, Kind::Mask);
}

ImagePtr Image::filled(Size points, Color c, double scale) {
    int w = std::max(1, int(std::lround(points.width * scale))), h = std::max(1, int(std::lround(points.height * scale)));
    QImage q = qt::newImage(w, h, QImage::Format_ARGB32_Premultiplied);
    q.fill(qt::toQColor(c));
    return qt::wrap(std::move(q), scale);
}

ImagePtr Image::stretchableImage(int left, int top) const {
    // The copied QImage shares its pixel data until one side writes, so the variant costs little.
    // The original keeps its own cap settings.
    auto copy = std::make_shared<Image>(std::make_unique<Impl>(*impl_), scale_, kind_);
    copy->leftCap_ = std::max(0, left);
    copy->topCap_ = std::max(0, top);
    copy->stretchable_ = true;
    copy->name_ = name_;
    return copy;
}

ImagePtr Image::withScale(double scale) const {
    auto copy = std::make_shared<Image>(std::make_unique<Impl>(*impl_), scale, kind_);
    copy->name_ = name_;
    return copy;
}

ImagePtr Image::cropped(const Rect& r) const {
    // The rectangle is in pixels, not points. Its origin is floored, its size rounded, and the
    // result cut to the image: (2.5, 0, 10, 10) on an 8 by 8 image leaves 6 by 8 pixels from x =
    // 2. No overlap answers null.
    QRect want(int(std::floor(r.minX())), int(std::floor(r.minY())), int(std::lround(r.width())),
               int(std::lround(r.height())));
    QRect area = want.intersected(impl_->image.rect());
    if (area.isEmpty()) return nullptr;
    return qt::wrap(impl_->image.copy(area), scale_, kind_);
}

ImagePtr Image::rgbaCopy() const {
    if (kind_ == Kind::RGBA) return qt::wrap(impl_->image, scale_);
    return qt::wrap(impl_->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), scale_);
}

ImagePtr Image::masked(const Image& mask) const {
    QImage src = impl_->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage m = mask.impl_->image;
    // The mask is stretched to the source's pixel size so both can be walked with the same x and
    // y. The format is tested after that, on the scaled image.
    if (m.size() != src.size())
        m = m.scaled(src.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    bool inverted = mask.kind_ == Kind::Mask;
    for (int y = 0; y < src.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(src.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            // A 32-bit mask counts by its grey level here, whereas GraphicsContext::clipToMask
            // takes its alpha.
            int s = m.format() == QImage::Format_Grayscale8 ? m.constScanLine(y)[x]
                                                            : greyOf(reinterpret_cast<const QRgb*>(m.constScanLine(y))[x]);
            int cov = inverted ? 255 - s : s;
            QRgb p = line[x];
            auto mul = [cov](int c) { return (c * cov + 127) / 255; };
            // Alpha is scaled along with the colours, which keeps the pixel premultiplied: 200 at
            // coverage 128 becomes 100.
            line[x] = qRgba(mul(qRed(p)), mul(qGreen(p)), mul(qBlue(p)), mul(qAlpha(p)));
        }
    }
    return qt::wrap(std::move(src), scale_);
}

void Image::drawInRect(GraphicsContext& ctx, const Rect& rectIn, BlendMode mode, double alpha) const {
    Rect rect = rectIn.standardized();
    // The mode and alpha given here replace the context's own for this drawing, and the matching
    // restore at the end brings them back.
    ctx.saveGState();
    ctx.setBlendMode(mode);
    ctx.setAlpha(alpha);
    // Upright: flip the image's own box, since drawImage maps the first row to maxY.
    auto piece = [&](Rect dst, QRect srcPx) {
        if (dst.width() <= 0 || dst.height() <= 0 || srcPx.isEmpty()) return;
        auto part = qt::wrap(impl_->image.copy(srcPx), scale_, kind_);
        ctx.saveGState();
        // Mirrors y within dst: for a box from 10 to 30, y becomes 40 - y, so the first row, which
        // drawImage puts at 30, lands at 10. Each piece undoes its flip before the next one.
        ctx.translateCTM(0, dst.minY() + dst.maxY());
        ctx.scaleCTM(1, -1);
        ctx.drawImage(dst, *part);
        ctx.restoreGState();
    };
    int W = pixelWidth(), H = pixelHeight();
    if (!stretchable_) {
        piece(rect, QRect(0, 0, W, H));
    } else {
        // Columns: [0, L) fixed, [L, L+1) stretched, [L+1, W) fixed; a cap of 0 stretches all.
        struct Span { int p0, p1; double d0, d1; };
        auto spans = [&](int cap, int total, double start, double length) {
            std::vector<Span> out;
            // Without a usable cap the whole axis is one stretched span, so an image can be
            // stretched in three parts along one axis and as a whole along the other.
            if (cap <= 0 || cap >= total) { out.push_back({0, total, start, start + length}); return out; }
            double capPts = cap / scale_, tailPts = (total - cap - 1) / scale_;
            // For 21 pixels with a cap of 10 at scale 1, drawn 100 long, both ends keep 10 and the
            // middle pixel fills 80. When the length is shorter than both ends together, the
            // middle becomes 0 and piece skips it.
            double mid = std::max(0.0, length - capPts - tailPts);
            out.push_back({0, cap, start, start + capPts});
            out.push_back({cap, cap + 1, start + capPts, start + capPts + mid});
            out.push_back({cap + 1, total, start + capPts + mid, start + length});
            return out;
        };
        for (const Span& ys : spans(topCap_, H, rect.minY(), rect.height()))
            for (const Span& xs : spans(leftCap_, W, rect.minX(), rect.width()))
                piece(Rect(xs.d0, ys.d0, xs.d1 - xs.d0, ys.d1 - ys.d0), QRect(xs.p0, ys.p0, xs.p1 - xs.p0, ys.p1 - ys.p0));
    }
    ctx.restoreGState();
}

bool Image::writePNG(const std::string& path) const {
    qt::ensureApplication();
    return impl_->image.save(QString::fromStdString(path), "PNG");
}

namespace qt {
QImage newImage(int w, int h, QImage::Format f) {
    // At least one pixel each way, so the image can be painted on. A fresh QImage has undefined
    // contents, hence the fill with zero.
    QImage q(std::max(1, w), std::max(1, h), f);
    q.setDotsPerMeterX(2835);
    q.setDotsPerMeterY(2835);
    q.fill(0);
    return q;
}

ImagePtr wrap(QImage img, double scale, Image::Kind kind) {
    // Overrides whatever density a file carried, so wrapped images and those from newImage agree.
    img.setDotsPerMeterX(2835);
    img.setDotsPerMeterY(2835);
    auto impl = std::make_unique<Image::Impl>();
    impl->image = std::move(img);
    return std::make_shared<Image>(std::move(impl), scale, kind);
}

// The reference points into the Image and is valid only while that lives.
const QImage& qimage(const Image& i) { return i.impl().image; }

void ensureApplication() {
    // Does nothing when the host program already has its Qt application, so repeated calls are
    // cheap. The platform variable must be set before the constructor below, which reads it.
    if (QCoreApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps references to argc and argv, so they have to be static; locals would
    // dangle after the return. The application itself is never deleted and lasts until the process
    // ends.
    static int argc = 1;
    static char name[] = "velmora";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}
} // namespace qt

} // namespace ui
