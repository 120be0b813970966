#include "platform/ui/accessibility/Accessibility.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/QtBridge.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace ui {

namespace {
std::optional<bool> gOverride;
std::vector<AccessibilitySink*>& sinks() {
    static std::vector<AccessibilitySink*> v;
    return v;
}

/** The hidden element announcements are raised on: Qt 6.4 has no announcement event, so the
    text becomes the name of a notification element that raises an Alert. */
class NotificationElement final : public QAccessibleInterface {
public:
    QString message;
    bool isValid() const override { return true; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return QGuiApplication::focusWindow(); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        QWindow* w = window();
        return w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? message : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        return s;
    }
};

NotificationElement* notificationElement() {
    static NotificationElement* e = [] {
        auto* n = new NotificationElement;  // owned by Qt's registry once registered
        QAccessible::registerAccessibleInterface(n);
        return n;
    }();
    return e;
}

void bridge(const PostedAccessibilityNotification& n) {
    if (!QGuiApplication::instance()) return;
    if (n.kind == AccessibilityNotification::Announcement) {
        NotificationElement* e = notificationElement();
        e->message = QString::fromStdString(n.announcement);
        QAccessibleEvent ev(e, QAccessible::Alert);
        QAccessible::updateAccessibility(&ev);
        return;
    }
    if (QWindow* w = QGuiApplication::focusWindow()) {
        QAccessibleEvent ev(w, n.kind == AccessibilityNotification::ScreenChanged ? QAccessible::Focus
                                                                                   : QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&ev);
    }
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
    return QGuiApplication::instance() && QAccessible::isActive();
}

void Accessibility::setVoiceOverRunningOverride(std::optional<bool> on) { gOverride = on; }

void Accessibility::post(AccessibilityNotification n, const std::string& text, const View* element) {
    PostedAccessibilityNotification p{n, text, element};
    auto list = sinks();
    for (auto* s : list) s->record(p);
    bridge(p);
}

std::vector<View*> Accessibility::elementsIn(View& root) {
    std::vector<View*> out;
    View* modal = topModal(root);
    if (modal) {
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
