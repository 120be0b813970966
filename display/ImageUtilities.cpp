/*
 * Makes altered copies of images and remembers most of them in one map. Each memoised function
 * builds a key from the image's serial number and the operation, and draws only when that key is
 * absent. Null input gives null and is never stored.
 */
#include "display/ImageUtilities.h"

#include "platform/foundation/Format.h"
#include "platform/ui/GraphicsContext.h"

#include <map>
#include <string>

namespace {

std::map<std::string, ui::ImagePtr>& memo() {
    static std::map<std::string, ui::ImagePtr> m;
    return m;
}

// The map is searched before the call and written by key after it, with no iterator held across.
// That matters because grayToAlpha calls other memoised functions, which add entries of their own
// meanwhile.
template <class F>
ui::ImagePtr memoised(const std::string& key, F&& make) {
    auto& m = memo();
    if (auto it = m.find(key); it != m.end()) return it->second;
    ui::ImagePtr made = make();
    if (made) m[key] = made;  // a failed operation is not remembered, so it is tried again
    return made;
}

// Serial 12 with "grayscale" gives "12 grayscale".
std::string keyOf(const ui::Image& image, const std::string& op) {
    return fnd::format("%llu %@", static_cast<unsigned long long>(image.serial()), op);
}

} // namespace

ui::ImagePtr cropInBy(const ui::ImagePtr& image, ui::Size inset) {
    if (!image) return nullptr;
    double s = image->scale();
    ui::Size size = image->size();
    // The crop is in pixels: a 20 by 20 point image at scale 2 with an inset of 3 is cut at 6, 6
    // with size 28 by 28.
    return image->cropped({inset.width * s, inset.height * s, (size.width - 2 * inset.width) * s,
                           (size.height - 2 * inset.height) * s});
}

ui::ImagePtr grayscale(const ui::ImagePtr& image) {
    if (!image) return nullptr;
    return memoised(keyOf(*image, "grayscale"), [&] {
        ui::Size size = image->size();
        ui::ImageContext ic(size, true, 1, ui::Image::Kind::Grey);
        image->drawInRect(ic.context(), {0, 0, size.width, size.height});
        ui::ImagePtr grey = ic.image();
        return grey ? grey->withScale(image->scale()) : nullptr;
    });
}

ui::ImagePtr maskWithImage(const ui::ImagePtr& image, const ui::ImagePtr& mask) {
    if (!image || !mask) return nullptr;
    // Keyed by the mask too: one receiver masked by two masks gives two results.
    std::string key = keyOf(*image, fnd::format("maskWithImage: %llu", static_cast<unsigned long long>(mask->serial())));
    return memoised(key, [&] {
        // Without alpha the receiver is first made RGBA with premultiplied alpha.
        ui::ImagePtr source = image->hasAlpha() ? image : image->rgbaCopy();
        ui::ImagePtr m = source->masked(*ui::Image::maskFrom(*mask));
        return m ? m->withScale(image->scale()) : nullptr;
    });
}

ui::ImagePtr grayToAlpha(const ui::ImagePtr& image) {
    if (!image) return nullptr;
    // A solid black image is masked by the grey copy, so brightness turns into transparency.
    return memoised(keyOf(*image, "grayToAlpha"), [&] {
        ui::ImageContext ic(image->size(), false, image->scale());
        ic.context().setFillColor(ui::Color::black());
        ic.context().fillRect({{0, 0}, image->size()});
        return maskWithImage(ic.image(), grayscale(image));
    });
}

ui::ImagePtr tintToColour(const ui::ImagePtr& image, const ui::Color& colour) {
    if (!image) return nullptr;
    // The colour is part of the key, so each tint of an image has its own entry.
    return memoised(keyOf(*image, fnd::format("%@ %@", "tintToColour:", colour.description())), [&] {
        ui::Size size = image->size();
        ui::ImageContext ic(size, false, image->scale());
        auto& c = ic.context();
        ui::Rect all{{0, 0}, size};
        c.translateCTM(0, size.height);
        c.scaleCTM(1, -1);
        c.setBlendMode(ui::BlendMode::Multiply);
        c.drawImage(all, *image);
        // The image is drawn before the clip and the fill, because the fill multiplies what is
        // already there. The clip keeps the colour within the image's shape.
        c.clipToMask(all, *image);
        c.setFillColor(colour);
        c.fillRect(all);
        // Undoes the flip, in the reverse order of the two calls above.
        c.scaleCTM(1, -1);
        c.translateCTM(0, -size.height);
        return ic.image();
    });
}

void purgeDerivedImages() { memo().clear(); }
std::size_t derivedImageCount() { return memo().size(); }
