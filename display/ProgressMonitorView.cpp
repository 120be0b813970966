/*
 * Lays out the panel, bar, optional label and Cancel bar around the centre of the container, then
 * starts a repeating timer and the operation. From there the timer drives everything: each tick
 * copies progress and message into the views, and the first tick that sees an end value tells the
 * delegate, stops the timer and schedules the removal. Cancelling merely asks the operation, so a
 * cancelled run ends through the same poll. The delayed blocks hold the overlay, so it stays valid
 * until they have run.
 */
#include "display/ProgressMonitorView.h"

#include "display/RoundRectView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

#include <cmath>

using namespace ui;

TranslucentToolbar::TranslucentToolbar(const Rect& frame) : Toolbar(frame) {
    setOpaque(false);
    setBackgroundColor(Color::clear());
}

// Left empty so that the toolbar's own background is not painted.
void TranslucentToolbar::drawRect(GraphicsContext&, const Rect&) {}

std::shared_ptr<ProgressMonitorView> ProgressMonitorView::initMonitoring(
    std::shared_ptr<ProgressMonitorOperation> operation, ProgressMonitorStyle style, View* container,
    std::optional<std::string> message, ProgressMonitorDelegate* delegate) {
    // Without an operation there is nothing to poll, so the caller gets null and the container is
    // left untouched.
    if (!operation) return nullptr;
    Rect frame = container ? container->bounds() : Rect{};
    frame.origin = {0, 0};
    auto overlay = View::make<ProgressMonitorView>(frame, std::move(operation), style, delegate);
    if (container) container->addSubview(overlay);
    // A separate step after construction, because build calls shared_from_this, which needs the
    // shared_ptr made above.
    overlay->build(std::move(message));
    return overlay;
}

ProgressMonitorView::ProgressMonitorView(const Rect& frame, std::shared_ptr<ProgressMonitorOperation> operation,
                                         ProgressMonitorStyle style, ProgressMonitorDelegate* delegate)
    : View(frame), operation_(std::move(operation)), delegate_(delegate) {
    blocking_ = (style & ProgressMonitorBlocking) != 0;
    // The style flag alone is not enough: the operation must also be cancellable at this moment,
    // or no Cancel bar is built.
    cancellable_ = (style & ProgressMonitorCancellable) != 0 && operation_ && operation_->canCancel();
    setAutoresizingMask(FlexibleWidth | FlexibleTopMargin | FlexibleBottomMargin);
    setOpaque(false);
    setBackgroundColor(Color::clear());
    setAlpha(0);
}

ProgressMonitorView::~ProgressMonitorView() {
    if (timer_) timer_->invalidate();
}

