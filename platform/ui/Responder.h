#pragma once

#include "platform/ui/Geometry.h"

#include <string>
#include <vector>

namespace fnd {
class UndoManager;
}

namespace ui {

class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

/** One finger (or the left mouse button). `view` is the view hit at touch-down; the touch stays
    with it until it ends. Locations are kept in window coordinates. */
class Touch {
public:
    TouchPhase phase = TouchPhase::Began;
    View* view = nullptr;
    Window* window = nullptr;
    Point windowLocation, previousWindowLocation;
    int tapCount = 1;
    double timestamp = 0;
    long id = 0;

    Point locationInView(const View* v) const;
    Point previousLocationInView(const View* v) const;
};

using TouchSet = std::vector<Touch*>;

/** A key press delivered to the first responder. */
struct KeyEvent {
    int key = 0;            // Qt-compatible key code
    std::string text;       // UTF-8 text it types, if any
    bool shift = false, control = false, alt = false;
};

/** The responder chain: touches, keys and actions go to a responder and, unhandled, on to the
    next one (view → superview → … → window). */
class Responder {
public:
    virtual ~Responder();
    virtual Responder* nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool resignFirstResponder();
    bool isFirstResponder() const { return firstResponder() == this; }
    static Responder* firstResponder();

    virtual void touchesBegan(const TouchSet& touches);
    virtual void touchesMoved(const TouchSet& touches);
    virtual void touchesEnded(const TouchSet& touches);
    virtual void touchesCancelled(const TouchSet& touches);
    /** Answers whether the key was used; the base passes it on. */
    virtual bool keyPressed(const KeyEvent& e);

    /** Whether this responder (or one after it) handles an action such as "copy:". */
    virtual bool canPerformAction(const std::string& selector, const void* sender) const;
    /** Performs the action here or passes it on; answers whether someone performed it. */
    virtual bool performAction(const std::string& selector, const void* sender);
    /** The first responder from here on that can perform the action, or null. */
    Responder* targetForAction(const std::string& selector, const void* sender);

    /** The undo manager of this part of the chain; the base asks the next responder. Ctrl+Z and
        Ctrl+Shift+Z that nobody handles undo and redo on the first responder's one directly. */
    virtual fnd::UndoManager* undoManager() const;
};

} // namespace ui
