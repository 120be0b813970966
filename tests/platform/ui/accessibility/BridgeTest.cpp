/*
 * Checks how the view tree is presented to Qt's accessibility system: names, roles, states,
 * frames, actions and events. The fixture hosts a window, fetches its top interface and installs a
 * handler that records the events Qt would pass on. Interfaces read the views live, so a test can
 * change a view and ask the same interface again. Views and the host own the lifetimes here: an
 * interface outlives its view only as an invalid shell, and the window's interface goes when the
 * host does.
 */
#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"
#include "platform/ui/accessibility/Accessibility.h"
#include "platform/ui/accessibility/QtAccessibilityBridge.h"
#include "tests/platform/ui/UiFixture.h"

#include <QAccessible>
#include <QWindow>

using namespace ui;

namespace {

// The name is copied when the event arrives, because the interface may answer differently later.
struct Seen {
    QAccessible::Event type;
    QAccessibleInterface* iface;
    QString name;
};
// Qt takes a plain function as its update handler, which cannot capture a fixture, so the log
// lives in a function-local static.
std::vector<Seen>& seen() {
    static std::vector<Seen> v;
    return v;
}
void record(QAccessibleEvent* e) {
    // An event may have no interface; it is then recorded with an empty name.
    QAccessibleInterface* i = e->accessibleInterface();
    seen().push_back({e->type(), i, i ? i->text(QAccessible::Name) : QString()});
}

/** A plain element that only knows touches, as a custom view does. */
class TouchCounter : public View {
public:
    using View::View;
    int ended = 0;
    void touchesEnded(const TouchSet&) override { ++ended; }
};

// Accepts null, so a missing child shows up as "<null>" in a failed comparison instead of crashing
// the test.
std::string name(QAccessibleInterface* i) { return i ? i->text(QAccessible::Name).toStdString() : "<null>"; }

class BridgeTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 400, 300});
        root = View::make(Rect{0, 0, 400, 300});
        window->setRootView(root);
        window->makeKeyAndVisible();
        // The host has to exist before the window can have an interface, since the interface is
        // tied to the Qt window.
        host = std::make_unique<WindowHost>(window, 1);
        top = QtAccessibilityBridge::interfaceForWindow(*window);
        ASSERT_NE(top, nullptr);
        qwin = top->window();
        ASSERT_NE(qwin, nullptr);
        // Installed last, and the log cleared after it, so events from set-up do not count in a
        // test.
        previous = QAccessible::installUpdateHandler(record);
        seen().clear();
    }
    void TearDown() override {
        // The old handler goes back before the host is destroyed, so events from closing the
        // window are not recorded.
        QAccessible::installUpdateHandler(previous);
        seen().clear();
        host.reset();
        UiTest::TearDown();
    }
    // Turns a rectangle in window coordinates into the screen coordinates that Qt accessibility
    // uses, dropping fractions.
    QRect screen(Rect r) const {
        return {qwin->mapToGlobal(QPoint(int(r.origin.x), int(r.origin.y))), QSize(int(r.width()), int(r.height()))};
    }
    // Asks for the children afresh on each call, so it can be used before and after a change to
    // the views.
    std::vector<std::string> childNames(QAccessibleInterface* i) const {
        std::vector<std::string> out;
        for (int k = 0; k < i->childCount(); ++k) out.push_back(name(i->child(k)));
        return out;
    }

    std::shared_ptr<Window> window;
    ViewPtr root;
    std::unique_ptr<WindowHost> host;
    // This pointer and qwin are not owned here and must not be used once host has been reset.
    QAccessibleInterface* top = nullptr;
    QWindow* qwin = nullptr;
    QAccessible::UpdateHandler previous = nullptr;
};

