/*
 * Drives a text field through key events, clipboard shortcuts, touches, direct commits and Qt
 * input-method events, then checks the text, the selection and the calls made to its delegate.
 * Every test starts with an empty field that is already first responder, so keys sent to the
 * window reach it without further set-up. The delegate vetoes slashes and logs what it is asked,
 * so the log shows which edits were offered to it and with what range. The clipboard, edit menu
 * and notification center are shared by the whole process, which is why a test sets up the state
 * it needs before reading it.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/UiFixture.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QWindow>

#include <string>
#include <vector>

using namespace ui;

namespace {

/** Refuses any replacement holding "/", as the project-title editor does, and logs each ask. */
struct NoSlash : TextFieldDelegate {
    std::vector<std::string> asked;
    int returns = 0, began = 0, ended = 0;
    // The question is logged before it is answered, so refused edits show up too. An entry reads
    // location+length:replacement: inserting "a" at the start gives "0+0:a", and a deletion leaves
    // nothing after the colon.
    bool textFieldShouldChangeCharactersInRange(TextField&, fnd::Range r, const std::string& s) override {
        asked.push_back(std::to_string(r.location) + "+" + std::to_string(r.length) + ":" + s);
        return s.find('/') == std::string::npos;
    }
    // Answering false is what keeps the did-end-on-exit event from firing in the Return test.
    bool textFieldShouldReturn(TextField&) override { ++returns; return false; }
    void textFieldDidBeginEditing(TextField&) override { ++began; }
    void textFieldDidEndEditing(TextField&) override { ++ended; }
};

// Typed characters use key 0 and carry only text; editing keys and shortcuts carry the Qt key
// code.
KeyEvent key(int k, std::string text = {}, bool control = false, bool shift = false) {
    KeyEvent e;
    e.key = k;
    e.text = std::move(text);
    e.control = control;
    e.shift = shift;
    return e;
}

class TextFieldTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 1024, 768});
        window->setRootView(View::make(window->bounds()));
        field = View::make<TextField>(Rect{100, 100, 300, 31});
        field->setBorderStyle(TextBorderStyle::RoundedRect);
        // Set before the field takes focus, so the begin-editing call made during set-up is
        // already counted in del.began.
        field->setDelegate(&del);
        window->rootView()->addSubview(field);
        ASSERT_TRUE(field->becomeFirstResponder());
    }
    // del is declared last and is therefore destroyed before field and window. Resigning here
    // delivers the end-editing call while the delegate still exists.
    void TearDown() override {
        field->resignFirstResponder();
        UiTest::TearDown();
    }
    // Sends one key event per byte, so it suits ASCII only: a multi-byte UTF-8 character would be
    // split across several events.
    void type(const std::string& s) {
        for (char c : s) window->sendKey(key(0, std::string(1, c)));
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<TextField> field;
    NoSlash del;
};

TEST_F(TextFieldTest, EveryKindOfChangeAsksTheDelegate) {
    type("a/b");
    EXPECT_EQ(field->text(), "ab");
    // The refused slash does not move the caret, so "b" is offered at location 1 just as the slash
    // was.
    EXPECT_EQ(del.asked, (std::vector<std::string>{"0+0:a", "1+0:/", "1+0:b"}));

    QGuiApplication::clipboard()->setText("a/b");
    EXPECT_TRUE(window->sendKey(key(Qt::Key_V, "\x16", true)));
    EXPECT_EQ(field->text(), "ab") << "the pasted text holds a slash";
    // A paste is one question covering the whole string, and it is accepted or refused as a whole:
    // no "a" or "b" slips in.
    EXPECT_EQ(del.asked.back(), "2+0:a/b");

    field->commitText("x/y", 0, 0);
    EXPECT_EQ(field->text(), "ab") << "an input-method commit is a change like typing";
    EXPECT_FALSE(field->insertText("/"));  // a drop
    field->commitText("é", 0, 0);
    EXPECT_EQ(field->text(), "abé");

    del.asked.clear();
    window->sendKey(key(Qt::Key_Backspace));
    // Ranges count UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but is removed as length
    // 1 at location 2.
    EXPECT_EQ(del.asked, std::vector<std::string>{"2+1:"});
    EXPECT_EQ(field->text(), "ab");

    field->setText("set/from code");
    EXPECT_EQ(field->text(), "set/from code") << "code is not the user";
}

