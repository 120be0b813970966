/*
 * Edits and draws one line of text held as UTF-16, with UTF-8 at the public interface. Keys,
 * clipboard actions and input-method commits end in applyChange, which cleans the replacement,
 * asks the delegate, and only then alters the text, moves the caret and sends the editing-changed
 * event. The selection lies between anchor_ and caret_; both count UTF-16 units and must stay
 * within text_, since substr throws on a start past the end. Hit testing, caret and drawing share
 * one text origin, made from alignment and scroll_. Gaining and losing first-responder status
 * switches editing_ and shows or hides the accessory bar.
 */
#include "platform/ui/TextField.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Path.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/Window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
std::u16string toU16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }
std::string toU8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }
QString toQ(const std::u16string& s) { return QString::fromStdU16String(s); }

/** A single line: line breaks become spaces, other control characters go. */
std::u16string singleLine(std::u16string s) {
    std::u16string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        // Units are tested one by one, so a CR LF pair becomes two spaces. Both halves of a
        // surrogate pair lie far above 0x20 and pass unchanged.
        if (c == u'\n' || c == u'\r' || c == u'\t') out.push_back(u' ');
        else if (c >= 0x20 && c != 0x7f) out.push_back(c);
    }
    return out;
}

// Tests UTF-8 bytes: those of non-ASCII characters are 0x80 or higher and pass, while a single
// control byte rejects the whole string. keyPressed uses it to tell typed text from function keys.
bool printable(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Makes Qt query the caret and text again. Without an application object there is no input method
// to tell, so the call is skipped.
void updateInputMethod() {
    if (QGuiApplication::instance()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}
} // namespace

TextField::TextField(const Rect& frame) : Control(frame) {
    // Border, alignment and vertical centring all depend on the bounds, so a changed size needs a
    // fresh drawing.
    setContentMode(ContentMode::Redraw);
    setBackgroundColor(Color::clear());
}

TextField::~TextField() {
    // The bar is a subview of the window, not of this field, so it would stay on screen if the
    // field died while editing.
    if (accessory_ && accessory_->superview()) accessory_->removeFromSuperview();
}

std::string TextField::text() const { return toU8(text_); }

void TextField::setText(const std::string& t) {
    text_ = singleLine(toU16(t));
    // The old positions may lie past the end of the new text, so both move to its end, which also
    // drops the selection.
    caret_ = anchor_ = text_.size();
    marked_.clear();
    setNeedsDisplay();
    updateInputMethod();
}

// Gives the selection without its direction: caret 2 with anchor 5 and caret 5 with anchor 2 both
// yield location 2, length 3.
fnd::Range TextField::selectedRange() const {
    std::size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
    return {std::uint32_t(a), std::uint32_t(b - a)};
}

void TextField::setSelectedRange(fnd::Range r) {
    // Out-of-range input is cut to the text: with 4 units, location 3 and length 5 select just the
    // last unit.
    std::size_t a = std::min<std::size_t>(r.location, text_.size());
    std::size_t b = std::min<std::size_t>(a + r.length, text_.size());
    anchor_ = a;
    caret_ = b;
    setNeedsDisplay();
}

std::string TextField::markedText() const { return toU8(marked_); }

std::string TextField::selectedText() const {
    auto r = selectedRange();
    return toU8(text_.substr(r.location, r.length));
}

// ---- changes

bool TextField::applyChange(std::size_t from, std::size_t to, std::u16string repl) {
    from = std::min(from, text_.size());
    to = std::clamp(to, from, text_.size());
    // Cleaned before the delegate is asked, so that it judges exactly the text that would go in.
    repl = singleLine(std::move(repl));
    // Replacing nothing with nothing is no change: neither the delegate nor the event's targets
    // hear of it.
    if (from == to && repl.empty()) return false;
    fnd::Range range{std::uint32_t(from), std::uint32_t(to - from)};
    // A refusal leaves text, caret and scroll as they were, and the caller gets false.
    if (delegate_ && !delegate_->textFieldShouldChangeCharactersInRange(*this, range, toU8(repl))) return false;
    text_.replace(from, to - from, repl);
    caret_ = anchor_ = from + repl.size();
    keepCaretVisible();
    setNeedsDisplay();
    updateInputMethod();
    // Sent last, so that a handler reading the field finds the new text and caret.
    sendActionsForControlEvents(ControlEventEditingChanged);
    return true;
}

bool TextField::insertText(const std::string& t) {
    auto r = selectedRange();
    return applyChange(r.location, r.location + r.length, toU16(t));
}

bool TextField::replaceRange(fnd::Range range, const std::string& t) {
    return applyChange(range.location, std::size_t(range.location) + range.length, toU16(t));
}

// Deletes the selection if there is one, else the grapheme before the caret. An "e" followed by a
// combining accent goes in one step, as a range of 2 units.
bool TextField::deleteBackward() {
    auto r = selectedRange();
    if (r.length) return applyChange(r.location, r.location + r.length, {});
    if (caret_ == 0) return false;
    return applyChange(previousBoundary(caret_), caret_, {});
}

bool TextField::deleteForward() {
    auto r = selectedRange();
    if (r.length) return applyChange(r.location, r.location + r.length, {});
    if (caret_ >= text_.size()) return false;
    return applyChange(caret_, nextBoundary(caret_), {});
}

void TextField::copy() {
    auto r = selectedRange();
    if (!r.length) return;
    // The clipboard needs a running Qt application, so one is ensured first.
    qt::ensureApplication();
    QGuiApplication::clipboard()->setText(toQ(text_.substr(r.location, r.length)));
}

bool TextField::cut() {
    auto r = selectedRange();
    if (!r.length) return false;
    // Copied out beforehand because applyChange removes it from text_. The clipboard is written
    // only after the delegate has agreed, so a refused cut leaves it alone.
    std::u16string part = text_.substr(r.location, r.length);
    if (!applyChange(r.location, r.location + r.length, {})) return false;
    qt::ensureApplication();
    QGuiApplication::clipboard()->setText(toQ(part));
    return true;
}

bool TextField::paste() {
    qt::ensureApplication();
    QString s = QGuiApplication::clipboard()->text();
    if (s.isEmpty()) return false;
    auto r = selectedRange();
    // applyChange turns a pasted "a\nb" into "a b".
    return applyChange(r.location, r.location + r.length, s.toStdU16String());
}

void TextField::selectAll() {
    anchor_ = 0;
    caret_ = text_.size();
    setNeedsDisplay();
}

// ---- caret

std::size_t TextField::previousBoundary(std::size_t pos) const {
    QString q = toQ(text_);
    // Grapheme boundaries keep the caret from landing between the halves of a surrogate pair or
    // between a letter and its combining marks. The finder counts in UTF-16 units, as caret_ does.
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, q);
    f.setPosition(int(std::min(pos, text_.size())));
    qsizetype p = f.toPreviousBoundary();
    // The finder answers -1 when no boundary precedes the position, as at the start; the caret
    // then stays at 0.
    return p < 0 ? 0 : std::size_t(p);
}

