/*
 * Supplies colours, gradients, a rounded-rectangle path, byte-size texts and bar text styling to
 * drawing code. The bar functions all go through BarAppearance, so text colour, shadow colour and
 * shadow offset agree for one style.
 */
#include "display/Drawing.h"

#include "platform/foundation/Format.h"
#include "platform/ui/Device.h"

#include <algorithm>
#include <numbers>

Colour::Colour(float r, float g, float b, float a)
    : colour(r, g, b, a), red(r), green(g), blue(b), alpha(a) {}

Colour::Colour(float grey, float a) : Colour(grey, grey, grey, a) {}

// Two sets of four components, one for each stop, at locations 0 and 1.
Gradient::Gradient(const Colour& from, const Colour& to)
    : gradient(ui::Gradient::fromComponents({from.red, from.green, from.blue, from.alpha, to.red, to.green, to.blue, to.alpha},
                                            {0, 1}, ui::Color::Space::RGB)) {}

void Gradient::drawLinear(ui::GraphicsContext& ctx, ui::Point start, ui::Point end, bool extend) const {
    if (!gradient) return;
    ctx.drawLinearGradient(*gradient, start, end, {extend, extend});
}

ui::Color DetailTextColour() { return ui::Color(0.318, 0.4, 0.569, 1.0); }

ui::Path CreateRoundRectPath(const ui::Rect& rect, float radius) {
    ui::Path p;
    // Written as a negation so that a NaN radius also gives the plain rectangle.
    if (!(radius > 0)) {
        p.addRect(rect);
        return p;
    }
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // A 100 by 20 rectangle asked for radius 30 gets 10, so the arcs never overlap.
    double r = std::min(double(radius), std::min(w, h) * 0.5);
    const double pi = std::numbers::pi;
    p.moveTo({x + w * 0.5, y});
    // The corners follow top left, bottom left, bottom right, top right; each arc is joined to the
    // one before by a straight edge.
    p.addArc({x + r, y + r}, r, -pi / 2, pi, true);
    p.addArc({x + r, y + h - r}, r, pi, pi / 2, true);
    p.addArc({x + w - r, y + h - r}, r, pi / 2, 0, true);
    p.addArc({x + w - r, y + r}, r, 0, -pi / 2, true);
    p.closeSubpath();
    return p;
}

std::string ByteSizeString(std::uint64_t bytes) {
    // Single precision, as the thresholds were chosen for.
    float k = float(bytes) / 1024.0f;
    // Exactly 921600 bytes gives "900.00 KB", and one byte more gives "0.88 MB".
    if (k <= 900.0f) return fnd::format("%.2f KB", double(k));
    float m = k / 1024.0f;
    if (m <= 900.0f) return fnd::format("%.2f MB", double(m));
    return fnd::format("%.2f GB", double(m / 1024.0f));
}

int BarAppearance(int barStyle) {
    if (barStyle > 0) return 2;
    ui::UserInterfaceIdiom idiom = ui::Device::current().userInterfaceIdiom();
    // An unspecified device counts as a phone.
    return idiom != ui::UserInterfaceIdiom::Phone && idiom != ui::UserInterfaceIdiom::Unspecified ? 1 : 0;
}

ui::Color BarTextColour(int barStyle) {
    return BarAppearance(barStyle) == 1 ? ui::Color(0.373, 0.404, 0.435, 1.0) : ui::Color::white();
}

ui::Color BarTextShadowColour(int barStyle) {
    return BarAppearance(barStyle) == 1 ? ui::Color::grey(1, 0.5) : ui::Color::grey(0, 0.5);
}

// The light shadow falls below the text and the dark one above it.
ui::Size BarTextShadowOffset(int barStyle) { return BarAppearance(barStyle) == 1 ? ui::Size(0, 1) : ui::Size(0, -1); }

ui::GradientPtr CreateFlatGradient(const ui::Color& colour) {
    return ui::Gradient::create({colour, colour}, {0, 1}, colour.space());
}
