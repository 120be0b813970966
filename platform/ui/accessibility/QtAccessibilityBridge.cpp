/*
 * Presents the view tree to Qt's accessibility system as a tree of interfaces, computed from the
 * live views on each query. Qt reaches a window's root interface through a factory, and views get
 * theirs on demand through interfaceForView, which caches them by address. Actions from a reader
 * run in a run-loop turn, and posted notifications come back out as Qt events. Views and windows
 * are held weakly, so an interface may outlive what it describes and then answers as invalid.
 * install must have paired a window with its Qt window before that window can be found here.
 */
#include "platform/ui/accessibility/QtAccessibilityBridge.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace ui {

namespace {

// Owns neither side. Either can go first, so both are tested before use.
struct Host {
    QPointer<QWindow> qwindow;
    std::weak_ptr<Window> window;
};

std::vector<Host>& hosts() {
    static std::vector<Host> v;
    return v;
}

// The result points into the vector of hosts and holds only until install next changes that
// vector.
const Host* hostFor(const Window* w) {
    if (!w) return nullptr;
    for (auto& h : hosts())
        if (h.qwindow && h.window.lock().get() == w) return &h;
    return nullptr;
}

/** The element last moved to by a layout or screen change. */
std::weak_ptr<const View>& focusRequest() {
    // One request serves all windows. It is weak so that it doesn't keep a removed view alive.
    static std::weak_ptr<const View> f;
    return f;
}

// The same limit as collect in Accessibility.cpp uses; if they differed, the reading order and
// this tree would disagree on what is visible.
bool shown(const View& v) { return !v.isHidden() && v.alpha() >= 0.01; }

void nodesUnder(const View& v, std::vector<View*>& out);

/** What `s` contributes to its parent's children: itself when an element or when it is a labelled
    view grouping two or more nodes, else the nodes it holds. Unlabelled containers give a reader
    nothing to say, so their nodes move up. */
void nodeFor(View& s, std::vector<View*>& out) {
    if (!shown(s)) return;
    if (s.isAccessibilityElement()) {
        out.push_back(&s);
        return;
    }
    if (s.accessibilityElementsHidden()) return;
    std::vector<View*> inner;
    nodesUnder(s, inner);
    // A labelled view around two buttons is added itself and the buttons become its children;
    // around one button, just the button is added.
    if (inner.size() >= 2 && !s.accessibilityLabel().empty())
        out.push_back(&s);
    else
        out.insert(out.end(), inner.begin(), inner.end());
}

void nodesUnder(const View& v, std::vector<View*>& out) {
    for (auto& s : v.subviews()) nodeFor(*s, out);
}

// Repeats nodeFor's conditions for adding a container. The two must stay in step, because
// ViewElement uses this one to find its parent and its children in the tree nodeFor builds.
bool isGrouping(const View& v) {
    if (!shown(v) || v.isAccessibilityElement() || v.accessibilityElementsHidden()) return false;
    if (v.accessibilityLabel().empty()) return false;
    std::vector<View*> inner;
    nodesUnder(v, inner);
    return inner.size() >= 2;
}

/** The window's direct children: while a modal view is shown, only it and what it holds. */
std::vector<View*> windowChildren(Window& w) {
    std::vector<View*> out;
    if (View* modal = Accessibility::modalViewIn(w)) {
        // The modal view and the nodes inside it become siblings under the window, even when the
        // modal view is an element. ViewElement::parent stops its climb at the modal view to
        // match.
        if (modal->isAccessibilityElement()) out.push_back(modal);
        nodesUnder(*modal, out);
    } else {
        nodesUnder(w, out);
    }
    return out;
}

QRect toScreen(const Window* w, const Rect& r) {
    // Without a host the rectangle is left in window coordinates.
    const Host* h = hostFor(w);
    Rect s = r.standardized();
    QPoint origin(int(std::lround(s.origin.x)), int(std::lround(s.origin.y)));
    if (h) origin = h->qwindow->mapToGlobal(origin);
    return {origin, QSize(int(std::lround(s.size.width)), int(std::lround(s.size.height)))};
}

QAccessibleInterface* childAtPoint(const QAccessibleInterface& parent, int x, int y) {
    for (int i = parent.childCount() - 1; i >= 0; --i) {  // the frontmost first
        QAccessibleInterface* c = parent.child(i);
        if (c && c->rect().contains(x, y)) return c;
    }
    return nullptr;
}

/** Input from a screen reader runs inside a turn, as the window's own input does, so layout and
    display follow at once. */
void deliver(std::function<void()> fn) {
    auto& loop = fnd::RunLoop::main();
    loop.post(std::move(fn));
    loop.runTurn();
}

// An id for taps made on a reader's behalf, kept well away from the 0 that mouse input uses.
constexpr long kActivationTouch = 0x61637476;

// Qt takes one role while a view may have several traits, so the first match wins: a button that
// also has the image trait is a Button, and an adjustable one is a Slider.
QAccessible::Role roleFor(AccessibilityTraits t) {
    if (t & AccessibilityTraitAdjustable) return QAccessible::Slider;
    if (t & AccessibilityTraitSearchField) return QAccessible::EditableText;
    if (t & AccessibilityTraitLink) return QAccessible::Link;
    if (t & (AccessibilityTraitButton | AccessibilityTraitKeyboardKey)) return QAccessible::Button;
    if (t & AccessibilityTraitHeader) return QAccessible::Heading;
    if (t & AccessibilityTraitImage) return QAccessible::Graphic;
    return QAccessible::StaticText;
}

/** A view: an element, or a grouping of the nodes below it. */
class ViewElement final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Weak because a reader may hold the interface after its view is gone; queries then come back
    // null, empty or invalid.
    explicit ViewElement(std::weak_ptr<View> v) : view_(std::move(v)) {}