TEST_F(BridgeTest, TheInterfaceTreeFollowsTheModel) {
    auto play = View::make<Button>(Rect{10, 10, 80, 30});
    play->setTitle("Play");
    play->setAccessibilityHint("Starts playback");
    auto title = View::make<Label>(Rect{100, 10, 100, 20});
    title->setText("Title");
    auto group = View::make(Rect{0, 50, 200, 100});
    auto a = View::make<Label>(Rect{0, 0, 50, 20}), b = View::make<Label>(Rect{60, 0, 50, 20});
    a->setText("A");
    b->setText("B");
    group->addSubview(a);
    group->addSubview(b);
    group->setAccessibilityLabel("Letters");
    auto wrapper = View::make(Rect{0, 160, 300, 40});
    // Placed inside a wrapper with no label or trait of its own, to show that such a view leaves
    // no level in the tree.
    auto slider = View::make<Slider>(Rect{20, 5, 200, 20});
    slider->setValue(0.5);
    slider->setAccessibilityLabel("Volume");
    wrapper->addSubview(slider);
    auto hidden = View::make<Label>(Rect{0, 0, 10, 10});
    hidden->setText("Hidden");
    hidden->setHidden(true);
    auto meter = View::make(Rect{300, 10, 20, 100});
    // A plain view is not an element by default, so the meter has to opt in.
    meter->setIsAccessibilityElement(true);
    meter->setAccessibilityLabel("Meter");
    meter->setAccessibilityTraits(AccessibilityTraitImage | AccessibilityTraitUpdatesFrequently);
    // The order of adding is the order expected of the children. The casts give the list one
    // common element type.
    for (auto& v : {ViewPtr(play), ViewPtr(title), group, wrapper, ViewPtr(hidden), meter}) root->addSubview(v);

    // A grouping stands for a view holding two elements; one holding a single element passes it up.
    ASSERT_EQ(childNames(top), (std::vector<std::string>{"Play", "Title", "Letters", "Volume", "Meter"}));
    QAccessibleInterface* letters = top->child(2);
    EXPECT_EQ(childNames(letters), (std::vector<std::string>{"A", "B"}));

    struct Case {
        QAccessibleInterface* iface;
        QAccessible::Role role;
        const char* description;
        const char* value;
        Rect frame;
    };
    // Frames are in window coordinates, so nested views add their parents' origins: B is at (60, 0
    // + 50) and the slider at (0 + 20, 160 + 5) = (20, 165).
    const Case cases[] = {
        {top->child(0), QAccessible::Button, "Starts playback", "", {10, 10, 80, 30}},
        {top->child(1), QAccessible::StaticText, "", "", {100, 10, 100, 20}},
        {letters, QAccessible::Grouping, "", "", {0, 50, 200, 100}},
        {letters->child(1), QAccessible::StaticText, "", "", {60, 50, 50, 20}},
        {top->child(3), QAccessible::Slider, "", "50%", {20, 165, 200, 20}},
        {top->child(4), QAccessible::Graphic, "", "", {300, 10, 20, 100}},
    };
    for (auto& c : cases) {
        // name() copes with null, so the trace can be built before the pointer is checked.
        SCOPED_TRACE(name(c.iface));
        ASSERT_NE(c.iface, nullptr);
        EXPECT_TRUE(c.iface->isValid());
        EXPECT_EQ(c.iface->role(), c.role);
        EXPECT_EQ(c.iface->text(QAccessible::Description).toStdString(), c.description);
        EXPECT_EQ(c.iface->text(QAccessible::Value).toStdString(), c.value);
        EXPECT_EQ(c.iface->rect(), screen(c.frame));
        EXPECT_EQ(c.iface->window(), qwin);
        QAccessibleInterface* parent = c.iface->parent();
        ASSERT_NE(parent, nullptr);
        // Going up to the parent and back down by index must lead to the same interface, or a
        // screen reader could lose its place.
        EXPECT_EQ(parent->child(parent->indexOfChild(c.iface)), c.iface) << "parent and child agree";
    }
    EXPECT_EQ(letters->child(0)->parent(), letters);
    // The wrapper is skipped in both directions: the slider's parent is the window, not the
    // wrapper.
    EXPECT_EQ(top->child(3)->parent(), top);
    EXPECT_EQ(top->parent(), QAccessible::queryAccessibleInterface(qApp));
    EXPECT_EQ(top->child(0), top->child(0)) << "one interface per view";

    // Hit tests go to direct children, the frontmost first.
    QPoint inB = screen({70, 55, 1, 1}).topLeft();
    // (70, 55) lies in the group and also in B, but a hit test descends one level only. The caller
    // asks the group again to reach B.
    EXPECT_EQ(top->childAt(inB.x(), inB.y()), letters);
    EXPECT_EQ(name(letters->childAt(inB.x(), inB.y())), "B");
    // Inside the 400 by 300 window but outside every child.
    QPoint nowhere = screen({390, 290, 1, 1}).topLeft();
    EXPECT_EQ(top->childAt(nowhere.x(), nowhere.y()), nullptr);

    // States follow the traits as they change.
    QAccessibleInterface* p = top->child(0);
    EXPECT_TRUE(p->state().focusable);
    EXPECT_FALSE(p->state().disabled);
    EXPECT_FALSE(p->state().selected);
    play->setEnabled(false);
    // Setting traits replaces the computed ones, so the not-enabled flag is listed again beside
    // the new selected flag.
    play->setAccessibilityTraits(AccessibilityTraitButton | AccessibilityTraitSelected | AccessibilityTraitNotEnabled);
    EXPECT_TRUE(p->state().disabled);
    EXPECT_TRUE(p->state().selected);
    // The meter's updates-frequently trait is what Qt sees as animated.
    EXPECT_TRUE(top->child(4)->state().animated);
    EXPECT_FALSE(p->state().animated);

    // The tree is read live: a modal view hides its siblings, hiding elements drops them.
    auto alert = View::make(Rect{50, 50, 200, 100});
    auto ok = View::make<Button>(Rect{10, 10, 80, 30});
    ok->setTitle("OK");
    alert->addSubview(ok);
    alert->setAccessibilityViewIsModal(true);
    root->addSubview(alert);
    // The alert holds a single element, so like the wrapper it is passed over and OK becomes a
    // direct child of the window.
    EXPECT_EQ(childNames(top), std::vector<std::string>{"OK"});
    EXPECT_EQ(top->child(0)->parent(), top);
    alert->removeFromSuperview();
    group->setAccessibilityElementsHidden(true);
    EXPECT_EQ(childNames(top), (std::vector<std::string>{"Play", "Title", "Volume", "Meter"}));
}