// b is the space between the bar and the panel's edge on all four sides, and r the corner radius.
// In a container 320 wide the panel is 280; the bar is 320 - 2 * 70 = 180 with a message and 320 -
// 2 * 36 = 248 without. The larger b makes room for the text above the bar and the Cancel bar
// below it.
void ProgressMonitorView::build(std::optional<std::string> message) {
    const unsigned mask = FlexibleWidth | FlexibleTopMargin | FlexibleBottomMargin;
    const bool hasMessage = message.has_value();
    const double b = hasMessage ? 50 : 16;
    const double r = hasMessage ? 16 : 32;
    const Rect bounds = this->bounds();
    const Point c = bounds.center();

    progressView_ = View::make<ProgressView>(ProgressView::Style::Bar);
    Rect bar = progressView_->frame();
    const double h = bar.height();
    // Clamped so that a narrow or zero frame gives an empty bar and not a negative width.
    bar.size.width = std::max(0.0, bounds.width() - 2 * (b + 20));
    progressView_->setFrame(bar);
    progressView_->setCenter(c);
    progressView_->setAutoresizingMask(mask);

    panel_ = View::make<RoundRectView>(Rect{0, 0, std::max(0.0, bounds.width() - 40), h + 2 * b});
    panel_->setCenter(c);
    panel_->setFillColour(Color::black().withAlpha(0.75));
    panel_->setBorderRadius(float(r));
    panel_->setAutoresizingMask(mask);
    addSubview(panel_);
    addSubview(progressView_);

    if (blocking_) {
        setBackgroundColor(Color::grey(0, 0.25));
        setUserInteractionEnabled(true);
    }

    if (hasMessage) {
        messageView_ = View::make<Label>(panel_->bounds());
        // Halfway between the bar's top edge (h / 2 above the centre) and the panel's (h / 2 + b
        // above it). The Cancel bar mirrors this below.
        messageView_->setCenter({c.x, c.y - (b + h) / 2});
        messageView_->setBackgroundColor(Color::clear());
        messageView_->setTextColor(Color::white());
        messageView_->setShadowColor(Color::black());
        messageView_->setShadowOffset({0, 1});
        messageView_->setTextAlignment(TextAlignment::Center);
        messageView_->setText(*message);
        messageView_->setAutoresizingMask(mask);
        addSubview(messageView_);
    }

    if (cancellable_) {
        cancelBar_ = View::make<TranslucentToolbar>(Rect{0, 0, 200, 40});
        cancelBar_->setItems({BarButtonItem::flexibleSpace(),
                              BarButtonItem::withSystemItem(BarButtonSystemItem::Cancel, this, "cancel:",
                                                            [this](BarButtonItem*) { cancel(); }),
                              BarButtonItem::flexibleSpace()});
        cancelBar_->setCenter({c.x, c.y + (b + h) / 2});
        cancelBar_->setAutoresizingMask(mask);
        addSubview(cancelBar_);
    }

    View::animateWithDuration(kFadeDuration, [this] { setAlpha(1); });

    // The poll keeps the overlay alive until the operation has ended, even once its container
    // has let it go.
    auto self = std::static_pointer_cast<ProgressMonitorView>(shared_from_this());
    // The block holds the overlay and the overlay holds the timer. The last poll breaks this cycle
    // by moving the timer out and invalidating it.
    timer_ = fnd::Timer::timerWithTimeInterval(kPollInterval, this, "checkOnProgress:", true,
                                               [self](fnd::Timer&) { self->checkOnProgress(); });
    // In the common modes the poll goes on while the user scrolls or drags.
    fnd::RunLoop::main().addTimer(timer_, fnd::RunLoopMode::Common);

    // Comes last, so the views and the poll are in place before the operation does anything.
    operation_->start(true);
}

void ProgressMonitorView::cancel() {
    // Asked again on each press, since the answer may have changed since the bar was built.
    if (operation_ && operation_->canCancel()) operation_->cancel();
}

// Progress also carries the result: 1 or more is an end reported to the delegate as true, a
// negative value an end reported as false. Values from 0 up to 1 keep the poll going.
void ProgressMonitorView::checkOnProgress() {
    if (reported_ || !operation_) return;
    const float p = operation_->progress();
    if (progressView_) progressView_->setProgress(std::isnan(p) ? 0.0 : double(p));
    if (auto text = operation_->message(); text && messageView_) messageView_->setText(*text);
    if (!(p >= 1 || p < 0)) return;  // NaN keeps polling too

    // Set before the delegate is called, so a poll that runs inside that call returns at once.
    reported_ = true;
    // Keep this overlay alive across the delegate call and the fade, whatever the delegate does.
    auto self = std::static_pointer_cast<ProgressMonitorView>(shared_from_this());
    auto timer = std::move(timer_);
    if (delegate_) delegate_->progressMonitorOperation(this, operation_.get(), p > 0);
    if (timer) timer->invalidate();
    View::animateWithDuration(kFadeDuration, [this] { setAlpha(0); });
    // The delay equals the fade's length, so the overlay leaves as the fade finishes.
    fnd::RunLoop::main().performSelector(this, "removeFromSuperview", kFadeDuration,
                                         [self] { self->removeFromSuperview(); }, fnd::RunLoopMode::Common);
}

View* ProgressMonitorView::hitTest(Point p) {
    View* hit = View::hitTest(p);
    // A hit on the overlay itself means no subview took the point. Answering null then passes the
    // touch to the views below.
    if (!blocking_ && hit == this) return nullptr;
    return hit;
}
