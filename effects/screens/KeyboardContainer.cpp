/*
 * Builds a piano keyboard out of plain buttons and plays it by hand from raw touches. The
 * container claims each touch, the touch handlers look up the key under a point with keyAt, and
 * they then set its highlight and send its control events themselves, so listeners hear the keys
 * as if they had been touched directly. No touch is remembered between calls: a slide is worked
 * out from the touch's previous and current positions. The key images are looked up by name, so
 * registerResources has to run before a keyboard is laid out.
 */
#include "effects/screens/KeyboardContainer.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Interface.h"

using namespace ui;

namespace {

// The double modulo brings negative tags into 0 to 11 as well: -2 % 12 is -2, plus 12 gives 10, a
// black key.
bool isSharp(int tag) {
    switch (((tag % 12) + 12) % 12) {
    case 1: case 3: case 6: case 8: case 10: return true;
    default: return false;
    }
}

// The first fill covers the whole key in the edge colour. The face then leaves one point free at
// the left, right and bottom, which draws the line between neighbouring keys.
ImagePtr drawKey(bool black, bool down) {
    const Size size = black ? Size{KeyboardContainer::kBlackWidth, KeyboardContainer::kBlackHeight}
                            : Size{KeyboardContainer::kWhiteWidth, KeyboardContainer::kWhiteHeight};
    ImageContext ic(size, false, 2);
    auto& ctx = ic.context();
    ctx.setFillColor(black ? Color::grey(0.1) : Color::grey(0.35));
    ctx.fillRect({0, 0, size.width, size.height});
    Color face = black ? (down ? Color::grey(0.35) : Color::grey(0.15)) : (down ? Color(0.75, 0.85, 1.0) : Color::white());
    ctx.setFillColor(face);
    ctx.fillRect({1, 0, size.width - 2, size.height - 1});
    return ic.image();
}

ImagePtr drawPopup(bool black) {
    ImageContext ic({48, 81}, false, 2);
    auto& ctx = ic.context();
    ctx.setFillColor(black ? Color::grey(0.1, 0.95) : Color::grey(0.97, 0.97));
    ctx.fillRect({2, 0, 44, 65});
    ctx.setFillColor(black ? Color::grey(0.1, 0.95) : Color::grey(0.97, 0.97));
    ctx.fillRect({16, 65, 16, 16});
    return ic.image();
}

} // namespace

KeyboardContainer::KeyboardContainer(const Rect& frame) : View(frame) {}

View* KeyboardContainer::hitTest(Point p) {
    if (isHidden() || !isUserInteractionEnabled() || alpha() < 0.01) return nullptr;
    return pointInside(p) ? this : nullptr;
}

// Calls the base class hitTest by name, because the override here answers with the container and
// would never find a key. The cast turns views that are not buttons into null.
Button* KeyboardContainer::keyAt(Point p) {
    View* hit = View::hitTest(p);
    if (!hit || hit == this) return nullptr;
    return dynamic_cast<Button*>(hit);
}

void KeyboardContainer::touchesBegan(const TouchSet& touches) {
    for (Touch* t : touches) {
        if (Button* key = keyAt(t->locationInView(this))) {
            key->setHighlighted(true);
            key->sendActionsForControlEvents(ControlEventTouchDown);
        }
    }
}

// The key left is released before the key entered is pressed. Equal results, including two nulls,
// mean no key was crossed; sliding into a gap only releases, and sliding in from a gap only
// presses.
void KeyboardContainer::moveTouch(Point previous, Point current) {
    Button* left = keyAt(previous);
    Button* entered = keyAt(current);
    if (left == entered) return;
    if (left) {
        left->setHighlighted(false);
        left->sendActionsForControlEvents(ControlEventTouchUpOutside);
    }
    if (entered) {
        entered->setHighlighted(true);
        entered->sendActionsForControlEvents(ControlEventTouchDown);
    }
}