std::size_t TextField::nextBoundary(std::size_t pos) const {
    QString q = toQ(text_);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, q);
    f.setPosition(int(std::min(pos, text_.size())));
    qsizetype p = f.toNextBoundary();
    // With no boundary left the end of the text is the answer, which also lets the loop in
    // positionAtPoint finish.
    return p < 0 ? text_.size() : std::size_t(p);
}

// With extend the anchor stays put, so the selection grows or shrinks from it; without, the anchor
// follows and the selection collapses.
void TextField::moveCaret(std::size_t pos, bool extend) {
    caret_ = std::min(pos, text_.size());
    if (!extend) anchor_ = caret_;
    keepCaretVisible();
    setNeedsDisplay();
    updateInputMethod();
}

Rect TextField::textRect() const {
    double inset = border_ == TextBorderStyle::None ? 0 : border_ == TextBorderStyle::RoundedRect ? 8 : 4;
    return bounds().insetBy(inset, 0);
}

// Width of the text before pos, measured from the text's own start: alignment and scroll are left
// to the callers.
double TextField::xOfPosition(std::size_t pos) const {
    pos = std::min(pos, text_.size());
    return font_.sizeOfString(toU8(text_.substr(0, pos))).width;
}

std::size_t TextField::positionAtPoint(Point p) const {
    Rect tr = textRect();
    double total = font_.sizeOfString(toU8(text_)).width;
    // Must match the origin in caretRect, or a click would put the caret beside the point clicked.
    // Only left-aligned text scrolls.
    double origin = alignment_ == TextAlignment::Left     ? tr.minX() - scroll_
                    : alignment_ == TextAlignment::Center ? tr.midX() - total / 2
                                                          : tr.maxX() - total;
    double x = p.x - origin;
    std::size_t best = 0;
    // Starts from position 0 and moves on only for a strictly smaller distance, so a tie goes to
    // the earlier position. With boundaries at x 0, 10 and 20, a click at 14 is 4 from the second
    // and 6 from the third, and takes the second.
    double bestD = std::fabs(x);
    for (std::size_t pos = 0; pos < text_.size();) {
        pos = nextBoundary(pos);
        double d = std::fabs(x - xOfPosition(pos));
        if (d < bestD) {
            bestD = d;
            best = pos;
        }
    }
    return best;
}

