/*
 * Connects the view tree to Qt: events received by a raster window become touches and keys, and
 * the layer tree becomes an image that the raster window draws. Input is posted to the main run
 * loop and a turn is run right away. At the display stage of a turn, one observer asks whether
 * anything needs repainting and then refreshes every registered host. QtRunLoopHost covers the
 * turns that no input starts, with a timer for deadlines and a queued call for posts. The key
 * window, the set of hosts and the key interceptor are shared by the whole process.
 */
#include "platform/ui/Window.h"

#include "platform/ui/touch/TouchDispatcher.h"

#include "platform/foundation/UndoManager.h"
#include "platform/ui/Device.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/TextField.h"
#include "platform/ui/accessibility/QtAccessibilityBridge.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRasterWindow>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>

#include <atomic>
#include <cmath>
#include <set>

namespace ui {

namespace {
// Not owned; the window's destructor clears it so that keyWindow never returns a dead window.
Window* gKey = nullptr;
}

Rect Window::defaultBounds() { return Screen::bounds(); }

Window::Window(const Rect& frame) : View(frame) { setBackgroundColor(Color::black()); }

Window::~Window() {
    if (gKey == this) gKey = nullptr;
}

void Window::setRootView(const ViewPtr& v) {
    if (root_) root_->removeFromSuperview();
    root_ = v;
    if (!v) return;
    v->setFrame(bounds());
    // The frame gives the root its first size, and the mask makes it follow later changes of the
    // window's size.
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    addSubview(v);
}

void Window::makeKeyAndVisible() {
    gKey = this;
    setHidden(false);
}

Window* Window::keyWindow() { return gKey; }

void Window::sendTouch(TouchPhase phase, Point p, long id) { TouchDispatcher::forWindow(*this).sendTouch(phase, p, id); }

void Window::cancelAllTouches() { TouchDispatcher::forWindow(*this).cancelAllTouches(); }

std::size_t Window::activeTouchCount() const {
    return TouchDispatcher::forWindow(const_cast<Window&>(*this)).activeTouchCount();
}

bool Window::sendKey(const KeyEvent& e) {
    if (keyInterceptor() && keyInterceptor()(e)) return true;
    Responder* r = Responder::firstResponder();
    // With nothing focused the root view gets the key, so its chain can still handle shortcuts.
    if (!r) r = root_.get();
    if (!r) return false;
    if (r->keyPressed(e)) return true;
    // Shake to undo: unhandled Ctrl+Z and Ctrl+Shift+Z go straight to the undo manager.
    if (e.control && !e.alt && e.key == Qt::Key_Z) {
        if (fnd::UndoManager* um = r->undoManager()) {
            if (e.shift) {
                if (um->canRedo()) um->redo();
            } else if (um->canUndo()) {
                um->undo();
            }
            // The shortcut counts as used once an undo manager is found, even when there was
            // nothing to undo or redo.
            return true;
        }
    }
    return false;
}

// Empty until somebody assigns a function, which is why sendKey tests it before the call.
std::function<bool(const KeyEvent&)>& Window::keyInterceptor() {
    static std::function<bool(const KeyEvent&)> fn;
    return fn;
}

// ---- the Qt window

namespace {
// Holds plain pointers: WindowHost's constructor adds itself and its destructor must take itself
// out, or the repaint observer would call a dead host.
std::set<WindowHost*>& hosts() {
    static std::set<WindowHost*> s;
    return s;
}

class HostWindow final : public QRasterWindow {
public:
    HostWindow(ui::Window& w, double scale) : window_(w), scale_(scale) {}

