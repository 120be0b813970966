#pragma once
// The overlay every long operation runs under: it starts the operation, shows its progress (and
// optionally a status text and a Cancel button), polls it every 0.1 s on the main run loop in the
// common modes, and tells its delegate exactly once when the operation has ended. It then fades
// out over 0.5 s and leaves its container 0.5 s later. Main thread only: the overlay must be
// created on the main thread, since its poll runs on the main run loop.

#include "core/tasks/ProgressMonitorOperation.h"
#include "platform/ui/Controls.h"
#include "platform/ui/controllers/Toolbar.h"

#include <memory>
#include <optional>
#include <string>

namespace fnd {
class Timer;
}
class RoundRectView;

/** A see-through toolbar: only its items show. */
class TranslucentToolbar : public ui::Toolbar {
public:
    explicit TranslucentToolbar(const ui::Rect& frame = {});
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
};

class ProgressMonitorView : public ui::View {
public:
    static constexpr double kPollInterval = 0.1;
    static constexpr double kFadeDuration = 0.5;

    /** Builds the overlay inside `container` (a zero frame without one), starts the operation and
        answers the overlay. The container holds the overlay, and so does its poll until the
        operation has ended; the caller may drop its reference at once. */
    static std::shared_ptr<ProgressMonitorView> initMonitoring(std::shared_ptr<ProgressMonitorOperation> operation,
                                                               ProgressMonitorStyle style, ui::View* container,
                                                               std::optional<std::string> message,
                                                               ProgressMonitorDelegate* delegate);
    ProgressMonitorView(const ui::Rect& frame, std::shared_ptr<ProgressMonitorOperation> operation,
                        ProgressMonitorStyle style, ProgressMonitorDelegate* delegate);
    ~ProgressMonitorView() override;

    /** Not owned: an owner that goes away clears it first. */
    ProgressMonitorDelegate* delegate() const { return delegate_; }
    void setDelegate(ProgressMonitorDelegate* d) { delegate_ = d; }

    /** The Cancel button's action: asks the operation to stop. The overlay stays until the
        operation reports its end. */
    void cancel();
    /** The poll. */
    void checkOnProgress();

    ProgressMonitorOperation* operation() const { return operation_.get(); }
    bool blocking() const { return blocking_; }
    bool cancellable() const { return cancellable_; }
    ui::ProgressView* progressView() const { return progressView_.get(); }
    /** Null when no message was given at creation. */
    ui::Label* messageView() const { return messageView_.get(); }
    RoundRectView* panel() const { return panel_.get(); }
    TranslucentToolbar* cancelBar() const { return cancelBar_.get(); }
    /** Whether the delegate has been told (it is told once). */
    bool reported() const { return reported_; }

    /** Touches on the overlay go no further. */
    void touchesBegan(const ui::TouchSet&) override {}
    void touchesMoved(const ui::TouchSet&) override {}
    void touchesEnded(const ui::TouchSet&) override {}
    /** A blocking overlay takes every touch; one without the tint lets touches through except on
        its Cancel bar. */
    ui::View* hitTest(ui::Point p) override;

private:
    void build(std::optional<std::string> message);

    std::shared_ptr<ProgressMonitorOperation> operation_;
    ProgressMonitorDelegate* delegate_ = nullptr;
    bool blocking_ = false;
    bool cancellable_ = false;
    bool reported_ = false;
    std::shared_ptr<ui::ProgressView> progressView_;
    std::shared_ptr<ui::Label> messageView_;
    std::shared_ptr<RoundRectView> panel_;
    std::shared_ptr<TranslucentToolbar> cancelBar_;
    std::shared_ptr<fnd::Timer> timer_;
};