Rect TextField::caretRect() const {
    Rect tr = textRect();
    double total = font_.sizeOfString(toU8(text_)).width;
    double origin = alignment_ == TextAlignment::Left     ? tr.minX() - scroll_
                    : alignment_ == TextAlignment::Center ? tr.midX() - total / 2
                                                          : tr.maxX() - total;
    double h = font_.lineHeight();
    return {std::round(origin + xOfPosition(caret_)), std::round(tr.midY() - h / 2), 2, h};
}

// Shifts the text as little as needed, leaving 2 points for the caret's width. In a 100-point rect
// a caret at x 150 gives scroll_ 52, so it is drawn at 98; moving it back to x 30 then gives
// scroll_ 30, with the caret at the left edge.
void TextField::keepCaretVisible() {
    if (alignment_ != TextAlignment::Left) {
        scroll_ = 0;
        return;
    }
    Rect tr = textRect();
    double x = xOfPosition(caret_);
    if (x - scroll_ > tr.width() - 2) scroll_ = x - tr.width() + 2;
    if (x - scroll_ < 0) scroll_ = x;
    if (scroll_ < 0) scroll_ = 0;
}

Rect TextField::inputCursorRect() const { return convertRectToView(caretRect(), nullptr); }

// ---- input method

void TextField::setMarkedText(const std::string& preedit, int cursor) {
    // Pre-edit text is kept apart from text_, so positions and the delegate don't see it until
    // commitText.
    marked_ = singleLine(toU16(preedit));
    markedCursor_ = cursor;
    setNeedsDisplay();
}

void TextField::commitText(const std::string& t, int replaceFrom, int replaceLength) {
    // The pre-edit text goes first, whatever follows: an empty commit just ends the composition,
    // and a refused one doesn't bring it back.
    marked_.clear();
    setNeedsDisplay();
    if (t.empty() && replaceLength == 0) return;
    std::size_t from, to;
    if (replaceLength > 0) {
        // replaceFrom counts from the caret and is usually negative: caret 5, replaceFrom -2 and
        // length 2 replace units 3 to 5. The sum is signed so that it can fall below zero before
        // being clamped.
        long start = long(caret_) + replaceFrom;
        from = std::size_t(std::max(0L, start));
        to = from + std::size_t(replaceLength);
    } else {
        auto r = selectedRange();
        from = r.location;
        to = r.location + r.length;
    }
    applyChange(from, to, toU16(t));
}

// ---- editing state

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    if (delegate_ && !delegate_->textFieldShouldBeginEditing(*this)) return false;
    // The delegate is asked before the base class takes the focus, and editing_ is set only once
    // both have agreed.
    if (!Control::becomeFirstResponder()) return false;
    editing_ = true;
    if (clearsOnBeginEditing() && !text_.empty()) {
        // Clearing needs two consents: textFieldShouldClear here, then the should-change question
        // inside applyChange.
        if (!delegate_ || delegate_->textFieldShouldClear(*this)) applyChange(0, text_.size(), {});
    }
    caret_ = anchor_ = text_.size();
    keepCaretVisible();
    showAccessory(true);
    if (delegate_) delegate_->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidBegin);
    setNeedsDisplay();
    updateInputMethod();
    return true;
}

bool TextField::canResignFirstResponder() const {
    // ending_ is set while resignFirstResponder calls the base class; a query made from there gets
    // true without asking the delegate a second time.
    if (ending_ || !delegate_) return true;
    return const_cast<TextFieldDelegate*>(delegate_)->textFieldShouldEndEditing(const_cast<TextField&>(*this));
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return Control::resignFirstResponder();
    if (!canResignFirstResponder()) return false;
    ending_ = true;
    bool ok = Control::resignFirstResponder();
    ending_ = false;
    if (!ok) return false;
    editing_ = false;
    // An unfinished composition is committed rather than lost, still subject to the delegate's
    // should-change answer. It comes before the did-end callbacks, so they see the final text.
    if (!marked_.empty()) commitText(toU8(marked_), 0, 0);
    showAccessory(false);
    if (delegate_) delegate_->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidEnd);
    setNeedsDisplay();
    updateInputMethod();
    return true;
}

