// The in-place text editor: its frame over the target, placement in the host or on a bar, the
// clamp on screen and the slide back, the message bar, closing by backdrop, notification or
// confirmation, and the target kinds it reads and writes.
#include "display/InPlaceTextEditor.h"

#include "tests/platform/ui/UiFixture.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Font.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/touch/TouchSynth.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace ui;

namespace {

// Stands for the third kind of target: neither a label nor a button, it can be read and written
// only through TitledView.
struct Titled : View, TitledView {
    Titled() : View(Rect{10, 10, 100, 30}) {}
    std::string title() const override { return title_; }
    void setTitle(const std::string& t) override { title_ = t; }
    std::string title_ = "Tagged";
};

// Refuses the whole replacement if a slash is anywhere in it, rather than removing the slash and
// letting the rest in.
struct NoSlash : TextFieldDelegate {
    bool textFieldShouldChangeCharactersInRange(TextField&, fnd::Range, const std::string& s) override {
        return s.find('/') == std::string::npos;
    }
};

} // namespace

class InPlaceTextEditorTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 1024, 768});
        window->setBackgroundColor(Color::white());
        controller = std::make_shared<ViewController>();
        // The view stands 64 down in the window, so a frame given in the controller's view and the
        // same place in the window differ by 64 in y. The placement tests depend on that offset.
        controller->setView(View::make(Rect{0, 64, 1024, 704}));
        window->addSubview(controller->viewPtr());
        label = View::make<Label>(Rect{300, 100, 80, 21});
        label->setText("Song");
        label->setFont(Font::boldSystemFontOfSize(17));
        label->setTextAlignment(TextAlignment::Right);
        controller->view()->addSubview(label);
    }
    void TearDown() override {
        // The first responder is global state. Giving it up here keeps an editor that still has
        // the focus from carrying it into the next test.
        if (auto* r = Responder::firstResponder()) r->resignFirstResponder();
        UiTest::TearDown();
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> controller;
    std::shared_ptr<Label> label;
};

TEST_F(InPlaceTextEditorTest, FrameIsWidenedToTwoHundredAndTallEnoughForItsText) {
    auto narrow = View::make(Rect{50, 20, 80, 10});
    // The target's middle is at 50 + 40 = 90, and half of 200 to the left of it is -10. A negative
    // origin is right here: this function does not clamp to the screen.
    EXPECT_EQ(InPlaceTextEditor::frameFromTarget(*narrow, std::nullopt), Rect(-10, 20, 200, 10));
    auto odd = View::make(Rect{50.3, 20, 81, 30});
    // The middle is 90.8, so the unrounded origin would be -9.2; rounding puts the field on a
    // whole point at -9.
    EXPECT_EQ(InPlaceTextEditor::frameFromTarget(*odd, std::nullopt).origin.x, std::round(50.3 + 40.5 - 100));
    auto wide = View::make(Rect{50, 20, 240, 30});
    EXPECT_EQ(InPlaceTextEditor::frameFromTarget(*wide, std::nullopt), Rect(50, 20, 240, 30));
    const Font f = Font::systemFontOfSize(17);
    const double h = f.sizeOfString("Ij").height + 4;
    Rect r = InPlaceTextEditor::frameFromTarget(*narrow, f);
    EXPECT_EQ(r.height(), h);
    // 25 is the middle of the narrow target, 20 + 10 / 2. The taller field stays centred on it,
    // but y is truncated where x is rounded.
    EXPECT_EQ(r.origin.y, std::trunc(25 - h / 2));
    // A target taller than the text needs keeps its own height; the text's height is only a
    // minimum.
    EXPECT_EQ(InPlaceTextEditor::frameFromTarget(*wide, f).height(), std::max(30.0, h));
}

TEST_F(InPlaceTextEditorTest, OpensOverTheTargetWithItsTextAndDimsTheHost) {
    auto editor = InPlaceTextEditor::editorWithTarget(label, *controller);
    EXPECT_EQ(editor->superview(), window.get());
    EXPECT_EQ(editor->shader()->superview(), window.get());
    EXPECT_EQ(editor->shader()->frame(), window->bounds());
    EXPECT_EQ(editor->text(), "Song");
    EXPECT_EQ(editor->font(), Font::boldSystemFontOfSize(17));
    EXPECT_EQ(editor->textAlignment(), TextAlignment::Right);
    EXPECT_EQ(editor->borderStyle(), TextBorderStyle::RoundedRect);
    EXPECT_EQ(editor->returnKeyType(), ReturnKeyType::Done);
    // 80 wide at 300 in the controller's view, which stands 64 down in the window.
    const double h = std::max(21.0, Font::boldSystemFontOfSize(17).sizeOfString("Ij").height + 4);
    // The label's middle is at 300 + 40 = 340, less 100 for half the widened field. The
    // controller's view starts at x 0, so only y needs the offset.
    EXPECT_EQ(editor->frame().origin.x, 240);
    EXPECT_EQ(editor->frame().width(), 200);
    EXPECT_NEAR(editor->frame().midY(), 64 + 110.5, 1.0);
    EXPECT_EQ(editor->frame().height(), h);
    EXPECT_EQ(editor->shader()->alpha(), 0.5);
    // The alpha is already at its final 0.5 while what is shown is still almost clear, which
    // proves that the dimming is animated and not set at once.
    EXPECT_LT(editor->shader()->layer().presentationOpacity(), 0.05);
    advance(View::defaultAnimationDuration());

    // The backdrop dims the window; the field is drawn over it.
    auto img = window->renderToImage(1);
    // Black at half strength over the white window gives 128.
    EXPECT_TRUE(vtest::near(img->pixel(100, 600), {128, 128, 128, 255}, 3));
    // Twenty points in from the left edge is inside the field but clear of the right-aligned text,
    // so the pixel shows the field's own light background.
    EXPECT_GT(img->pixel(int(editor->frame().origin.x) + 20, int(editor->frame().midY())).r, 240);

    // A target that is neither a label, a button nor titled starts empty and stays unchanged.
    auto plain = View::make(Rect{10, 10, 50, 20});
    controller->view()->addSubview(plain);
    auto other = InPlaceTextEditor::editorWithTarget(plain, *controller);
    EXPECT_EQ(other->text(), "");
    other->setText("Whatever");
    // Confirming has nowhere to write the text and must simply get through.
    other->confirmAndDismiss();
}

