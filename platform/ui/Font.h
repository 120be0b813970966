#pragma once

#include "platform/ui/Geometry.h"

#include <string>

namespace ui {

/** A font by the names the screens use, mapped to the installed free faces:
    the system fonts to Liberation Sans, "TrebuchetMS-Bold" to DejaVu Sans Condensed Bold and
    "BradleyHandITCTT-Bold" to Comic Neue Bold; other names fall back to DejaVu Sans.
    Sizes are in points (one pixel per point at scale 1). */
class Font {
public:
    Font() : Font(systemFontOfSize(systemFontSize())) {}
    static Font systemFontOfSize(double size);
    static Font boldSystemFontOfSize(double size);
    static Font italicSystemFontOfSize(double size);
    /** The named font, or the system font of that size when the name is unknown. */
    static Font fontWithName(const std::string& name, double size);
    static double labelFontSize() { return 17; }
    static double systemFontSize() { return 14; }
    static double smallSystemFontSize() { return 12; }

    const std::string& fontName() const { return name_; }
    double pointSize() const { return size_; }
    Font withSize(double size) const { Font f = *this; f.size_ = size; return f; }

    /** The face actually used: family, bold, italic, condensed. */
    const std::string& family() const { return family_; }
    bool bold() const { return bold_; }
    bool italic() const { return italic_; }
    bool condensed() const { return condensed_; }

    double ascender() const;
    double descender() const;  // negative, below the baseline
    double lineHeight() const;
    /** The size of one line of text (no wrapping). */
    Size sizeOfString(const std::string& text) const;
    /** The size of text wrapped to a width. */
    Size sizeOfString(const std::string& text, double width) const;

    friend bool operator==(const Font& a, const Font& b) { return a.name_ == b.name_ && a.size_ == b.size_; }

private:
    Font(std::string name, std::string family, double size, bool bold, bool italic, bool condensed)
        : name_(std::move(name)), family_(std::move(family)), size_(size), bold_(bold), italic_(italic),
          condensed_(condensed) {}
    std::string name_, family_;
    double size_ = 14;
    bool bold_ = false, italic_ = false, condensed_ = false;
};

} // namespace ui