    QImage compose() const {
        Rect b = window_.bounds();
        // Rounded up so that a fractional size keeps its last pixels: 100.3 wide at scale 2 gives
        // 201.
        int pw = int(std::ceil(b.width() * scale_)), ph = int(std::ceil(b.height() * scale_));
        QImage img = qt::newImage(pw, ph, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        QPainter p(&img);
        qt::compositeLayer(p, window_.layer(), QTransform::fromScale(scale_, scale_), true);
        return img;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QImage img = compose();
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image has scale times as many pixels as the window has logical units, so it is
        // fitted to the logical size here.
        p.drawImage(QRectF(0, 0, width(), height()), img);
    }
    void resizeEvent(QResizeEvent*) override {
        deliver([this, w = width(), h = height()] {
            Rect b = window_.bounds();
            // Equal sizes are skipped, so a Qt resize that merely repeats the current bounds
            // causes no new layout.
            if (b.width() != w || b.height() != h) window_.setFrame({0, 0, double(w), double(h)});
        });
    }
    void mousePressEvent(QMouseEvent* e) override { mouse(e, TouchPhase::Began); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) mouse(e, TouchPhase::Moved);
    }
    void mouseReleaseEvent(QMouseEvent* e) override { mouse(e, TouchPhase::Ended); }
    void touchEvent(QTouchEvent* e) override {
        std::vector<TouchChange> changes;
        for (const auto& pt : e->points()) {
            TouchPhase ph = pt.state() == QEventPoint::Pressed    ? TouchPhase::Began
                            : pt.state() == QEventPoint::Released ? TouchPhase::Ended
                            : pt.state() == QEventPoint::Stationary ? TouchPhase::Stationary
                                                                     : TouchPhase::Moved;
            // A cancel event overrides the state of its points, so that no finger in it is taken
            // as moved or released.
            if (e->type() == QEvent::TouchCancel) ph = TouchPhase::Cancelled;
            TouchChange c;
            // The mouse uses id 0, and Qt may number a finger 0 as well; adding 1 keeps the two
            // apart.
            c.id = long(pt.id()) + 1;
            c.phase = ph;
            c.location = Point(pt.position().x(), pt.position().y());
            changes.push_back(c);
        }
        deliver([this, changes] { TouchDispatcher::forWindow(window_).sendTouches(changes); });
        // Qt can make mouse events out of touches nobody accepted, which would deliver the same
        // finger twice.
        e->accept();
    }
    /** The wheel drags what is under the cursor; with Ctrl it pinches about it. */
    void wheelEvent(QWheelEvent* e) override {
        Point p(e->position().x(), e->position().y());
        // Qt reports 120 for one notch of an ordinary wheel, so a finer wheel that sends 30 gives
        // 0.25.
        double dx = e->angleDelta().x() / 120.0, dy = e->angleDelta().y() / 120.0;
        bool pinch = e->modifiers() & Qt::ControlModifier;
        deliver([this, p, dx, dy, pinch] { TouchDispatcher::forWindow(window_).wheel(p, dx, dy, pinch); });
        e->accept();
    }
    void keyPressEvent(QKeyEvent* e) override {
        KeyEvent k;
        // The code stays Qt's own, and sendKey relies on that when it compares with Qt::Key_Z.
        k.key = e->key();
        k.text = e->text().toStdString();
        k.shift = e->modifiers() & Qt::ShiftModifier;
        k.control = e->modifiers() & Qt::ControlModifier;
        k.alt = e->modifiers() & Qt::AltModifier;
        deliver([this, k] { window_.sendKey(k); });
    }

    // QWindow has no handlers of its own for input-method events, so they are picked out here; the
    // rest reach the handlers above through the base class.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::InputMethodQuery) {
            answer(static_cast<QInputMethodQueryEvent*>(e));
            return true;
        }
        if (e->type() == QEvent::InputMethod) {
            inputMethod(static_cast<QInputMethodEvent*>(e));
            return true;
        }
        return QRasterWindow::event(e);
    }

private:
    // Null when nothing is focused or the focused responder takes no text. It is looked up for
    // every event, as focus can move between a query and the edit that follows.
    static TextInputClient* textClient() { return dynamic_cast<TextInputClient*>(Responder::firstResponder()); }

    /** The input method asks about the text being edited (the first responder's). */
    void answer(QInputMethodQueryEvent* q) {
        TextInputClient* c = textClient();
        Qt::InputMethodQueries qs = q->queries();
        if (qs & Qt::ImEnabled) q->setValue(Qt::ImEnabled, c != nullptr);
        // Without a text client just ImEnabled is answered, with false, which tells the input
        // method to stay off.
        if (!c) return;
        if (qs & Qt::ImCursorRectangle) q->setValue(Qt::ImCursorRectangle, qt::toQ(c->inputCursorRect()));
        if (qs & Qt::ImSurroundingText) q->setValue(Qt::ImSurroundingText, QString::fromStdString(c->surroundingText()));
        if (qs & Qt::ImCursorPosition) q->setValue(Qt::ImCursorPosition, c->inputCursorPosition());
        if (qs & Qt::ImAnchorPosition) q->setValue(Qt::ImAnchorPosition, c->inputAnchorPosition());
        if (qs & Qt::ImCurrentSelection) q->setValue(Qt::ImCurrentSelection, QString::fromStdString(c->selectedText()));
        if (qs & Qt::ImHints) q->setValue(Qt::ImHints, int(Qt::ImhNone));
    }

    /** Pre-edit text is shown; committed text is an edit like typing. */
    void inputMethod(QInputMethodEvent* e) {
        std::string preedit = e->preeditString().toStdString(), commit = e->commitString().toStdString();
        // Without a Cursor attribute the caret goes to the end of the pre-edit text. Positions
        // count UTF-16 units, while the strings handed on are UTF-8.
        int cursor = int(e->preeditString().size());
        for (const auto& a : e->attributes())
            if (a.type == QInputMethodEvent::Cursor) cursor = a.start;
        int from = e->replacementStart(), length = e->replacementLength();
        e->accept();
        deliver([preedit, commit, cursor, from, length] {
            TextInputClient* c = textClient();
            if (!c) return;
            // An empty commit with a length is still an edit: it removes the replaced characters.
            // The commit goes before the pre-edit text because Qt defines the new pre-edit as
            // following what was committed.
            if (!commit.empty() || length > 0) c->commitText(commit, from, length);
            c->setMarkedText(preedit, cursor);
        });
    }

