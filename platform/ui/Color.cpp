/*
 * Turns a colour into text: grey gives one level and alpha, RGB three components and alpha, each
 * to six significant digits.
 */
#include "platform/ui/Color.h"

#include <cstdio>

namespace ui {

namespace {
std::string component(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}
} // namespace

std::string Color::description() const {
    if (space_ == Space::Grey) return "grey " + component(r_) + " " + component(a_);
    return "rgb " + component(r_) + " " + component(g_) + " " + component(b_) + " " + component(a_);
}

} // namespace ui
