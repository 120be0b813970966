#pragma once
// The small drawing vocabulary the screens share: colours, two-colour gradients, rounded
// rectangles, byte-size texts and the text colours that suit a bar.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Gradient.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Path.h"

#include <cstdint>
#include <string>

/** A colour for drawing code, used as a short-lived local: no copies. */
class Colour {
public:
    Colour(float red, float green, float blue, float alpha);
    Colour(float grey, float alpha);
    Colour(const Colour&) = delete;
    Colour& operator=(const Colour&) = delete;

    ui::Color colour;  // device RGB
    float red, green, blue, alpha;
};

/** A two-stop (or any) linear gradient; copies share the one gradient. */
struct Gradient {
    Gradient(const Colour& from, const Colour& to);
    explicit Gradient(ui::GradientPtr g) : gradient(std::move(g)) {}
    Gradient(const Gradient&) = default;
    Gradient& operator=(const Gradient&) = default;

    /** Draws from start to end; with `extend` the end colours also fill beyond both ends. */
    void drawLinear(ui::GraphicsContext& ctx, ui::Point start, ui::Point end, bool extend) const;

    ui::GradientPtr gradient;
};

/** The text colour of the size line of project browser items. */
ui::Color DetailTextColour();
/** A rounded rectangle from the middle of the top edge, anticlockwise on screen through the four
    corners; radius ≤ 0 gives the plain rectangle, and the radius is capped at half the shorter side. */
ui::Path CreateRoundRectPath(const ui::Rect& rect, float radius);
/** "%.2f KB", "%.2f MB" or "%.2f GB" in units of 1024, switching above 900 of a unit. */
std::string ByteSizeString(std::uint64_t bytes);

/** 2 for a dark bar (style above 0) on any device; else 1 on a device that is not a phone; else 0. */
int BarAppearance(int barStyle);
ui::Color BarTextColour(int barStyle);
ui::Color BarTextShadowColour(int barStyle);
ui::Size BarTextShadowOffset(int barStyle);
/** Two stops of the same colour, in the colour's own space, at 0 and 1. */
ui::GradientPtr CreateFlatGradient(const ui::Color& colour);
