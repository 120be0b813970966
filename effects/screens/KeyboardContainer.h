#pragma once
// The small piano keyboard that parameter screens put under a pitch slider. The container takes
// every touch itself, so a finger sliding from key to key releases the key it leaves and presses
// the key it enters, as on a real keyboard; the keys are plain buttons below it. Main thread only.

#include "platform/ui/Controls.h"

#include <memory>

/** Interface name of the keyboard layout; its last top-level view is the keyboard. */
inline constexpr const char* kTinyPianoKeyboardInterface = "TinyPianoKeyboard";

class KeyboardContainer : public ui::View {
public:
    explicit KeyboardContainer(const ui::Rect& frame = {});

    /** The container for every point inside it, so no key receives touches directly. */
    ui::View* hitTest(ui::Point p) override;
    /** The key button under a point of the container's coordinates, or null (gaps, labels). */
    ui::Button* keyAt(ui::Point p);

    void touchesBegan(const ui::TouchSet& touches) override;
    void touchesMoved(const ui::TouchSet& touches) override;
    void touchesEnded(const ui::TouchSet& touches) override;
    void touchesCancelled(const ui::TouchSet& touches) override;

    // The layout of "TinyPianoKeyboard": two octaves from the C an octave and a half below the
    // A of 440 Hz. Key tags count semitones with 21 at that A, so the keys carry 0 to 23.
    static constexpr int kFirstTag = 0;
    static constexpr int kKeyCount = 24;
    static constexpr double kWhiteWidth = 24, kWhiteHeight = 60;
    static constexpr double kBlackWidth = 14, kBlackHeight = 36;
    static constexpr double kWidth = 14 * kWhiteWidth, kHeight = kWhiteHeight;

    /** A new keyboard of that layout. */
    static std::shared_ptr<KeyboardContainer> makeTinyKeyboard();
    /** Registers the "TinyPianoKeyboard" interface and its key artwork; idempotent. */
    static void registerResources();

private:
    void moveTouch(ui::Point previous, ui::Point current);
};
