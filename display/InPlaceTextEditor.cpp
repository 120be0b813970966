/*
 * Lays a text field over a label, button or other titled view so its text can be edited on the
 * spot. editorWithTarget builds the editor, puts a dimming backdrop behind it and slides it fully
 * into view. confirmAndDismiss writes the text back and then closes, while a tap on the backdrop
 * or the dismiss notification closes without writing. Both ways end in dismiss, which runs once,
 * fades the views out and removes them later.
 */
#include "display/InPlaceTextEditor.h"

#include "display/Drawing.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/controllers/ViewController.h"

#include <cmath>

using namespace ui;

namespace {

constexpr const char* kRemoveSelector = "removeFromSuperview";

// Empty for other kinds of view, and the editor then keeps its own font.
std::optional<Font> fontOf(const View& v) {
    if (auto* l = dynamic_cast<const Label*>(&v)) return l->font();
    if (auto* b = dynamic_cast<const Button*>(&v)) return b->font();
    if (auto* f = dynamic_cast<const TextField*>(&v)) return f->font();
    return std::nullopt;
}

// A button reports no alignment here, so its editor is centred.
std::optional<TextAlignment> alignmentOf(const View& v) {
    if (auto* l = dynamic_cast<const Label*>(&v)) return l->textAlignment();
    if (auto* f = dynamic_cast<const TextField*>(&v)) return f->textAlignment();
    return std::nullopt;
}

// Measures a fixed sample, so the height depends on the font and not on the text being edited.
double textHeight(const Font& f) { return f.sizeOfString("Ij").height + 4; }

/** At least as high as the text, keeping the vertical centre, y a whole number. */
Rect tallEnough(Rect r, const Font& font) {
    const double h = textHeight(font);
    if (r.height() < h) {
        // A rectangle at y 10 with height 20 and a needed height of 25 has its middle at 20, so y
        // becomes 7.5, cut to 7.
        r.origin.y = std::trunc(r.midY() - h / 2);
        r.size.height = h;
    }
    return r;
}

// A null view is no bar, as dynamic_cast passes null through.
bool isBar(const View* v) { return dynamic_cast<const NavigationBar*>(v) || dynamic_cast<const Toolbar*>(v); }

} // namespace

// ---- TappyView

std::shared_ptr<TappyView> TappyView::tappyTarget(std::weak_ptr<const void> target,
                                                  std::function<void(TappyView*)> selector) {
    auto v = View::make<TappyView>();
    v->target_ = std::move(target);
    v->selector_ = std::move(selector);
    return v;
}

// Fires when the finger goes down, not when it lifts, and only while the target lives.
void TappyView::touchesBegan(const TouchSet&) {
    if (!selector_) return;
    if (auto keep = target_.lock()) selector_(this);
}

// ---- InPlaceTextEditor

Rect InPlaceTextEditor::frameFromTarget(const View& target, const std::optional<Font>& font) {
    // A narrow target is widened equally on both sides, so the editor stays centred on it. The
    // result is in the coordinates of the target's superview.
    Rect r = target.frame();
    if (r.width() < kMinimumWidth) {
        r.origin.x = std::round(r.origin.x + r.width() / 2 - kMinimumWidth / 2);
        r.size.width = kMinimumWidth;
    }
    if (font) r = tallEnough(r, *font);
    return r;
}