TEST_F(BridgeTest, TraitsGiveRoles) {
    struct Case {
        AccessibilityTraits traits;
        QAccessible::Role role;
    };
    // Entries with two traits fix the precedence: button wins over image, and adjustable wins over
    // button. An element with no traits is treated as static text.
    const Case cases[] = {
        {AccessibilityTraitNone, QAccessible::StaticText},
        {AccessibilityTraitButton, QAccessible::Button},
        {AccessibilityTraitKeyboardKey, QAccessible::Button},
        {AccessibilityTraitLink, QAccessible::Link},
        {AccessibilityTraitImage, QAccessible::Graphic},
        {AccessibilityTraitImage | AccessibilityTraitButton, QAccessible::Button},
        {AccessibilityTraitStaticText, QAccessible::StaticText},
        {AccessibilityTraitHeader, QAccessible::Heading},
        {AccessibilityTraitSearchField, QAccessible::EditableText},
        {AccessibilityTraitAdjustable | AccessibilityTraitButton, QAccessible::Slider},
    };
    auto v = View::make(Rect{0, 0, 10, 10});
    v->setIsAccessibilityElement(true);
    root->addSubview(v);
    // Fetched once and reused for all the cases, so the role has to follow the current traits.
    QAccessibleInterface* i = QtAccessibilityBridge::interfaceForView(*v);
    for (auto& c : cases) {
        v->setAccessibilityTraits(c.traits);
        EXPECT_EQ(i->role(), c.role) << c.traits;
    }
}