TEST_F(InPlaceTextEditorTest, SlidesOnScreenAndBackOverItsTargetWhenDismissed) {
    label->setFrame({950, 100, 60, 21});
    auto editor = InPlaceTextEditor::editorWithTarget(label, *controller);
    const Rect preferred = editor->preferredFrame();
    // The label's middle is at 980, so the field would run from 880 to 1080, past the window's
    // width of 1024. On screen it is moved left to 824.
    EXPECT_EQ(preferred.origin.x, 880);
    EXPECT_EQ(editor->onScreenFrame().origin.x, 1024 - 200);
    EXPECT_EQ(editor->frame(), editor->onScreenFrame());
    EXPECT_EQ(editor->onScreenFrame().origin.y, preferred.origin.y);

    std::weak_ptr<InPlaceTextEditor> weak = editor;
    std::weak_ptr<View> backdrop = editor->shader()->shared_from_this();
    editor->dismiss();
    editor->dismiss();  // harmless
    // The frame and alphas take their final values at once; the views themselves stay in the
    // window until the slide has ended.
    EXPECT_EQ(editor->frame(), preferred);
    EXPECT_EQ(editor->alpha(), 0);
    EXPECT_EQ(editor->shader()->alpha(), 0);
    // Drops the test's own reference, so that the weak pointers show whether anything else still
    // keeps the editor alive.
    editor.reset();
    // The two advances lie either side of half a second: at 0.49 the editor is still in the
    // window, at 0.51 it and its backdrop have been freed.
    advance(0.49);
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock()->superview(), window.get());
    advance(0.02);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(backdrop.expired());
    EXPECT_EQ(label->text(), "Song");
}

TEST_F(InPlaceTextEditorTest, MessageBarFadesOnlyWhenItsVisibilityChanges) {
    auto editor = InPlaceTextEditor::editorWithTarget(label, *controller);
    ASSERT_TRUE(editor->becomeFirstResponder());
    Toolbar* bar = editor->messageBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->frame().height(), 33);
    EXPECT_EQ(bar->superview(), window.get());  // above the keyboard, at the window's bottom
    // The message is inset by 10 on each side, hence 20 less than the bar's width.
    EXPECT_EQ(editor->messageView()->frame(), Rect(10, 0, bar->frame().width() - 20, 33));
    EXPECT_EQ(bar->alpha(), 0);
    editor->setMessage("");
    // From no message to an empty one the bar stays hidden, so no fade starts.
    EXPECT_EQ(bar->layer().animationCount(), 0u);
    editor->setMessage("A name may not contain /");
    EXPECT_EQ(bar->alpha(), 1);
    EXPECT_EQ(bar->layer().animationCount(), 1u);
    // Lets the first fade run out. Otherwise its animation would still be counted below, and a new
    // fade could not be told from the old one.
    advance(0.3);
    editor->setMessage("A name may not begin with ~");
    EXPECT_EQ(editor->message(), "A name may not begin with ~");
    EXPECT_EQ(bar->layer().animationCount(), 0u);  // no new fade
    editor->setMessage("");
    EXPECT_EQ(bar->alpha(), 0);
    EXPECT_EQ(bar->layer().animationCount(), 1u);
    editor->dismiss();
    EXPECT_FALSE(editor->isFirstResponder());
}