TEST_F(TextFieldTest, CaretAndSelectionMoveByGraphemeAndTheClipboardRoundTrips) {
    field->setText("e\xCC\x81" "fg");  // e + combining acute: one grapheme, two UTF-16 units
    window->sendKey(key(Qt::Key_Home));
    // Shift extends the selection from the caret at 0. One step covers the letter and its accent
    // together, hence length 2.
    window->sendKey(key(Qt::Key_Right, {}, false, true));
    EXPECT_EQ(field->selectedRange(), (fnd::Range{0, 2}));
    window->sendKey(key(Qt::Key_X, "\x18", true));
    EXPECT_EQ(field->text(), "fg");
    // The cut must carry both code points, since the paste below has to restore the same bytes.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "e\xCC\x81");
    window->sendKey(key(Qt::Key_End));
    window->sendKey(key(Qt::Key_V, "\x16", true));
    EXPECT_EQ(field->text(), "fge\xCC\x81");
    window->sendKey(key(Qt::Key_Backspace));
    EXPECT_EQ(field->text(), "fg") << "backspace removes the whole grapheme";
    window->sendKey(key(Qt::Key_A, "\x01", true));
    EXPECT_EQ(field->selectedRange(), (fnd::Range{0, 2}));
    type("z");
    EXPECT_EQ(field->text(), "z") << "typing replaces the selection";

    // The edit menu offers what the field can do.
    auto& menu = MenuController::sharedMenuController();
    // With no custom items, the list holds just the standard actions. The field has "z" with
    // nothing selected and the clipboard still has the cut grapheme, so paste and the select
    // actions appear but cut and copy do not.
    menu.setMenuItems({});
    std::vector<std::string> actions;
    for (auto& i : menu.visibleItems()) actions.push_back(i.action);
    EXPECT_EQ(actions, (std::vector<std::string>{"paste:", "select:", "selectAll:"}));

    // Mouse: a touch puts the caret where it lands, a drag selects.
    field->setText("hello world");
    // This is where the drag finishes: one point left of the caret at the end of the text,
    // converted to window coordinates by passing nullptr.
    Point start = field->convertPointToView({field->caretRect().minX() - 1, 15}, nullptr);
    // Lands 8 points inside the left edge and halfway down the field: 100 + 15 = 115.
    window->sendTouch(TouchPhase::Began, {field->frame().minX() + 8, 115});
    EXPECT_EQ(field->selectedRange(), (fnd::Range{0, 0}));
    window->sendTouch(TouchPhase::Moved, start);
    window->sendTouch(TouchPhase::Ended, start);
    EXPECT_EQ(field->selectedRange().location, 0u);
    // The text has 11 units. Stopping a point short of its end may or may not take in the last
    // letter, so 10 is enough.
    EXPECT_GE(field->selectedRange().length, 10u);
}

TEST_F(TextFieldTest, ReturnEditingEventsAndTheAccessoryBar) {
    int exits = 0, changes = 0;
    field->addTarget(this, "exit", ControlEventEditingDidEndOnExit, [&](Control*) { ++exits; });
    field->addTarget(this, "changed", ControlEventEditingChanged, [&](Control*) { ++changes; });
    field->setEnablesReturnKeyAutomatically(true);
    window->sendKey(key(Qt::Key_Return));
    EXPECT_EQ(del.returns, 0) << "no return while empty";
    type("ok");
    // One change event for each of the two typed letters.
    EXPECT_EQ(changes, 2);
    window->sendKey(key(Qt::Key_Return));
    EXPECT_EQ(del.returns, 1);
    EXPECT_EQ(exits, 0) << "the delegate answered NO";

    field->resignFirstResponder();
    EXPECT_EQ(del.ended, 1);
    auto bar = View::make(Rect{0, 0, 10, 33});
    field->setInputAccessoryView(bar);
    std::vector<Rect> frames;
    auto& nc = fnd::NotificationCenter::defaultCenter();
    // The observer pushes into a local vector, so it is removed again right after the one focus
    // change it is meant to watch.
    nc.addObserver(this, kKeyboardWillShowNotification, nullptr,
                   [&](const fnd::Notification& n) { frames.push_back(std::any_cast<Rect>(n.userInfo)); });
    ASSERT_TRUE(field->becomeFirstResponder());
    nc.removeObserver(this);
    // One begin comes from SetUp and one from the call above.
    EXPECT_EQ(del.began, 2);
    EXPECT_EQ(bar->window(), window.get());
    // The bar keeps its height of 33 but is stretched from 10 to the window's width and placed at
    // the bottom: 768 - 33 = 735.
    EXPECT_EQ(bar->frame(), (Rect{0, 735, 1024, 33}));
    EXPECT_EQ(frames, std::vector<Rect>{(Rect{0, 735, 1024, 33})});
    field->resignFirstResponder();
    EXPECT_EQ(bar->superview(), nullptr);
}

TEST_F(TextFieldTest, TheWindowBridgesQtInputMethods) {
    WindowHost host(window);
    host.show();
    QWindow* qwin = nullptr;
    // The host's Qt window is looked up by title and visibility, because the events below must be
    // sent to the QWindow itself.
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title() == QStringLiteral("Velmora")) qwin = w;
    ASSERT_NE(qwin, nullptr);

    QInputMethodQueryEvent q(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImSurroundingText);
    // sendEvent delivers synchronously, and the receiver writes its answers into q.
    QCoreApplication::sendEvent(qwin, &q);
    EXPECT_TRUE(q.value(Qt::ImEnabled).toBool());
    // The field starts at x = 100, so a larger value shows the rectangle is given in window
    // coordinates, not the field's own.
    EXPECT_GT(q.value(Qt::ImCursorRectangle).toRectF().x(), 100);

    QInputMethodEvent pre(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(qwin, &pre);
    EXPECT_EQ(field->markedText(), "ni");
    EXPECT_EQ(field->text(), "") << "pre-edit text is not a change";
    EXPECT_TRUE(del.asked.empty());

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你/好"));
    // The commit ends the composition even though the delegate refuses its text: the marked text
    // goes and nothing replaces it.
    QCoreApplication::sendEvent(qwin, &commit);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->markedText(), "");
    QInputMethodEvent commit2;
    commit2.setCommitString(QStringLiteral("你好"));
    QCoreApplication::sendEvent(qwin, &commit2);
    EXPECT_EQ(field->text(), "你好");
    // Both commits are offered at 0+0, so neither the pre-edit text nor the refused commit left
    // anything in the field.
    EXPECT_EQ(del.asked, (std::vector<std::string>{"0+0:你/好", "0+0:你好"}));
}

} // namespace