TEST_F(BridgeTest, ActionsReachTheViews) {
    auto play = View::make<Button>(Rect{10, 10, 80, 30});
    play->setTitle("Play");
    int pressed = 0;
    // The counter hangs on the touch-up event, so an accessibility press must act like a real tap
    // on the button.
    play->addTarget(this, "play:", ControlEventTouchUpInside, [&](Control*) { ++pressed; });
    auto slider = View::make<Slider>(Rect{10, 60, 200, 20});
    slider->setMinimumValue(0);
    slider->setMaximumValue(10);
    slider->setValue(5);
    int changed = 0;
    slider->addTarget(this, "moved:", ControlEventValueChanged, [&](Control*) { ++changed; });
    // This view handles touches but has no activation of its own, which leads to the tap tested at
    // the end.
    auto pad = View::make<TouchCounter>(Rect{250, 100, 100, 100});
    pad->setIsAccessibilityElement(true);
    pad->setAccessibilityLabel("Pad");
    root->addSubview(play);
    root->addSubview(slider);
    root->addSubview(pad);

    auto* button = QtAccessibilityBridge::interfaceForView(*play)->actionInterface();
    auto* adjustable = QtAccessibilityBridge::interfaceForView(*slider)->actionInterface();
    auto* plain = QtAccessibilityBridge::interfaceForView(*pad)->actionInterface();
    ASSERT_TRUE(button && adjustable && plain);
    EXPECT_EQ(button->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_TRUE(adjustable->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    EXPECT_TRUE(adjustable->actionNames().contains(QAccessibleActionInterface::decreaseAction()));

    button->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 1);
    adjustable->doAction(QAccessibleActionInterface::increaseAction());
    // One step is a tenth of the 0 to 10 range, so the value goes from 5 to 6.
    EXPECT_DOUBLE_EQ(slider->value(), 6);
    adjustable->doAction(QAccessibleActionInterface::decreaseAction());
    adjustable->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_DOUBLE_EQ(slider->value(), 4);
    // One increase and two decreases, each reported as a value change: 5, 6, 5, 4. The value 4 out
    // of 10 then reads as 40%.
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(QtAccessibilityBridge::interfaceForView(*slider)->text(QAccessible::Value).toStdString(), "40%");
    button->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(pressed, 1) << "a button is not adjustable";

    // A view that does not handle activation gets a tap at its centre.
    plain->doAction(QAccessibleActionInterface::pressAction());
    // The tap must be complete: the view sees its end, and the window keeps no active touch.
    EXPECT_EQ(pad->ended, 1);
    EXPECT_EQ(window->activeTouchCount(), 0u);
}

TEST_F(BridgeTest, PostsBecomeQtEvents) {
    auto first = View::make<Label>(Rect{0, 0, 100, 20}), second = View::make<Label>(Rect{0, 30, 100, 20});
    first->setText("First");
    second->setText("Second");
    root->addSubview(first);
    root->addSubview(second);
    QAccessibleInterface* one = QtAccessibilityBridge::interfaceForView(*first);
    QAccessibleInterface* two = QtAccessibilityBridge::interfaceForView(*second);

    Accessibility::announce("2.50 seconds selected");
    // The log is indexed below, so its size is asserted first.
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].type, QAccessible::Alert);
    ASSERT_NE(seen()[0].iface, nullptr);
    // An announcement has no view behind it, so it is carried by a separate invisible element
    // whose name is the message.
    EXPECT_EQ(seen()[0].iface->role(), QAccessible::Notification);
    EXPECT_TRUE(seen()[0].iface->state().invisible);
    EXPECT_EQ(seen()[0].name, QStringLiteral("2.50 seconds selected"));
    EXPECT_EQ(top->indexOfChild(seen()[0].iface), -1) << "the notification element is not among the children";

    struct Case {
        AccessibilityNotification kind;
        const View* element;
        QAccessibleInterface* focus;  // null: no focus event
    };
    // The cases run in order and share the focus. It goes to the second label, stays there when a
    // layout change names no element, moves to the first label when the screen changes without
    // naming one, and ends on the second.
    const Case cases[] = {
        {AccessibilityNotification::LayoutChanged, second.get(), two},
        {AccessibilityNotification::LayoutChanged, nullptr, nullptr},
        {AccessibilityNotification::ScreenChanged, nullptr, one},
        {AccessibilityNotification::ScreenChanged, second.get(), two},
    };
    for (auto& c : cases) {
        seen().clear();
        Accessibility::post(c.kind, {}, c.element);
        ASSERT_GE(seen().size(), 1u);
        // The reorder event on the window comes before any focus event, so the children are known
        // to have changed before one of them is focused.
        EXPECT_EQ(seen()[0].type, QAccessible::ObjectReorder);
        EXPECT_EQ(seen()[0].iface, top);
        if (c.focus) {
            ASSERT_EQ(seen().size(), 2u);
            EXPECT_EQ(seen()[1].type, QAccessible::Focus);
            EXPECT_EQ(seen()[1].iface, c.focus);
            // The focus can also be queried afterwards and has to match the event that was sent.
            EXPECT_EQ(top->focusChild(), c.focus);
            EXPECT_TRUE(c.focus->state().focused);
        } else {
            EXPECT_EQ(seen().size(), 1u);
        }
    }
    // The last case moved the focus to the second label, so the first must have given it up.
    EXPECT_FALSE(one->state().focused);

    // A focused element that goes away hands the focus to the first one left.
    second->removeFromSuperview();
    EXPECT_EQ(top->focusChild(), one);
}