    void mouse(QMouseEvent* e, TouchPhase ph) {
        // Move events carry no button of their own, so they pass here; mouseMoveEvent has already
        // checked that the left one is held.
        if (e->button() != Qt::LeftButton && ph != TouchPhase::Moved) return;
        Point p(e->position().x(), e->position().y());
        deliver([this, ph, p] { window_.sendTouch(ph, p, 0); });
    }
    /** Input runs inside a turn, so the layout and display stages follow it at once. */
    void deliver(std::function<void()> fn) {
        auto& loop = fnd::RunLoop::main();
        loop.post(std::move(fn));
        loop.runTurn();
    }

    ui::Window& window_;
    double scale_;
};

void installRepaintObserver() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    Animator::installTurnObservers();
    fnd::RunLoop::main().addTurnObserver(fnd::TurnStage::DisplayCommit, [] {
        if (!Animator::takeNeedsRepaint()) return;
        // The flag is taken once for all hosts, so every window is refreshed whichever one
        // changed. As show() also opens a window not shown yet, a host can appear this way without
        // a call from its owner.
        for (WindowHost* h : hosts()) h->show();
    });
}
} // namespace

struct WindowHost::Impl {
    std::unique_ptr<HostWindow> qwin;
    bool shown = false;
};

WindowHost::WindowHost(std::shared_ptr<Window> window, double scale) : impl_(std::make_unique<Impl>()), window_(std::move(window)) {
    qt::ensureApplication();
    double s = scale > 0 ? scale : Screen::scale();
    // Uses the member, since the constructor's parameter has already been moved from.
    impl_->qwin = std::make_unique<HostWindow>(*window_, s);
    Rect b = window_->bounds();
    impl_->qwin->resize(int(b.width()), int(b.height()));
    impl_->qwin->setTitle(QStringLiteral("Velmora"));
    QtAccessibilityBridge::install(*impl_->qwin, window_);
    hosts().insert(this);
    installRepaintObserver();
}

WindowHost::~WindowHost() { hosts().erase(this); }

void WindowHost::show() {
    if (!impl_->shown) {
        impl_->shown = true;
        impl_->qwin->show();
    }
    impl_->qwin->update();
}

// Composes afresh instead of reading the screen, so it works before the window is shown.
ImagePtr WindowHost::grab() const { return qt::wrap(impl_->qwin->compose(), 1); }

// ---- the run-loop host

struct QtRunLoopHost::Impl {
    QTimer timer;
    QObject waker;
    // Atomic because wake may be called from any thread.
    std::atomic<bool> wakePending{false};
};

QtRunLoopHost::QtRunLoopHost() : impl_(std::make_unique<Impl>()) {
    qt::ensureApplication();
    impl_->timer.setSingleShot(true);
    impl_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl_->timer, &QTimer::timeout, [] { fnd::RunLoop::main().runTurn(); });
    fnd::RunLoop::main().setHost(this);
}

QtRunLoopHost::~QtRunLoopHost() { fnd::RunLoop::main().setHost(nullptr); }

void QtRunLoopHost::wake() {
    // Many posts in a row share one queued wake-up; only the first caller sees false here.
    if (impl_->wakePending.exchange(true)) return;
    QMetaObject::invokeMethod(&impl_->waker, [this] {
        // Cleared before the turn, so a post made during the turn queues another wake-up instead
        // of being left waiting.
        impl_->wakePending = false;
        fnd::RunLoop::main().runTurn();
    }, Qt::QueuedConnection);
}

void QtRunLoopHost::scheduleWakeAt(fnd::TimeInterval deadline) {
    // An infinite deadline means nothing is scheduled.
    if (std::isinf(deadline)) {
        impl_->timer.stop();
        return;
    }
    double ms = (deadline - fnd::RunLoop::main().now()) * 1000.0;
    // Rounded up so the timer isn't set short of the deadline: 2.3 ms waits 3. A deadline already
    // past gives 0 and fires on Qt's next pass.
    impl_->timer.start(std::max(0, int(std::ceil(ms))));
}

void QtRunLoopHost::quit(int code) { QCoreApplication::exit(code); }

int QtRunLoopHost::exec() {
    // Handles what was posted before Qt's event loop started.
    fnd::RunLoop::main().runTurn();
    return QGuiApplication::exec();
}

} // namespace ui
