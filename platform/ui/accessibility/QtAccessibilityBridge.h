#pragma once
// Private to platform/ui: exposes the accessibility model of a window's views to Qt, and through
// it to screen readers. Each visible element view gets an interface; a labelled view that is no
// element but holds two or more becomes a grouping, and any other container passes its nodes up, so
// the tree stays shallow and depth-first order is the model's reading order. Interfaces hold weak
// references: a destroyed view answers an invalid interface, never a dangling one. Main thread only.

#include "platform/ui/accessibility/Accessibility.h"

#include <QAccessible>
#include <QAccessibleInterface>

#include <memory>

class QWindow;

namespace ui {

class Window;

class QtAccessibilityBridge {
public:
    /** Answers Qt's queries for `qwindow`, which shows `window`, until either goes. Installs the
        interface factory the first time. */
    static void install(QWindow& qwindow, const std::shared_ptr<Window>& window);
    /** Turns a posted notification into Qt events on every installed window: layout and screen
        changes reorder the window's children and move the focus; an announcement raises an Alert
        on a hidden notification element carrying the text. */
    static void notify(const PostedAccessibilityNotification& n);

    /** The interface of the Qt window showing `window`, or null when none is installed. */
    static QAccessibleInterface* interfaceForWindow(const Window& window);
    /** The interface standing for a view (an element or a grouping), made on first use. */
    static QAccessibleInterface* interfaceForView(View& view);
    /** The element a screen reader is on: the one last posted with a layout or screen change
        while it is still shown, else the first element in reading order. */
    static View* focusedElement(Window& window);
    /** Drops the interfaces of views that are gone. Also happens as new interfaces are made. */
    static void prune();
};

} // namespace ui