TEST_F(BridgeTest, ADestroyedViewAnswersAnInvalidInterface) {
    auto keep = View::make<Label>(Rect{0, 0, 100, 20});
    keep->setText("Keep");
    root->addSubview(keep);
    auto gone = View::make<Button>(Rect{0, 30, 100, 20});
    gone->setTitle("Gone");
    root->addSubview(gone);
    QAccessibleInterface* i = QtAccessibilityBridge::interfaceForView(*gone);
    // The id is taken while the interface is valid. It lets the test ask Qt later whether the
    // interface still exists without touching the pointer.
    QAccessible::Id id = QAccessible::uniqueId(i);
    // Puts the focus on the button, so that its removal has to move the focus elsewhere.
    Accessibility::post(AccessibilityNotification::LayoutChanged, {}, gone.get());
    gone->removeFromSuperview();
    // The superview has let go of the button and this drops the test's own reference, which
    // destroys the view.
    gone.reset();

    // The interface is still allocated at this point and must answer every query below with an
    // empty or null value, without reaching for the view.
    EXPECT_FALSE(i->isValid());
    EXPECT_TRUE(i->state().invalid);
    EXPECT_EQ(i->role(), QAccessible::NoRole);
    EXPECT_TRUE(i->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(i->rect(), QRect());
    EXPECT_EQ(i->parent(), nullptr);
    EXPECT_EQ(i->childCount(), 0);
    EXPECT_EQ(i->actionInterface(), nullptr);
    EXPECT_EQ(childNames(top), std::vector<std::string>{"Keep"});
    EXPECT_EQ(name(top->focusChild()), "Keep");

    // Frees interfaces whose views are gone, so i must not be used from here on.
    QtAccessibilityBridge::prune();
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << "the interface of a gone view is dropped";

    // The window's interface goes with its Qt window.
    QAccessible::Id topId = QAccessible::uniqueId(top);
    // Destroys the Qt window early. top and qwin dangle afterwards, and the reset in TearDown
    // finds nothing left to do.
    host.reset();
    EXPECT_EQ(QAccessible::accessibleInterface(topId), nullptr);
    EXPECT_EQ(QtAccessibilityBridge::interfaceForWindow(*window), nullptr);
    // The label is still alive and so can still have an interface, but there is no longer a Qt
    // window for it to report.
    EXPECT_EQ(QtAccessibilityBridge::interfaceForView(*keep)->window(), nullptr);
}

} // namespace
