#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>

namespace ui {

/** The root of a view tree on screen. Touches go through the window's touch dispatcher (hit test at
    touch-down, gesture recognisers, then the hit view); keys go to the first responder, else to the
    root view's chain. */
class Window : public View {
public:
    explicit Window(const Rect& frame = defaultBounds());
    ~Window() override;

    /** The view that fills the window and follows its size. */
    void setRootView(const ViewPtr& v);
    View* rootView() const { return root_.get(); }
    void makeKeyAndVisible();
    static Window* keyWindow();
    Window* window() const override { return const_cast<Window*>(this); }

    /** Delivers one touch change (window coordinates) to the view tree. */
    void sendTouch(TouchPhase phase, Point location, long id = 0);
    /** Cancels every touch in progress (the window lost its input). */
    void cancelAllTouches();
    /** Delivers a key: the key interceptor first (Escape closes the top alert, sheet or
        popover), then the first responder's chain, then the undo shortcuts. */
    bool sendKey(const KeyEvent& e);
    /** A hook that sees every key before the responders; answers whether it used it. */
    static std::function<bool(const KeyEvent&)>& keyInterceptor();
    std::size_t activeTouchCount() const;

private:
    static Rect defaultBounds();
    ViewPtr root_;
};

/** Shows a window in a Qt window (a raster window of the window's logical size at scale 1 or 2),
    painting through the compositor whenever something changed at the end of a turn; mouse, touch
    and keys arrive inside run-loop turns. Main thread only. */
class WindowHost {
public:
    explicit WindowHost(std::shared_ptr<Window> window, double scale = 0);
    ~WindowHost();
    void show();
    /** Paints now into an image of the window's size (what the screen shows). */
    ImagePtr grab() const;
    Window& window() const { return *window_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<Window> window_;
};

/** Drives the main run loop from Qt's event loop: a precise single-shot QTimer armed for the next
    deadline, and a queued wake-up for posts from any thread. */
class QtRunLoopHost final : public fnd::RunLoopHost {
public:
    QtRunLoopHost();
    ~QtRunLoopHost() override;
    void wake() override;
    void scheduleWakeAt(fnd::TimeInterval deadline) override;
    /** Runs Qt's event loop until the application quits; answers its exit code. */
    int exec();
    /** Makes exec return `code` once the current turn is over. */
    static void quit(int code = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ui
