/*
 * Decides whether a screen reader is taken to be running, walks a view tree for the elements it
 * visits, and passes posted notifications on. A post goes to the registered sinks first and then
 * to the Qt bridge. The bridge calls back into the element and modal searches here to choose what
 * has focus.
 */
#include "platform/ui/accessibility/Accessibility.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/accessibility/QtAccessibilityBridge.h"

#include <QAccessible>
#include <QGuiApplication>

#include <algorithm>

namespace ui {

namespace {
std::optional<bool> gOverride;
std::vector<AccessibilitySink*>& sinks() {
    static std::vector<AccessibilitySink*> v;
    return v;
}

void collect(View& v, std::vector<View*>& out) {
    if (v.isHidden() || v.alpha() < 0.01) return;
    if (v.isAccessibilityElement()) {
        out.push_back(&v);
        return;  // an element stands for its subtree
    }
    if (v.accessibilityElementsHidden()) return;
    for (auto& s : v.subviews()) collect(*s, out);
}

// Walks depth first and keeps the last match, so a later sibling, drawn in front, beats an earlier
// one, and a nested modal beats the one around it.
View* topModal(View& v) {
    if (v.isHidden()) return nullptr;
    View* found = nullptr;
    if (v.accessibilityViewIsModal()) found = &v;
    for (auto& s : v.subviews())
        if (View* m = topModal(*s)) found = m;
    return found;
}
} // namespace

bool Accessibility::isVoiceOverRunning() {
    if (gOverride) return *gOverride;
    auto s = fnd::UserDefaults::standardUserDefaults().stringForKey("accessibility.screenreader");
    std::string v = s ? *s : "auto";
    if (v == "on" || v == "YES" || v == "1" || v == "true") return true;
    if (v == "off" || v == "NO" || v == "0" || v == "false") return false;
    // Reached for "auto" and for any value not listed above.
    return QGuiApplication::instance() && QAccessible::isActive();
}

void Accessibility::setVoiceOverRunningOverride(std::optional<bool> on) { gOverride = on; }

void Accessibility::post(AccessibilityNotification n, const std::string& text, const View* element) {
    PostedAccessibilityNotification p{n, text, element};
    auto list = sinks();
    for (auto* s : list) s->record(p);
    QtAccessibilityBridge::notify(p);
}

View* Accessibility::modalViewIn(View& root) { return topModal(root); }

std::vector<View*> Accessibility::elementsIn(View& root) {
    std::vector<View*> out;
    View* modal = topModal(root);
    if (modal) {
        // Unlike in collect, a modal view that is itself an element doesn't hide its subviews;
        // they are searched too, so the reader can reach the controls inside.
        if (modal->isAccessibilityElement()) out.push_back(modal);
        for (auto& s : modal->subviews()) collect(*s, out);
    } else {
        collect(root, out);
    }
    return out;
}

AccessibilitySink::AccessibilitySink() { sinks().push_back(this); }

AccessibilitySink::~AccessibilitySink() {
    auto& v = sinks();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

std::vector<std::string> AccessibilitySink::announcements() const {
    std::vector<std::string> out;
    for (auto& p : posted_)
        if (p.kind == AccessibilityNotification::Announcement) out.push_back(p.announcement);
    return out;
}

} // namespace ui