TEST_F(InPlaceTextEditorTest, TheDismissNotificationClosesEveryEditorLeavingTargets) {
    auto button = View::make<Button>(Rect{500, 300, 120, 30});
    button->setTitle("Track 1");
    controller->view()->addSubview(button);
    // Only weak pointers are kept: an open editor must live on without its caller, and both must
    // be gone once closed.
    std::weak_ptr<InPlaceTextEditor> a = InPlaceTextEditor::editorWithTarget(label, *controller);
    std::weak_ptr<InPlaceTextEditor> b = InPlaceTextEditor::editorWithTarget(button, *controller);
    EXPECT_EQ(b.lock()->text(), "Track 1");
    a.lock()->setText("Changed");
    b.lock()->setText("Changed");
    fnd::NotificationCenter::defaultCenter().postNotificationName(kInPlaceEditorDismissNotification);
    EXPECT_TRUE(a.lock()->isDismissed());
    EXPECT_TRUE(b.lock()->isDismissed());
    advance(0.6);
    EXPECT_TRUE(a.expired());
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(label->text(), "Song");
    EXPECT_EQ(button->titleForState(ControlStateNormal), "Track 1");
    // Posted again with both editors freed: neither may still be registered as an observer, or
    // this would call into a dead object.
    fnd::NotificationCenter::defaultCenter().postNotificationName(kInPlaceEditorDismissNotification);
}

TEST_F(InPlaceTextEditorTest, BackdropTapCancelsAndConfirmationWritesEachKindOfTarget) {
    auto editor = InPlaceTextEditor::editorWithTarget(label, *controller);
    editor->setText("Other");
    advance(0.3);
    TouchSynth touches(*window);
    // This point is far below the field, which lies around y 174, so the tap lands on the
    // backdrop.
    touches.tap({50, 700});
    EXPECT_TRUE(editor->isDismissed());
    EXPECT_EQ(label->text(), "Song");

    auto button = View::make<Button>(Rect{500, 300, 120, 30});
    button->setTitle("Track 1");
    auto titled = View::make<Titled>();
    controller->view()->addSubview(button);
    controller->view()->addSubview(titled);
    // The reader goes back to the target itself, so one loop can check all three kinds without
    // trusting the editor's own view of the text.
    struct Case {
        std::shared_ptr<View> target;
        std::function<std::string()> read;
    };
    const Case cases[] = {
        {label, [&] { return label->text(); }},
        {button, [&] { return button->titleForState(ControlStateNormal); }},
        {titled, [&] { return titled->title(); }},
    };
    for (const auto& c : cases) {
        auto e = InPlaceTextEditor::editorWithTarget(c.target, *controller);
        EXPECT_EQ(e->getTargetText(), c.read());
        e->setText("Renamed");
        e->confirmAndDismiss();
        EXPECT_EQ(c.read(), "Renamed");
    }

    // A target that went while the editor was open is simply not written.
    auto gone = View::make<Label>(Rect{0, 0, 50, 20});
    gone->setText("Old");
    controller->view()->addSubview(gone);
    auto e = InPlaceTextEditor::editorWithTarget(gone, *controller);
    gone->removeFromSuperview();
    // Both steps are needed, as the superview and this variable each own the label. The editor
    // must hold its target weakly, or target() would not be null at the end.
    gone.reset();
    e->setText("New");
    e->confirmAndDismiss();
    EXPECT_EQ(e->target(), nullptr);
}

TEST_F(InPlaceTextEditorTest, OnABarItStandsOnTheBarAndIsClampedOnScreen) {
    auto bar = View::make<Toolbar>(Rect{0, 0, 1024, 44});
    controller->view()->addSubview(bar);
    auto title = View::make<Button>(Rect{900, 7, 100, 30});
    title->setTitle("Project");
    bar->addSubview(title);
    auto editor = InPlaceTextEditor::editorWithTarget(title, *controller);
    EXPECT_EQ(editor->superview(), bar.get());
    EXPECT_EQ(editor->preferredFrame().origin.x, 850);
    // The button's middle is at 950, so the field would span 850 to 1050. The bar starts at the
    // window's left edge, so x is the same in both and the clamp gives 1024 - 200 = 824.
    EXPECT_EQ(editor->onScreenFrame().origin.x, 824);  // in the bar, so its right edge meets the screen's
    EXPECT_EQ(editor->onScreenFrame().origin.y, editor->preferredFrame().origin.y);
    editor->dismiss();
}

TEST_F(InPlaceTextEditorTest, ThePastedAndCommittedTextPassesTheDelegatesFilter) {
    auto editor = InPlaceTextEditor::editorWithTarget(label, *controller);
    NoSlash filter;
    editor->setDelegate(&filter);
    ASSERT_TRUE(editor->becomeFirstResponder());
    // With everything selected, a paste that got past the filter would replace the whole name and
    // be seen in the text check below.
    editor->selectAll();
    QGuiApplication::clipboard()->setText("../x");
    EXPECT_FALSE(editor->paste());
    // Text committed by an input method takes a different route from pasting and typing, so each
    // of the three is tried with a slash.
    editor->commitText("a/b", 0, 0);
    EXPECT_FALSE(editor->insertText("/"));
    EXPECT_EQ(editor->text(), "Song");
    editor->confirmAndDismiss();
    EXPECT_EQ(label->text(), "Song");
    // The filter is declared after the editor and so is destroyed first; clearing the delegate
    // keeps the editor from holding a dangling pointer to it.
    editor->setDelegate(nullptr);
}
