#pragma once

#include "platform/ui/Geometry.h"

#include <string>

namespace ui {

enum class UserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

/** The device the program presents itself as. The idiom is $VELMORA_IDIOM (phone|tablet) when set,
    otherwise the tablet when the primary screen is at least 600 logical pixels in both directions,
    otherwise the phone. The system version is "7.0"; tests may set "6.1" to get the older look.
    Main thread only. */
class Device {
public:
    static Device& current();

    UserInterfaceIdiom userInterfaceIdiom() const;
    bool isPad() const { return userInterfaceIdiom() == UserInterfaceIdiom::Pad; }
    const std::string& systemVersion() const { return systemVersion_; }
    int systemMajorVersion() const;
    std::string model() const { return "computer"; }

    /** Test and start-up overrides. */
    void setIdiom(UserInterfaceIdiom idiom) { idiom_ = idiom; idiomSet_ = true; }
    void resetIdiom() { idiomSet_ = false; }
    void setSystemVersion(std::string v) { systemVersion_ = std::move(v); }

private:
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Phone;
    bool idiomSet_ = false;
    std::string systemVersion_ = "7.0";
};

/** The screen: scale 1 or 2 pixels per point and the logical size of the window the program
    shows (tablet 1,024 × 768, phone 568 × 320, landscape). */
class Screen {
public:
    static double scale();
    static void setScale(double s);
    static Rect bounds();
};

} // namespace ui
