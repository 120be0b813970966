#pragma once
// A single-line text field with our own editing: caret and selection by grapheme, the usual keys,
// Ctrl+A/C/X/V, mouse selection and input methods. Every change of the text that the user makes
// (typing, deletion, cut, paste, a drop, an input-method commit) asks the delegate's
// should-change-characters first, with the range in UTF-16 units; pre-edit text of an input
// method is shown underlined and is not a change until committed. setText from code asks
// nobody. Main thread only.

#include "platform/foundation/Range.h"
#include "platform/ui/Controls.h"

#include <memory>
#include <string>

namespace ui {

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    /** Range and replacement as UTF-16 positions and UTF-8 text. */
    virtual bool textFieldShouldChangeCharactersInRange(TextField&, fnd::Range range, const std::string& replacement) {
        (void)range;
        (void)replacement;
        return true;
    }
    virtual bool textFieldShouldClear(TextField&) { return true; }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
};

/** What the window's input-method bridge talks to (the first responder, when it edits text).
    Positions are UTF-16 units of the text. */
class TextInputClient {
public:
    virtual ~TextInputClient() = default;
    virtual void setMarkedText(const std::string& preedit, int cursor) = 0;
    /** Commits text, replacing `replaceLength` units from `replaceFrom` (relative to the caret),
        or the selection when the length is 0. */
    virtual void commitText(const std::string& text, int replaceFrom, int replaceLength) = 0;
    virtual Rect inputCursorRect() const = 0;  // window coordinates
    virtual std::string surroundingText() const = 0;
    virtual int inputCursorPosition() const = 0;
    virtual int inputAnchorPosition() const = 0;
    virtual std::string selectedText() const = 0;
};

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class ReturnKeyType { Default, Go, Next, Done, Search, Send };
enum class TextAutocapitalizationType { None, Words, Sentences, AllCharacters };
enum class TextAutocorrectionType { Default, No, Yes };

/** Posted on the default centre while a field begins and ends editing; the user info is the
    Rect the keyboard covers in window coordinates: no keyboard of its own, just the accessory bar
    at the window's bottom (zero height without one). */
inline constexpr const char* kKeyboardWillShowNotification = "KeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "KeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "KeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "KeyboardDidHideNotification";

class TextField : public Control, public TextInputClient {
public:
    explicit TextField(const Rect& frame = {});
    ~TextField() override;

    std::string text() const;
    /** Replaces the text from code: no delegate call, no editing-changed event. */
    void setText(const std::string& t);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) { placeholder_ = std::move(p); setNeedsDisplay(); }
    const Font& font() const { return font_; }
    void setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color c) { textColor_ = c; setNeedsDisplay(); }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; setNeedsDisplay(); }
    TextBorderStyle borderStyle() const { return border_; }
    void setBorderStyle(TextBorderStyle b) { border_ = b; setNeedsDisplay(); }
    ReturnKeyType returnKeyType() const { return returnKey_; }
    void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
    /** The return key does nothing while the text is empty. */
    bool enablesReturnKeyAutomatically() const { return autoReturn_; }
    void setEnablesReturnKeyAutomatically(bool on) { autoReturn_ = on; }
    TextAutocapitalizationType autocapitalizationType() const { return caps_; }
    void setAutocapitalizationType(TextAutocapitalizationType t) { caps_ = t; }
    TextAutocorrectionType autocorrectionType() const { return correction_; }
    void setAutocorrectionType(TextAutocorrectionType t) { correction_ = t; }
    bool clearsOnBeginEditing() const { return clearsOnBegin_; }
    void setClearsOnBeginEditing(bool on) { clearsOnBegin_ = on; }
    /** Shown at the window's bottom while the field edits. */
    const ViewPtr& inputAccessoryView() const { return accessory_; }
    void setInputAccessoryView(ViewPtr v) { accessory_ = std::move(v); }
    TextFieldDelegate* delegate() const { return delegate_; }
    void setDelegate(TextFieldDelegate* d) { delegate_ = d; }
    bool isEditing() const { return editing_; }

    /** The selection in UTF-16 units (length 0: the caret). */
    fnd::Range selectedRange() const;
    void setSelectedRange(fnd::Range r);
    std::string markedText() const;

    // The user's edits; each answers whether the delegate let it through.
    bool insertText(const std::string& text);
    bool deleteBackward();
    bool deleteForward();
    bool replaceRange(fnd::Range range, const std::string& text);
    bool cut();
    void copy();
    bool paste();
    void selectAll();

    // Responder
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool canResignFirstResponder() const override;
    bool keyPressed(const KeyEvent& e) override;
    bool canPerformAction(const std::string& selector, const void* sender) const override;
    bool performAction(const std::string& selector, const void* sender) override;
    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;

    // TextInputClient
    void setMarkedText(const std::string& preedit, int cursor) override;
    void commitText(const std::string& text, int replaceFrom, int replaceLength) override;
    Rect inputCursorRect() const override;
    std::string surroundingText() const override { return text(); }
    int inputCursorPosition() const override { return int(caret_); }
    int inputAnchorPosition() const override { return int(anchor_); }
    std::string selectedText() const override;

    /** The caret's rectangle in the field's coordinates. */
    Rect caretRect() const;
    /** The text position nearest a point of the field. */
    std::size_t positionAtPoint(Point p) const;

    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    std::string defaultAccessibilityLabel() const override { return placeholder_; }
    std::string defaultAccessibilityValue() const override { return text(); }

private:
    struct Metrics;
    bool applyChange(std::size_t from, std::size_t to, std::u16string replacement);
    void moveCaret(std::size_t pos, bool extend);
    std::size_t previousBoundary(std::size_t pos) const;
    std::size_t nextBoundary(std::size_t pos) const;
    double xOfPosition(std::size_t pos) const;
    Rect textRect() const;
    void keepCaretVisible();
    void showAccessory(bool show);

    std::u16string text_, marked_;
    std::size_t caret_ = 0, anchor_ = 0;
    int markedCursor_ = 0;
    std::string placeholder_;
    Font font_ = Font::systemFontOfSize(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    TextBorderStyle border_ = TextBorderStyle::None;
    ReturnKeyType returnKey_ = ReturnKeyType::Default;
    bool autoReturn_ = false, clearsOnBegin_ = false;
    TextAutocapitalizationType caps_ = TextAutocapitalizationType::Sentences;
    TextAutocorrectionType correction_ = TextAutocorrectionType::Default;
    ViewPtr accessory_;
    TextFieldDelegate* delegate_ = nullptr;
    bool editing_ = false, ending_ = false;
    double scroll_ = 0;
};

} // namespace ui
