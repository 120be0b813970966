#pragma once

#include <string>

namespace ui {

/** A colour in device RGB or device grey, components 0…1, not premultiplied. A small value:
    copies are independent, so shared ownership costs nothing. */
class Color {
public:
    enum class Space { RGB, Grey };

    constexpr Color() = default;
    constexpr Color(double r, double g, double b, double a = 1.0) : r_(r), g_(g), b_(b), a_(a) {}
    static constexpr Color grey(double white, double alpha = 1.0) {
        Color c(white, white, white, alpha);
        c.space_ = Space::Grey;
        return c;
    }

    static constexpr Color black() { return grey(0); }
    static constexpr Color white() { return grey(1); }
    static constexpr Color clear() { return grey(0, 0); }
    static constexpr Color darkGray() { return grey(1.0 / 3); }
    static constexpr Color lightGray() { return grey(2.0 / 3); }
    static constexpr Color gray() { return grey(0.5); }
    static constexpr Color red() { return Color(1, 0, 0); }
    static constexpr Color green() { return Color(0, 1, 0); }
    static constexpr Color blue() { return Color(0, 0, 1); }

    double r() const { return r_; }
    double g() const { return g_; }
    double b() const { return b_; }
    double a() const { return a_; }
    Space space() const { return space_; }
    Color withAlpha(double a) const { Color c = *this; c.a_ = a; return c; }
    bool isClear() const { return a_ <= 0; }

    /** A stable text naming the space and the components, e.g. "rgb 1 0 0 1" or "grey 0.5 1";
        equal colours give equal texts. */
    std::string description() const;

    friend bool operator==(const Color&, const Color&) = default;

private:
    double r_ = 0, g_ = 0, b_ = 0, a_ = 0;
    Space space_ = Space::RGB;
};

} // namespace ui