    bool isValid() const override { return !view_.expired(); }
    // Views are not QObjects, so Qt can't look this interface up by object; viewEntries remembers
    // it instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        auto v = view_.lock();
        const Host* h = v ? hostFor(v->window()) : nullptr;
        return h ? h->qwindow.data() : nullptr;
    }

    QAccessibleInterface* parent() const override {
        auto v = view_.lock();
        if (!v) return nullptr;
        Window* w = v->window();
        if (!w) return nullptr;
        View* modal = Accessibility::modalViewIn(*w);
        // Skips containers whose nodes moved up and stops at the nearest grouping. When there is
        // none, or the climb reaches the modal view, the window is the parent, as windowChildren
        // has it.
        for (View* a = v->superview(); a && a != w && a != modal; a = a->superview())
            if (isGrouping(*a)) return QtAccessibilityBridge::interfaceForView(*a);
        return QtAccessibilityBridge::interfaceForWindow(*w);
    }
    QAccessibleInterface* child(int index) const override {
        auto c = children();
        return index >= 0 && index < int(c.size()) ? QtAccessibilityBridge::interfaceForView(*c[std::size_t(index)])
                                                   : nullptr;
    }
    int childCount() const override { return int(children().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Another kind of interface fails the cast and gives -1, as does an element whose view is
        // gone.
        auto* e = dynamic_cast<const ViewElement*>(child);
        auto target = e ? e->view_.lock() : nullptr;
        auto c = children();
        auto it = std::find(c.begin(), c.end(), target.get());
        return target && it != c.end() ? int(it - c.begin()) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override { return childAtPoint(*this, x, y); }

    QString text(QAccessible::Text t) const override {
        auto v = view_.lock();
        if (!v) return {};
        switch (t) {
        case QAccessible::Name: return QString::fromStdString(v->accessibilityLabel());
        case QAccessible::Description: return QString::fromStdString(v->accessibilityHint());
        case QAccessible::Value: return QString::fromStdString(v->accessibilityValue());
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        auto v = view_.lock();
        return v ? toScreen(v->window(), v->accessibilityFrame()) : QRect();
    }
    QAccessible::Role role() const override {
        auto v = view_.lock();
        if (!v) return QAccessible::NoRole;
        return v->isAccessibilityElement() ? roleFor(v->accessibilityTraits()) : QAccessible::Grouping;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        auto v = view_.lock();
        if (!v) {
            s.invalid = true;
            return s;
        }
        // A grouping keeps the default state: focus, selection and the rest belong to elements.
        if (!v->isAccessibilityElement()) return s;
        AccessibilityTraits t = v->accessibilityTraits();
        s.focusable = true;
        s.disabled = (t & AccessibilityTraitNotEnabled) != 0;
        s.selected = (t & AccessibilityTraitSelected) != 0;
        // The traits tell whether an element is selected, not whether it could be, so selectable
        // is reported just while it is.
        s.selectable = s.selected;
        // Qt has no "updates frequently" state; animated is what reaches readers for it.
        s.animated = (t & AccessibilityTraitUpdatesFrequently) != 0;
        s.searchEdit = (t & AccessibilityTraitSearchField) != 0;
        if (Window* w = v->window()) {
            // Goes through all elements of the window on each query, so that exactly the view
            // focusedElement picks reports focus.
            s.focused = QtAccessibilityBridge::focusedElement(*w) == v.get();
            s.offscreen = !v->accessibilityFrame().intersects(w->bounds());
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        auto v = view_.lock();
        // The object has two base classes at different addresses, so it must be cast to the action
        // base before it turns into a void pointer.
        if (t == QAccessible::ActionInterface && v && v->isAccessibilityElement())
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override {
        auto v = view_.lock();
        if (!v || !v->isAccessibilityElement()) return {};
        QStringList names{pressAction()};
        if (v->accessibilityTraits() & AccessibilityTraitAdjustable) names << increaseAction() << decreaseAction();
        return names;
    }
    void doAction(const QString& name) override {
        // The blocks capture the view and not this, since an action may post a notification whose
        // prune deletes this interface.
        std::weak_ptr<View> weak = view_;
        if (name == pressAction()) {
            deliver([weak] {
                auto v = weak.lock();
                if (!v || v->accessibilityActivate()) return;
                // Unhandled: a tap at the element's centre, as a finger would make it.
                Window* w = v->window();
                if (!w) return;
                Rect f = v->accessibilityFrame();
                // The frame is in window coordinates, as sendTouch expects. A frame at (10, 20)
                // sized 100 by 40 is tapped at (60, 40).
                Point c(f.midX(), f.midY());
                w->sendTouch(TouchPhase::Began, c, kActivationTouch);
                w->sendTouch(TouchPhase::Ended, c, kActivationTouch);
            });
        } else if (name == increaseAction() || name == decreaseAction()) {
            bool up = name == increaseAction();
            deliver([weak, up] {
                auto v = weak.lock();
                // Tested again inside the turn, because the caller may act on action names it read
                // before the trait changed.
                if (!v || !(v->accessibilityTraits() & AccessibilityTraitAdjustable)) return;
                if (up)
                    v->accessibilityIncrement();
                else
                    v->accessibilityDecrement();
            });
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::vector<View*> children() const {
        std::vector<View*> out;
        auto v = view_.lock();
        // An element fails isGrouping and so has no children, whatever subviews it holds. The list
        // is rebuilt on every call, so an index is good only until the views change.
        if (v && isGrouping(*v)) nodesUnder(*v, out);
        return out;
    }

    std::weak_ptr<View> view_;
};

/** The Qt window: the root of its views' tree. Owned by Qt's cache, which drops it with the window. */
class WindowElement final : public QAccessibleInterface {
public:
    WindowElement(QWindow* q, std::weak_ptr<Window> w) : qwindow_(q), window_(std::move(w)) {}

    bool isValid() const override { return qwindow_ && !window_.expired(); }
    QObject* object() const override { return qwindow_.data(); }
    QWindow* window() const override { return qwindow_.data(); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
    QAccessibleInterface* child(int index) const override {
        auto c = children();
        return index >= 0 && index < int(c.size()) ? QtAccessibilityBridge::interfaceForView(*c[std::size_t(index)])
                                                   : nullptr;
    }
    int childCount() const override { return int(children().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Comparing pointers works because interfaceForView returns the same cached interface for
        // the same live view.
        for (int i = 0, n = childCount(); i < n; ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override { return childAtPoint(*this, x, y); }
    QAccessibleInterface* focusChild() const override {
        auto w = window_.lock();
        View* f = w ? QtAccessibilityBridge::focusedElement(*w) : nullptr;
        return f ? QtAccessibilityBridge::interfaceForView(*f) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && qwindow_ ? qwindow_->title() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return qwindow_ ? qwindow_->geometry() : QRect(); }
    QAccessible::Role role() const override { return QAccessible::Window; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.active = qwindow_->isActive();
        s.invisible = !qwindow_->isVisible();
        return s;
    }

private:
    std::vector<View*> children() const {
        auto w = window_.lock();
        return w ? windowChildren(*w) : std::vector<View*>{};
    }

    QPointer<QWindow> qwindow_;
    std::weak_ptr<Window> window_;
};

/** The hidden element announcements are raised on: Qt has no announcement event, so the text
    becomes the name of a notification element that raises an Alert. */
class NotificationElement final : public QAccessibleInterface {
public:
    // notify sets this before it sends the Alert, and the reader then fetches it as the element's
    // name. Each announcement overwrites the last.
    QString message;
    bool isValid() const override { return true; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        // An announcement belongs to no window in particular, so it is attached to the first one
        // still alive.
        for (auto& h : hosts())
            if (h.qwindow) return h.qwindow.data();
        return QGuiApplication::focusWindow();
    }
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

/** Qt's cache owns the element and may drop it at shutdown, so it is found again by id. */
NotificationElement* notificationElement() {
    static QAccessible::Id id = 0;
    // The lookup gives null once Qt has dropped the element, and the cast refuses an id that now
    // names something else; both lead to a new element.
    if (auto* e = dynamic_cast<NotificationElement*>(id ? QAccessible::accessibleInterface(id) : nullptr)) return e;
    auto* e = new NotificationElement;
    id = QAccessible::registerAccessibleInterface(e);
    return e;
}

// The map's key is a bare address, which a new view can reuse. The weak pointer tells whether the
// entry still describes the view it was made for.
struct ViewEntry {
    std::weak_ptr<View> view;
    QAccessible::Id id = 0;
};

std::unordered_map<const View*, ViewEntry>& viewEntries() {
    static std::unordered_map<const View*, ViewEntry> m;
    return m;
}
// The number of entries at which interfaceForView prunes before adding another.
std::size_t gPruneAt = 64;

QAccessibleInterface* windowFactory(const QString&, QObject* object) {
    for (auto& h : hosts())
        if (h.qwindow == object && !h.window.expired()) return new WindowElement(h.qwindow.data(), h.window);
    return nullptr;
}

void send(QAccessibleInterface* iface, QAccessible::Event type) {
    if (!iface) return;
    QAccessibleEvent ev(iface, type);
    if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(&ev);
        return;
    }
    // Without a platform bridge (offscreen, no accessibility bus) Qt drops events before its
    // update handler; an installed handler (tools, tests) still hears them.
    QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    if (handler) handler(&ev);
}

} // namespace

void QtAccessibilityBridge::install(QWindow& qwindow, const std::shared_ptr<Window>& window) {
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        factoryInstalled = true;
        QAccessible::installFactory(windowFactory);
    }
    auto& hs = hosts();
    // Each install also clears out pairs that have lost either side, which keeps the list from
    // growing.
    hs.erase(std::remove_if(hs.begin(), hs.end(), [](const Host& h) { return !h.qwindow || h.window.expired(); }),
             hs.end());
    hs.push_back({&qwindow, window});
}

QAccessibleInterface* QtAccessibilityBridge::interfaceForWindow(const Window& window) {
    const Host* h = hostFor(&window);
    return h ? QAccessible::queryAccessibleInterface(h->qwindow.data()) : nullptr;
}

// Gives one interface per view for as long as both the view and Qt's cache keep it. A known view
// gets its registered interface back; an unknown one, a reused address or an interface Qt has
// dropped leads to a new registration.
QAccessibleInterface* QtAccessibilityBridge::interfaceForView(View& view) {
    auto& m = viewEntries();
    auto it = m.find(&view);
    if (it != m.end()) {
        if (it->second.view.lock().get() == &view) {
            if (QAccessibleInterface* i = QAccessible::accessibleInterface(it->second.id)) return i;
        } else if (QAccessible::accessibleInterface(it->second.id)) {
            QAccessible::deleteAccessibleInterface(it->second.id);  // a dead view at the same address
        }
        // Reached for a dead view's entry and for a live view whose interface Qt no longer has;
        // both are registered again below.
        m.erase(it);
    }
    // Expired when no shared pointer owns the view; with nothing to tell when the view dies, no
    // interface is made.
    std::weak_ptr<View> weak = view.weak_from_this();
    if (weak.expired()) {
        fnd::Log("Accessibility: a view not owned by a shared pointer has no interface");
        return nullptr;
    }
    // Done before the new entry goes in. Only entries of dead views are removed, so interfaces of
    // live views stay valid.
    if (m.size() >= gPruneAt) prune();
    auto* iface = new ViewElement(std::move(weak));
    m[&view] = {view.weak_from_this(), QAccessible::registerAccessibleInterface(iface)};
    return iface;
}

void QtAccessibilityBridge::prune() {
    auto& m = viewEntries();
    for (auto it = m.begin(); it != m.end();) {
        if (it->second.view.expired()) {
            // Qt may already have deleted the interface, so the id is checked first.
            if (QAccessible::accessibleInterface(it->second.id)) QAccessible::deleteAccessibleInterface(it->second.id);
            it = m.erase(it);
        } else {
            ++it;
        }
    }
    // Set to twice the survivors, which keeps full walks rare: 100 live views move the next one to
    // 200 entries, while 10 leave it at 64.
    gPruneAt = std::max<std::size_t>(64, m.size() * 2);
}

View* QtAccessibilityBridge::focusedElement(Window& window) {
    auto elements = Accessibility::elementsIn(window);
    // The request counts only while its view is among the window's current elements. If it is
    // hidden, behind a modal view or in another window, the first element has focus instead.
    if (auto f = focusRequest().lock()) {
        auto it = std::find(elements.begin(), elements.end(), f.get());
        if (it != elements.end()) return *it;
    }
    return elements.empty() ? nullptr : elements.front();
}

void QtAccessibilityBridge::notify(const PostedAccessibilityNotification& n) {
    if (!QGuiApplication::instance()) return;
    if (n.kind == AccessibilityNotification::Announcement ||
        (n.kind == AccessibilityNotification::PageScrolled && !n.announcement.empty())) {
        NotificationElement* e = notificationElement();
        e->message = QString::fromStdString(n.announcement);
        send(e, QAccessible::Alert);
        // A page scroll with text is spoken like an announcement, but goes on to refresh the tree
        // as well.
        if (n.kind == AccessibilityNotification::Announcement) return;
    }
    // A layout change without an element keeps the earlier request, so the reader's place survives
    // it.
    if (n.element)
        focusRequest() = n.element->weak_from_this();
    else if (n.kind == AccessibilityNotification::ScreenChanged)
        focusRequest().reset();  // a new screen starts at its first element
    prune();
    auto list = hosts();  // events may run handlers that install windows
    for (auto& h : list) {
        auto w = h.window.lock();
        if (!h.qwindow || !w) continue;
        // The reorder goes out before the focus event, so a reader learns that the tree changed
        // before it is sent to an element in it.
        send(interfaceForWindow(*w), QAccessible::ObjectReorder);
        // A layout change or page scroll that names no element sends no focus event and leaves the
        // reader where it is.
        if (n.element || n.kind == AccessibilityNotification::ScreenChanged)
            if (View* f = focusedElement(*w)) send(interfaceForView(*f), QAccessible::Focus);
    }
}

} // namespace ui