InPlaceTextEditor::InPlaceTextEditor(const std::shared_ptr<View>& target)
    : TextField(target ? frameFromTarget(*target, std::nullopt) : Rect{}) {
    target_ = target;
    if (target) {
        setText(getTargetText());
        if (auto f = fontOf(*target)) setFont(*f);
        setTextAlignment(alignmentOf(*target).value_or(TextAlignment::Center));
    }
    setBorderStyle(TextBorderStyle::RoundedRect);
    // Must follow setFont, because the height is measured with the font now in use.
    setFrame(tallEnough(frame(), font()));

    // A stand-alone backdrop without an action. initWithTarget replaces it, since a weak pointer
    // to the editor can be had only after construction.
    shader_ = View::make<TappyView>();
    shader_->setBackgroundColor(Color::black());
    shader_->setAlpha(0.5);

    const double w = Screen::bounds().width();
    auto bar = View::make<Toolbar>(Rect{0, 0, w, kBarHeight});
    // The message bar starts invisible and is shown by setMessage when there is text.
    bar->setAlpha(0);
    messageView_ = View::make<Label>(Rect{10, 0, w - 20, kBarHeight});
    messageView_->setAutoresizingMask(FlexibleWidth);
    messageView_->setBackgroundColor(Color::clear());
    const int style = int(bar->barStyle());
    messageView_->setTextColor(BarTextColour(style));
    messageView_->setShadowColor(BarTextShadowColour(style));
    messageView_->setShadowOffset(BarTextShadowOffset(style));
    bar->addSubview(messageView_);
    setInputAccessoryView(bar);

    setReturnKeyType(ReturnKeyType::Done);
    // The handler captures a bare pointer, so the destructor has to remove the observer.
    fnd::NotificationCenter::defaultCenter().addObserver(this, kInPlaceEditorDismissNotification, nullptr,
                                                         [this](const fnd::Notification&) { dismiss(); });
}

InPlaceTextEditor::~InPlaceTextEditor() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
}

std::shared_ptr<InPlaceTextEditor> InPlaceTextEditor::initWithTarget(const std::shared_ptr<View>& target) {
    auto editor = View::make<InPlaceTextEditor>(target);
    std::weak_ptr<View> weak = editor;
    // The target pointer shares ownership with the editor but is stored weakly, and the callback
    // captures a weak pointer too. Otherwise editor and backdrop would keep each other alive.
    auto backdrop = TappyView::tappyTarget(std::shared_ptr<const void>(editor, editor.get()), [weak](TappyView* t) {
        if (auto e = weak.lock()) static_cast<InPlaceTextEditor*>(e.get())->backgroundTapped(t);
    });
    // The backdrop holds the editor only weakly; it keeps the look made above.
    backdrop->setBackgroundColor(Color::black());
    backdrop->setAlpha(0.5);
    editor->shader_ = backdrop;
    return editor;
}

std::shared_ptr<InPlaceTextEditor> InPlaceTextEditor::editorWithTarget(const std::shared_ptr<View>& target,
                                                                       ViewController& controller) {
    View* view = controller.view();
    // The view's superview is preferred, so the backdrop can cover more than the controller's own
    // view.
    View* host = view && view->superview() ? view->superview() : view;
    auto editor = initWithTarget(target);
    // Without a host or target the editor is returned without being put into any view.
    if (!host || !target) return editor;
    editor->shader_->setFrame(host->bounds());
    // Added before the editor, so that the editor lies above it when both share this host.
    host->addSubview(editor->shader_);
    View* parent = target->superview();
    // On a bar the editor joins the target's own superview and its frame already fits. Elsewhere
    // the frame must be converted to the host's coordinates.
    if (isBar(parent)) {
        parent->addSubview(editor);
    } else {
        editor->setFrame(host->convertRectFromView(editor->frame(), parent));
        host->addSubview(editor);
    }
    // Starts clear so that prescrollComplete can fade it in.
    editor->shader_->setAlpha(0);
    editor->prescrollComplete();
    return editor;
}

