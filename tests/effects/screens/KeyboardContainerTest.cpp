// The piano keyboard: the container takes every touch and turns slides into key changes.
#include "effects/screens/KeyboardContainer.h"

#include "tests/platform/ui/UiFixture.h"

#include "platform/foundation/Format.h"
#include "platform/ui/Interface.h"
#include "platform/ui/Window.h"
#include "platform/ui/touch/TouchSynth.h"

using namespace ui;

class KeyboardContainerTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        win = View::make<Window>(Rect{0, 0, 600, 400});
        KeyboardContainer::registerResources();
        auto top = Interface::load(kTinyPianoKeyboardInterface, std::any());
        ASSERT_FALSE(top.empty());
        kb = std::dynamic_pointer_cast<KeyboardContainer>(top.back());
        ASSERT_TRUE(kb);
        kb->setFrame({100, 100, KeyboardContainer::kWidth, KeyboardContainer::kHeight});
        auto label = View::make<Label>(Rect{0, 58, 20, 2});  // a non-key view over key C
        label->setUserInteractionEnabled(true);
        kb->addSubview(label);
        win->addSubview(kb);
        for (int tag = 0; tag < KeyboardContainer::kKeyCount; ++tag) {
            Button* k = key(tag);
            ASSERT_TRUE(k) << tag;
            k->addTarget(this, "down", ControlEventTouchDown, [this, tag](Control*) { log += fnd::format("d%d ", tag); });
            k->addTarget(this, "in", ControlEventTouchUpInside, [this, tag](Control*) { log += fnd::format("i%d ", tag); });
            k->addTarget(this, "out", ControlEventTouchUpOutside, [this, tag](Control*) { log += fnd::format("o%d ", tag); });
        }
        touches = std::make_unique<TouchSynth>(*win);
        turn();
    }
    /** The key button of a tag (the container's own tag is 0 as well). */
    Button* key(int tag) const {
        for (auto& v : kb->subviews())
            if (auto* b = dynamic_cast<Button*>(v.get()); b && b->tag() == tag) return b;
        return nullptr;
    }
    /** A point low on a white key (below the black keys), in window coordinates. */
    Point white(int index) const { return {100 + index * KeyboardContainer::kWhiteWidth + 12, 100 + 50}; }
    std::shared_ptr<Window> win;
    std::shared_ptr<KeyboardContainer> kb;
    std::unique_ptr<TouchSynth> touches;
    std::string log;
};

TEST_F(KeyboardContainerTest, LayoutTagsAndHitTest) {
    // White keys C D E F G A B carry 0 2 4 5 7 9 11; A of 440 Hz is 21 in the upper octave.
    EXPECT_EQ(kb->keyAt({5 * 24 + 12, 50})->tag(), 9);
    EXPECT_EQ(kb->keyAt({12 * 24 + 12, 50})->tag(), 21);
    EXPECT_EQ(kb->keyAt({24, 10})->tag(), 1);  // the black key over the C-D boundary
    EXPECT_EQ(kb->hitTest({10, 10}), kb.get());
    EXPECT_EQ(kb->hitTest({-1, 10}), nullptr);
    EXPECT_EQ(kb->keyAt({10, 59}), nullptr);  // the label
}

TEST_F(KeyboardContainerTest, TapAndSlideSendOneReleasePerPress) {
    touches->tap(white(0));
    EXPECT_EQ(log, "d0 i0 ");
    log.clear();
    touches->down(1, white(0));
    touches->move(1, white(1));
    touches->move(1, white(2));
    touches->up(1);
    EXPECT_EQ(log, "d0 o0 d2 o2 d4 i4 ");
    for (int tag = 0; tag < KeyboardContainer::kKeyCount; ++tag)
        EXPECT_FALSE(key(tag)->isHighlighted()) << tag;
}

TEST_F(KeyboardContainerTest, GapsSendNothingAndTwoFingersAreIndependent) {
    touches->down(1, {100 + 10, 100 + 59});  // on the label: no key
    EXPECT_EQ(log, "");
    touches->move(1, white(1));
    EXPECT_EQ(log, "d2 ");
    touches->down(2, white(4));
    touches->up(1);
    touches->up(2);
    EXPECT_EQ(log, "d2 d7 i2 i7 ");
}

TEST_F(KeyboardContainerTest, KeyReachedOnlyAtTheEndIsPressedBeforeItIsReleased) {
    touches->down(1, white(0));
    // The finger lifts over another key with no move event in between.
    touches->send({{1, TouchPhase::Ended, white(3)}});
    EXPECT_EQ(log, "d0 o0 d5 i5 ");
}