void TextField::showAccessory(bool show) {
    Window* win = window();
    auto& nc = fnd::NotificationCenter::defaultCenter();
    Rect kb;
    if (win) {
        double h = accessory_ ? accessory_->frame().height() : 0;
        Rect wb = win->bounds();
        // The bar spans the window's bottom: 44 points high in a 480-point window, it starts at y
        // 436. Without an accessory the height is 0.
        kb = {0, wb.height() - h, wb.width(), h};
    }
    nc.postNotificationName(show ? kKeyboardWillShowNotification : kKeyboardWillHideNotification, this, kb);
    if (accessory_) {
        if (show && win) {
            // The bar takes its place at once, even if the focus changes inside an animation. The
            // flexible width and top margin then keep it at the bottom when the window resizes.
            View::performWithoutAnimation([&] { accessory_->setFrame(kb); });
            accessory_->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
            win->addSubview(accessory_);
        } else if (!show) {
            accessory_->removeFromSuperview();
        }
    }
    nc.postNotificationName(show ? kKeyboardDidShowNotification : kKeyboardDidHideNotification, this, kb);
}

// ---- keys and actions

bool TextField::keyPressed(const KeyEvent& e) {
    if (!editing_) return Control::keyPressed(e);
    bool shift = e.shift;
    // Ctrl with Alt is let through, because AltGr can arrive as that pair and types ordinary
    // characters on many keyboards.
    if (e.control && !e.alt) {
        switch (e.key) {
        // The editing keys report themselves handled even if the delegate refuses the change or
        // nothing is selected, so they don't travel on to the base class.
        case Qt::Key_A: selectAll(); return true;
        case Qt::Key_C: copy(); return true;
        case Qt::Key_X: cut(); return true;
        case Qt::Key_V: paste(); return true;
        case Qt::Key_Left: moveCaret(0, shift); return true;
        case Qt::Key_Right: moveCaret(text_.size(), shift); return true;
        default: return Control::keyPressed(e);
        }
    }
    switch (e.key) {
    case Qt::Key_Left: {
        auto r = selectedRange();
        // Without Shift a selection collapses to its near edge instead of moving a grapheme
        // further: with units 2 to 5 selected, Left goes to 2 and Right to 5.
        if (r.length && !shift) moveCaret(r.location, false);
        else moveCaret(previousBoundary(caret_), shift);
        return true;
    }
    case Qt::Key_Right: {
        auto r = selectedRange();
        if (r.length && !shift) moveCaret(r.location + r.length, false);
        else moveCaret(nextBoundary(caret_), shift);
        return true;
    }
    case Qt::Key_Home: moveCaret(0, shift); return true;
    case Qt::Key_End: moveCaret(text_.size(), shift); return true;
    case Qt::Key_Backspace: deleteBackward(); return true;
    case Qt::Key_Delete: deleteForward(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (autoReturn_ && text_.empty()) return true;
        // Return inserts nothing and doesn't end editing here; it only sends the exit event, if
        // the delegate doesn't object.
        if (!delegate_ || delegate_->textFieldShouldReturn(*this)) sendActionsForControlEvents(ControlEventEditingDidEndOnExit);
        return true;
    default: break;
    }
    if (printable(e.text)) {
        insertText(e.text);
        return true;
    }
    return Control::keyPressed(e);
}

bool TextField::canPerformAction(const std::string& s, const void* sender) const {
    if (editing_) {
        auto r = selectedRange();
        if (s == "cut:" || s == "copy:") return r.length > 0;
        if (s == "paste:") {
            qt::ensureApplication();
            return !QGuiApplication::clipboard()->text().isEmpty();
        }
        // Offered only while something is still unselected.
        if (s == "select:" || s == "selectAll:") return !text_.empty() && r.length < text_.size();
        if (s == "delete:") return r.length > 0;
    }
    return Control::canPerformAction(s, sender);
}

bool TextField::performAction(const std::string& s, const void* sender) {
    if (editing_ && canPerformAction(s, sender) &&
        (s == "cut:" || s == "copy:" || s == "paste:" || s == "select:" || s == "selectAll:" || s == "delete:")) {
        if (s == "cut:") cut();
        else if (s == "copy:") copy();
        else if (s == "paste:") paste();
        else if (s == "delete:") deleteBackward();
        else selectAll();
        return true;
    }
    return Control::performAction(s, sender);
}

void TextField::touchesBegan(const TouchSet& touches) {
    if (touches.empty() || !isEnabled()) return;
    const Touch& t = *touches.front();
    // Becoming first responder puts the caret at the end; the code below then moves it to the
    // touch. If the focus is refused, the touch does nothing.
    if (!editing_ && !becomeFirstResponder()) return;
    if (t.tapCount >= 2) {
        selectAll();
        return;
    }
    moveCaret(positionAtPoint(t.locationInView(this)), false);
}

void TextField::touchesMoved(const TouchSet& touches) {
    if (touches.empty() || !editing_) return;
    // The anchor stays where the touch began, so dragging selects.
    moveCaret(positionAtPoint(touches.front()->locationInView(this)), true);
}

// The selection is already complete when the touch ends; these empty overrides keep the base
// class's handling from running.
void TextField::touchesEnded(const TouchSet&) {}
void TextField::touchesCancelled(const TouchSet&) {}

// ---- drawing

void TextField::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    switch (border_) {
    case TextBorderStyle::RoundedRect:
        ctx.setFillColor(Color::white());
        // A 1-point stroke is centred on its path, so the half-point inset keeps it wholly inside
        // the bounds.
        ctx.fillPath(Path::roundedRect(b.insetBy(0.5, 0.5), 6));
        ctx.setStrokeColor(Color::grey(0.6));
        ctx.setLineWidth(1);
        ctx.strokePath(Path::roundedRect(b.insetBy(0.5, 0.5), 6));
        break;
    case TextBorderStyle::Line:
    case TextBorderStyle::Bezel:
        ctx.setStrokeColor(Color::grey(0.4));
        ctx.setLineWidth(1);
        ctx.strokeRect(b.insetBy(0.5, 0.5));
        break;
    case TextBorderStyle::None: break;
    }
    Rect tr = textRect();
    ctx.saveGState();
    // Clipped only after the border is drawn, since scrolled text may run past the text rect but
    // the border lies outside it.
    ctx.clipToRect(tr);
    double h = font_.lineHeight();
    double y = std::round(tr.midY() - h / 2);
    if (text_.empty() && marked_.empty() && !placeholder_.empty()) {
        ctx.drawTextInRect(placeholder_, {tr.minX(), y, tr.width(), h}, font_, Color::grey(0.7), alignment_,
                           LineBreakMode::TailTruncation);
    }
    Rect caret = caretRect();
    // Worked back from the rounded caret rect, so that text, selection and caret line up.
    double origin = caret.minX() - xOfPosition(caret_);
    auto r = selectedRange();
    if (editing_ && r.length) {
        double x0 = origin + xOfPosition(r.location), x1 = origin + xOfPosition(r.location + r.length);
        ctx.setFillColor(Color(0.7, 0.82, 1.0));
        // Filled before the text so that the glyphs stay visible on top.
        ctx.fillRect({x0, y, x1 - x0, h});
    }
    // The text with the pre-edit text at the caret, underlined.
    std::u16string before = text_.substr(0, caret_), after = text_.substr(caret_);
    // Three pieces are drawn in turn, each starting where the last ended. With "abc", the caret at
    // 1 and pre-edit "xy", that is "a", underlined "xy", then "bc" pushed to the right.
    double x = origin;
    ctx.drawText(toU8(before), {x, y}, font_, textColor_);
    x += font_.sizeOfString(toU8(before)).width;
    if (!marked_.empty()) {
        std::string m = toU8(marked_);
        ctx.drawText(m, {x, y}, font_, textColor_);
        double w = font_.sizeOfString(m).width;
        ctx.setFillColor(textColor_);
        ctx.fillRect({x, y + h - 2, w, 1});
        x += w;
    }
    ctx.drawText(toU8(after), {x, y}, font_, textColor_);
    if (editing_ && !r.length) {
        ctx.setFillColor(Color(0.26, 0.42, 0.95));
        // Within pre-edit text the caret moves on by the part before the input method's cursor.
        // setMarkedText stores that cursor unchecked, so it is clamped here.
        double mx = marked_.empty() ? 0 : font_.sizeOfString(toU8(marked_.substr(0, std::size_t(std::clamp(markedCursor_, 0, int(marked_.size())))))).width;
        ctx.fillRect({caret.minX() + mx, caret.minY(), 2, caret.height()});
    }
    ctx.restoreGState();
}

} // namespace ui