void KeyboardContainer::touchesMoved(const TouchSet& touches) {
    for (Touch* t : touches) moveTouch(t->previousLocationInView(this), t->locationInView(this));
}

void KeyboardContainer::touchesEnded(const TouchSet& touches) {
    for (Touch* t : touches) {
        const Point at = t->locationInView(this);
        const Point before = t->previousLocationInView(this);
        // A key reached after the last move is entered first, so every key that hears the
        // release heard its touch-down.
        moveTouch(before, at);
        if (Button* key = keyAt(at)) {
            key->setHighlighted(false);
            key->sendActionsForControlEvents(ControlEventTouchUpInside);
        }
        // The highlight check keeps a key that was already released above from hearing a second
        // release.
        if (Button* key = keyAt(before); key && key->isHighlighted()) {
            key->setHighlighted(false);
            key->sendActionsForControlEvents(ControlEventTouchUpOutside);
        }
    }
}

// A cancelled touch has to lift its key too, or the key would stay highlighted with no release
// sent.
void KeyboardContainer::touchesCancelled(const TouchSet& touches) { touchesEnded(touches); }

std::shared_ptr<KeyboardContainer> KeyboardContainer::makeTinyKeyboard() {
    registerResources();
    auto kb = View::make<KeyboardContainer>(Rect{0, 0, kWidth, kHeight});
    kb->setMultipleTouchEnabled(true);
    std::vector<ViewPtr> blacks;
    int white = 0;
    for (int tag = kFirstTag; tag < kFirstTag + kKeyCount; ++tag) {
        const bool black = isSharp(tag);
        // white counts the white keys placed so far, so a black key is centred on the edge between
        // two of them: for tag 1 it is 1, and the key spans 24 - 7 = 17 to 31.
        auto key = View::make<Button>(black ? Rect{white * kWhiteWidth - kBlackWidth / 2, 0, kBlackWidth, kBlackHeight}
                                            : Rect{white * kWhiteWidth, 0, kWhiteWidth, kWhiteHeight});
        key->setTag(tag);
        key->setBackgroundImage(Image::imageNamed(black ? "TinyKeyBlack.png" : "TinyKeyWhite.png"));
        key->setBackgroundImage(Image::imageNamed(black ? "TinyKeyBlackDown.png" : "TinyKeyWhiteDown.png"),
                                ControlStateHighlighted);
        static const char* const names[12] = {"C", "C sharp", "D", "D sharp", "E", "F",
                                              "F sharp", "G", "G sharp", "A", "A sharp", "B"};
        // This index has no correction for negative tags as isSharp has, so it relies on kFirstTag
        // being at least 0. The octave is not spoken: tags 0 and 12 are both "C".
        key->setAccessibilityLabel(std::string(names[tag % 12]));
        if (black) {
            blacks.push_back(key);
        } else {
            kb->addSubview(key);
            ++white;
        }
    }
    for (auto& b : blacks) kb->addSubview(b);  // black keys lie over the white ones
    return kb;
}

void KeyboardContainer::registerResources() {
    static bool done = false;
    if (done) return;
    done = true;
    Image::registerNamed("TinyKeyWhite.png", [] { return drawKey(false, false); });
    Image::registerNamed("TinyKeyWhiteDown.png", [] { return drawKey(false, true); });
    Image::registerNamed("TinyKeyBlack.png", [] { return drawKey(true, false); });
    Image::registerNamed("TinyKeyBlackDown.png", [] { return drawKey(true, true); });
    Image::registerNamed("PianoKeyPopupWhite.png", [] { return drawPopup(false); });
    Image::registerNamed("PianoKeyPopupBlack.png", [] { return drawPopup(true); });
    // The builder ignores its argument and makes a new keyboard on each call, returned as the
    // single top-level view.
    Interface::registerBuilder(kTinyPianoKeyboardInterface,
                               [](const std::any&) { return std::vector<ViewPtr>{makeTinyKeyboard()}; });
}
