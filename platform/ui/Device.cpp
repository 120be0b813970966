/*
 * Answers what device and screen the program presents, trying explicit overrides first, then
 * environment variables, then a default; the idiom also looks at the real screen and decides the
 * logical bounds.
 */
#include "platform/ui/Device.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <cstring>

namespace ui {

namespace {
// Zero means no override, so scale() goes on to the environment.
double gScale = 0;
}

Device& Device::current() {
    static Device d;
    return d;
}

UserInterfaceIdiom Device::userInterfaceIdiom() const {
    if (idiomSet_) return idiom_;
    // An unrecognised value is ignored and the screen decides.
    if (const char* e = std::getenv("VELMORA_IDIOM")) {
        if (std::strcmp(e, "tablet") == 0 || std::strcmp(e, "pad") == 0) return UserInterfaceIdiom::Pad;
        if (std::strcmp(e, "phone") == 0) return UserInterfaceIdiom::Phone;
    }
    if (qGuiApp) {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            QSize sz = s->availableSize();
            if (sz.width() >= 600 && sz.height() >= 600) return UserInterfaceIdiom::Pad;
            if (sz.width() > 0) return UserInterfaceIdiom::Phone;
        }
    }
    return UserInterfaceIdiom::Pad;
}

// atoi stops at the dot: "6.1" gives 6.
int Device::systemMajorVersion() const { return std::atoi(systemVersion_.c_str()); }

double Screen::scale() {
    if (gScale > 0) return gScale;
    if (const char* e = std::getenv("VELMORA_SCALE")) {
        double s = std::atof(e);
        if (s >= 2) return 2;
    }
    return 1;
}

// Only 1 and 2 are stored: 1.5 becomes 1, and zero or less clears the override.
void Screen::setScale(double s) { gScale = s >= 2 ? 2 : (s > 0 ? 1 : 0); }

Rect Screen::bounds() {
    if (Device::current().isPad()) return {0, 0, 1024, 768};
    return {0, 0, 568, 320};
}

} // namespace ui
