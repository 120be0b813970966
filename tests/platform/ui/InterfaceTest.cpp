/*
 * Checks how a controller gets its view from a builder registered under an interface name. Asking
 * for the view hands the controller to the builder as owner; the builder connects an outlet and
 * returns the top-level views. The registry outlives a test, so the fixture removes the name
 * afterwards.
 */
#include "platform/ui/Interface.h"
#include "platform/ui/controllers/ViewController.h"
#include "tests/platform/ui/UiFixture.h"

using namespace ui;

namespace {

struct Panel : ViewController {
    Panel() : ViewController("TestPanel") {}
    View* slider = nullptr;  // an outlet the builder connects
};

class InterfaceTest : public vtest::UiTest {
protected:
    void TearDown() override {
        Interface::unregisterBuilder("TestPanel");
        UiTest::TearDown();
    }
};

TEST_F(InterfaceTest, AControllerLoadsItsInterfaceWithItselfAsOwner) {
    Interface::registerBuilder("TestPanel", [](const std::any& owner) {
        auto root = View::make(Rect{0, 0, 480, 44});
        auto slider = View::make(Rect{10, 0, 100, 44});
        slider->setTag(1);
        root->addSubview(slider);
        // The owner arrives as a ViewController pointer and must be unpacked as exactly that type
        // before the cast down to Panel. The outlet is a raw pointer, valid only while the root
        // keeps the slider.
        if (auto* p = dynamic_cast<Panel*>(Interface::ownerAs<ViewController>(owner))) p->slider = slider.get();
        return std::vector<ViewPtr>{root, View::make(Rect{})};
    });
    auto panel = std::make_shared<Panel>();
    View* v = panel->view();
    EXPECT_EQ(v->frame(), (Rect{0, 0, 480, 44})) << "the first top-level view becomes the screen's view";
    EXPECT_EQ(panel->slider, v->viewWithTag(1));
    EXPECT_EQ(Interface::ownerAs<Panel>(std::any(static_cast<ViewController*>(panel.get()))), nullptr)
        << "owners are matched by the exact pointer type passed";

    EXPECT_TRUE(Interface::load("NoSuchInterface", std::any()).empty());
    auto plain = std::make_shared<ViewController>("NoSuchInterface");
    EXPECT_NE(plain->view(), nullptr) << "an unknown interface still gives a plain view";
}

} // namespace
