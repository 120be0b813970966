/*
 * Maps the font names used by the screens to installed faces and measures text with Qt. A Font
 * holds only a description; each measurement builds a QFont through qt::toQFont and asks Qt's
 * metrics, so nothing is cached between calls.
 */
#include "platform/ui/Font.h"

#include "platform/ui/QtBridge.h"

#include <QFontMetricsF>

namespace ui {

namespace {
// Built on first use, because the application object must exist before Qt can measure fonts.
// Measuring against an image ties the metrics to that image's resolution rather than a screen's.
const QImage& metricsDevice() {
    static QImage img = [] {
        qt::ensureApplication();
        return qt::newImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    }();
    return img;
}
QFontMetricsF metrics(const Font& f) { return QFontMetricsF(qt::toQFont(f), &const_cast<QImage&>(metricsDevice())); }
} // namespace

Font Font::systemFontOfSize(double size) { return Font("System", "Liberation Sans", size, false, false, false); }
Font Font::boldSystemFontOfSize(double size) {
    return Font("System-Bold", "Liberation Sans", size, true, false, false);
}
Font Font::italicSystemFontOfSize(double size) {
    return Font("System-Italic", "Liberation Sans", size, false, true, false);
}

Font Font::fontWithName(const std::string& name, double size) {
    if (name == "TrebuchetMS-Bold") return Font(name, "DejaVu Sans Condensed", size, true, false, true);
    if (name == "TrebuchetMS") return Font(name, "DejaVu Sans Condensed", size, false, false, true);
    if (name == "BradleyHandITCTT-Bold") return Font(name, "Comic Neue", size, true, false, false);
    if (name == "System-Bold") return boldSystemFontOfSize(size);
    if (name == "System") return systemFontOfSize(size);
    // Any other name keeps its requested name but gets DejaVu Sans, bold when the name contains
    // "Bold".
    Font f = systemFontOfSize(size);
    f.name_ = name;
    f.family_ = "DejaVu Sans";
    f.bold_ = name.find("Bold") != std::string::npos;
    return f;
}

double Font::ascender() const { return metrics(*this).ascent(); }
// Qt reports the descent as a positive distance, hence the sign change.
double Font::descender() const { return -metrics(*this).descent(); }
double Font::lineHeight() const { return metrics(*this).height(); }

Size Font::sizeOfString(const std::string& text) const {
    auto m = metrics(*this);
    // Rounded up so that a box of this size holds the line: 40.2 becomes 41.
    return {std::ceil(m.horizontalAdvance(QString::fromStdString(text))), std::ceil(m.height())};
}

Size Font::sizeOfString(const std::string& text, double width) const {
    auto m = metrics(*this);
    // The height of 1e6 is in effect unlimited, so only the width forces wrapping.
    QRectF r = m.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, QString::fromStdString(text));
    return {std::ceil(r.width()), std::ceil(r.height())};
}

namespace qt {
QFont toQFont(const Font& f) {
    QFont q(QString::fromStdString(f.family()));
    // Qt rejects point sizes of zero or less, so 1 stands in for them.
    q.setPointSizeF(f.pointSize() > 0 ? f.pointSize() : 1);
    q.setBold(f.bold());
    q.setItalic(f.italic());
    if (f.condensed()) q.setStretch(QFont::Condensed);
    // Fallbacks when a face is missing: DejaVu Sans (Bold, Bold Oblique) is always installed.
    q.setFamilies({QString::fromStdString(f.family()), QStringLiteral("DejaVu Sans")});
    q.setHintingPreference(QFont::PreferNoHinting);
    return q;
}
} // namespace qt

} // namespace ui
