/*
 * Builds colour stops from colours or raw components and interpolates between them. fromComponents
 * only groups the numbers and hands over to create, and colorAt reads the finished stops.
 */
#include "platform/ui/Gradient.h"

#include <algorithm>

namespace ui {

std::shared_ptr<const Gradient> Gradient::create(const std::vector<Color>& colors,
                                                 const std::vector<double>& locations, Color::Space space) {
    auto g = std::make_shared<Gradient>();
    g->space_ = space;
    size_t n = colors.size();
    for (size_t i = 0; i < n; ++i) {
        // Colours beyond the given locations fall back to their even position: three colours
        // without locations sit at 0, 0.5 and 1. A single colour gets 0, avoiding a division by
        // zero.
        double loc = i < locations.size() ? locations[i] : (n > 1 ? double(i) / double(n - 1) : 0.0);
        Color c = colors[i];
        if (space == Color::Space::Grey) c = Color::grey(c.r(), c.a());
        g->stops_.push_back({c, loc});
    }
    return g;
}

std::shared_ptr<const Gradient> Gradient::fromComponents(const std::vector<double>& comps,
                                                         const std::vector<double>& locations,
                                                         Color::Space space) {
    size_t per = space == Color::Space::Grey ? 2 : 4;
    std::vector<Color> colors;
    // An incomplete last group is dropped: ten RGB components give two stops.
    for (size_t i = 0; i + per <= comps.size(); i += per) {
        if (space == Color::Space::Grey) colors.push_back(Color::grey(comps[i], comps[i + 1]));
        else colors.emplace_back(comps[i], comps[i + 1], comps[i + 2], comps[i + 3]);
    }
    return create(colors, locations, space);
}

Color Gradient::colorAt(double t) const {
    if (stops_.empty()) return Color::clear();
    if (t <= stops_.front().location) return stops_.front().color;
    for (size_t i = 1; i < stops_.size(); ++i) {
        const Stop& a = stops_[i - 1];
        const Stop& b = stops_[i];
        // Earlier stops were passed, so t lies above a.location here. Between stops at 0.2 and
        // 0.6, t = 0.3 gives f = 0.25. The search relies on ascending locations.
        if (t <= b.location) {
            double span = b.location - a.location;
            double f = span > 0 ? (t - a.location) / span : 1.0;
            return Color(a.color.r() + (b.color.r() - a.color.r()) * f, a.color.g() + (b.color.g() - a.color.g()) * f,
                         a.color.b() + (b.color.b() - a.color.b()) * f, a.color.a() + (b.color.a() - a.color.a()) * f);
        }
    }
    return stops_.back().color;
}

} // namespace ui
