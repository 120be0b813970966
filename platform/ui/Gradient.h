#pragma once

#include "platform/ui/Color.h"

#include <memory>
#include <vector>

namespace ui {

/** An immutable set of colour stops in one colour space, shared by whoever draws it. */
class Gradient {
public:
    struct Stop {
        Color color;
        double location;
    };

    /** Stops at the given locations; with no locations they are spread evenly from 0 to 1. Colours
        are taken in `space` (grey uses each colour's red component as its level). */
    static std::shared_ptr<const Gradient> create(const std::vector<Color>& colors,
                                                  const std::vector<double>& locations = {},
                                                  Color::Space space = Color::Space::RGB);
    /** From raw components: 4 per stop for RGB (r g b a), 2 per stop for grey (w a). */
    static std::shared_ptr<const Gradient> fromComponents(const std::vector<double>& components,
                                                          const std::vector<double>& locations,
                                                          Color::Space space);

    const std::vector<Stop>& stops() const { return stops_; }
    Color::Space space() const { return space_; }
    /** The colour at a location, clamped to the end stops. */
    Color colorAt(double location) const;

private:
    std::vector<Stop> stops_;
    Color::Space space_ = Color::Space::RGB;
};

using GradientPtr = std::shared_ptr<const Gradient>;

} // namespace ui