void InPlaceTextEditor::prescrollComplete() {
    // Kept so that dismiss can slide the editor back to where it began.
    preferredFrame_ = frame();
    // Moved inside the backdrop, compared in the backdrop's coordinates even when the editor stands
    // on a bar.
    View* parent = superview();
    Rect r = shader_->convertRectFromView(frame(), parent);
    const Rect b = shader_->bounds();
    // In a backdrop 320 wide, an editor at x 280 with width 80 ends at 360 and is moved to x 240.
    if (r.origin.x < 0) r.origin.x = 0;
    else if (r.origin.x + r.width() > b.width()) r.origin.x = b.width() - r.width();
    if (r.origin.y < 0) r.origin.y = 0;
    else if (r.origin.y + r.height() > b.height()) r.origin.y = b.height() - r.height();
    onScreenFrame_ = shader_->convertRectToView(r, parent);
    auto backdrop = shader_;
    View::animateWithDuration(View::defaultAnimationDuration(), [&] {
        backdrop->setAlpha(0.5);
        setFrame(onScreenFrame_);
    });
}

// The cast relies on the constructor having installed a Toolbar as the accessory view.
Toolbar* InPlaceTextEditor::messageBar() const { return static_cast<Toolbar*>(inputAccessoryView().get()); }

const std::string& InPlaceTextEditor::message() const { return messageView_->text(); }

void InPlaceTextEditor::setMessage(const std::string& text) {
    messageView_->setText(text);
    View* bar = messageBar();
    if (!bar) return;
    const double want = text.empty() ? 0 : 1;
    // Animates only on a real change, so replacing one message with another does not fade the bar
    // again.
    if (bar->alpha() != want) View::animateWithDuration(View::defaultAnimationDuration(), [&] { bar->setAlpha(want); });
}

bool InPlaceTextEditor::becomeFirstResponder() {
    const bool ok = TextField::becomeFirstResponder();
    // Clears an old message whenever editing starts, whether or not the field gained focus.
    setMessage({});
    return ok;
}

// A target that is gone, or is none of these kinds, gives an empty text.
std::string InPlaceTextEditor::getTargetText() const {
    auto t = target_.lock();
    if (!t) return {};
    if (auto* l = dynamic_cast<const Label*>(t.get())) return l->text();
    if (auto* f = dynamic_cast<const TextField*>(t.get())) return f->text();
    if (auto* b = dynamic_cast<const Button*>(t.get())) return b->titleForState(ControlStateNormal);
    if (auto* tv = dynamic_cast<const TitledView*>(t.get())) return tv->title();
    return {};
}

// The text is dropped if the target is gone or of another kind.
void InPlaceTextEditor::setTargetText(const std::string& text) {
    auto t = target_.lock();
    if (!t) return;
    if (auto* b = dynamic_cast<Button*>(t.get())) b->setTitle(text, ControlStateNormal);
    else if (auto* l = dynamic_cast<Label*>(t.get())) l->setText(text);
    else if (auto* f = dynamic_cast<TextField*>(t.get())) f->setText(text);
    else if (auto* tv = dynamic_cast<TitledView*>(t.get())) tv->setTitle(text);
}

void InPlaceTextEditor::backgroundTapped(TappyView*) { dismiss(); }

void InPlaceTextEditor::confirmAndDismiss() {
    // After a dismissal a late confirm must not change the target.
    if (dismissed_) return;
    setTargetText(text());
    dismiss();
}

void InPlaceTextEditor::dismiss() {
    if (dismissed_) return;
    // Set before focus is given up, so a call that comes back in during that step returns at once.
    dismissed_ = true;
    if (isFirstResponder()) resignFirstResponder();
    // The delayed request holds this strong pointer, so the editor survives until it has been
    // taken out of its superview.
    auto self = std::static_pointer_cast<InPlaceTextEditor>(shared_from_this());
    auto backdrop = shader_;
    View::animateWithDuration(View::defaultAnimationDuration(), [&] {
        backdrop->setAlpha(0);
        setFrame(preferredFrame_);
        setAlpha(0);
    });
    // Removal is delayed because taking the views out at once would leave the fade nothing to
    // show.
    fnd::RunLoop::main().performSelector(this, kRemoveSelector, kRemoveDelay, [self, backdrop] {
        backdrop->removeFromSuperview();
        self->removeFromSuperview();
    });
}
