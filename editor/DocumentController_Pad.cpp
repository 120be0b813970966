/*
 * Builds the document editor's large-screen layout, lays a custom toolbar over the navigation bar
 * while the editor is showing, and opens secondary screens in popovers. One popover is tracked at
 * a time through popover_ and popoverTarget_; each presenting method releases the old one, then
 * stores the new one and records its kind. Closing goes back through releasePopover, whether the
 * user taps outside or code calls a dismiss method. Undo notifications drive the undo and redo
 * buttons. The view pieces are built once, and the toolbar joins the navigation bar on each
 * appearance and leaves it on each disappearance.
 */
#include "editor/DocumentController_Pad.h"

#include "core/model/Document.h"
#include "core/model/NotifyingUndoManager.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWaveSequence.h"
#include "display/Drawing.h"
#include "display/GradientView.h"
#include "editor/EditorFormsInterface.h"
#include "editor/ViewSettingsController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/Interface.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/Transition.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/Toolbar.h"

#include <algorithm>

namespace {
// Starting size for the form views and the toolbar. The toolbar's width is replaced in
// viewWillAppear by the real width of the navigation bar.
constexpr ui::Size kPadScreen{1024, 768};
constexpr ui::Size kBrowserPopover{480, 1024};
constexpr double kOverlayMaxHeight = 768;
} // namespace

void DocumentController_Pad::registerInterfaces() {
    // Both interface names share one builder, which runs on the instance being loaded, so the two
    // names give the same layout.
    registerControllerInterfaces<DocumentController_Pad>({"DocumentController_Pad7", "DocumentController_Pad"},
                                                         [](DocumentController_Pad& e) { return e.buildInterface(); });
}

DocumentController_Pad::DocumentController_Pad(std::string interfaceName, std::optional<std::string> documentName)
    : DocumentController(std::move(interfaceName), std::move(documentName)) {
    registerInterfaces();
    navigationItem().setHidesBackButton(true);
    popoverTarget_ = kNothing;
}

// Teardown order matters: the notification callbacks, the recorder and the popover all hold a
// plain pointer to this object, so each is cut off before the members go. The toolbar may still
// sit in the navigation bar, which outlives this editor, and its button callbacks capture this
// too.
DocumentController_Pad::~DocumentController_Pad() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (recording_) recording_->setDelegate(nullptr);
    releasePopover(false);
    if (toolbar_) toolbar_->removeFromSuperview();
    // The base class lets go of the ports in its own destructor, after these members are gone.
    setPlayPauseButton(nullptr);
    setTimeline(nullptr);
}

// Creates the views and the toolbar but returns just the form's root view. The toolbar is not part
// of that tree; viewWillAppear attaches it to the navigation bar.
std::vector<ui::ViewPtr> DocumentController_Pad::buildInterface() {
    EditorFormViews v = buildEditorFormViews(kPadScreen, 0);
    setTable(v.table);
    // This object owns the port and the base class receives a plain pointer to it, which is why
    // the destructor has to reset the timeline.
    timePort_ = std::make_unique<TimeBarPort>(v.timeBar);
    setTimeline(timePort_.get());
    setTimelineView(v.timeBar);
    timeBarSide_ = v.timeBarSide;
    overviewBar_ = v.overviewBar;
    // Built where the hidden time bar sits: it takes touches only once shown.
    overviewBar_->setUserInteractionEnabled(false);
    loopButton_ = v.loopButton;
    // The meter ports are handed over as shared pointers, so unlike the timeline and play ports
    // they need no reset in the destructor.
    setMixMeters(std::make_shared<PeakMeterPort>(v.meterLeft), std::make_shared<PeakMeterPort>(v.meterRight));

    toolbar_ = std::make_shared<ui::Toolbar>(ui::Rect{0, 0, kPadScreen.width, ui::Toolbar::kHeight});
    toolbar_->setAutoresizingMask(ui::FlexibleWidth);
    backButton_ = ui::BarButtonItem::withTitle("Projects", ui::BarButtonItemStyle::Bordered, this, "backButton:",
                                               [this](ui::BarButtonItem*) { saveAndExit(); });
    undoButton_ = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Undo, this, "undo:",
                                                    [this](ui::BarButtonItem*) { undo(); });
    redoButton_ = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Redo, this, "redo:",
                                                    [this](ui::BarButtonItem*) {
                                                        undoManager().redo();
                                                    });
    // Undo and redo start disabled and stay so until undoredoOccurred has asked the undo manager
    // what is possible.
    undoButton_->setEnabled(false);
    redoButton_->setEnabled(false);
    titleButton_ = std::make_shared<ui::Button>(ui::Rect{0, 0, 200, 44});
    titleItem_ = ui::BarButtonItem::withCustomView(titleButton_);
    auto play = std::make_shared<MagicPlayButton>(ui::Rect{0, 0, 32, 29});
    play->setAccessibilityLabel(std::string("Play Pause"));
    play->setIsAccessibilityElement(true);
    play->setAccessibilityTraits(ui::AccessibilityTraitButton);
    // The port and the toolbar item below wrap the same button: the base class drives it through
    // the port, while the toolbar displays it.
    playPort_ = std::make_unique<PlayButtonPort>(play);
    setPlayPauseButton(playPort_.get());
    playItem_ = ui::BarButtonItem::withCustomView(play);
    actionButton_ = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Action, this, "specialAction:",
                                                      [this](ui::BarButtonItem* item) { specialAction(item); });
    actionButton_->setTag(fnd::fourCC("cmnd"));
    viewButton_ = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Organize, this, "viewAction:",
                                                    [this](ui::BarButtonItem* item) {
                                                        if (item) viewAction(*item);
                                                    });
    // viewAction copies this tag onto the popover it opens and compares it on the next tap, which
    // is how a second tap closes the menu instead of reopening it.
    viewButton_->setTag(fnd::fourCC("view"));
    // The flexible spaces on both sides of the title take up the spare width, keeping the title
    // between the left and right button groups.
    toolbar_->setItems({backButton_, undoButton_, redoButton_, ui::BarButtonItem::flexibleSpace(), titleItem_,
                        ui::BarButtonItem::flexibleSpace(), playItem_, actionButton_, viewButton_});
    return {v.root};
}

void DocumentController_Pad::viewDidLoad() {
    DocumentController::viewDidLoad();
    if (viewButton_) viewButton_->setAccessibilityLabel("View menu");
}

// Refreshes whatever may have changed while another screen was in front: the back title, the
// document name, the bar width and the undo state.
void DocumentController_Pad::viewWillAppear(bool animated) {
    DocumentController::viewWillAppear(animated);
    ui::NavigationController* nav = navigationController();
    if (nav && backButton_) {
        // The toolbar covers the bar's own back button, so its label is copied: the previous
        // screen's explicit back item title if there is one, otherwise that screen's title.
        if (ui::NavigationItem* back = nav->navigationBar().backItem()) {
            const ui::BarButtonItemPtr& item = back->backBarButtonItem();
            backButton_->setTitle(item ? item->title() : back->title());
        }
    }
    if (titleButton_) {
        const int style = nav ? int(nav->navigationBar().barStyle()) : 0;
        titleButton_->setTitle(document()->name());
        for (unsigned state : {unsigned(ui::ControlStateNormal), unsigned(ui::ControlStateHighlighted)})
            titleButton_->setTitleColor(BarTextColour(style), state);
        (void)BarTextShadowColour(style);
        titleButton_->setFont(ui::Font::boldSystemFontOfSize(ui::Font::labelFontSize()));
        titleButton_->setShowsTouchWhenHighlighted(true);
        titleButton_->addTarget(this, "titleTapped:", ui::ControlEventTouchUpInside,
                                [this](ui::Control* c) { titleTapped(static_cast<ui::View*>(c)); });
        resizeTitleControl();
    }
    navigationItem().setLeftBarButtonItem(nullptr);
    if (nav && toolbar_) {
        ui::NavigationBar& bar = nav->navigationBar();
        // Uses the bar's current width instead of the 1024 points assumed when the toolbar was
        // built.
        toolbar_->setFrame(ui::Rect{0, 0, bar.bounds().width(), ui::Toolbar::kHeight});
        bar.addSubview(toolbar_);
    }
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Old registrations are dropped first, so returning to this screen does not leave two sets of
    // observers that each update the buttons.
    center.removeObserver(this);
    // Passing the manager as the notification's object limits the callbacks to this document's
    // undo manager, so other open managers do not touch these buttons.
    const void* manager = &undoManager();
    for (const char* name : {NotifyingUndoManager::kUndo, NotifyingUndoManager::kRedo, NotifyingUndoManager::kRegistered})
        center.addObserver(this, name, manager, [this](const fnd::Notification&) { undoredoOccurred(nullptr); });
    // Nothing is posted for changes made before the observers were added, so the buttons are
    // brought up to date by hand.
    undoredoOccurred(nullptr);
}

void DocumentController_Pad::viewWillDisappear(bool animated) {
    DocumentController::viewWillDisappear(animated);
    // The navigation bar is shared with the other screens on the stack; left in place, the toolbar
    // would cover their items.
    if (toolbar_) toolbar_->removeFromSuperview();
}

void DocumentController_Pad::willRotateToInterfaceOrientation(ui::InterfaceOrientation to, double duration) {
    DocumentController::willRotateToInterfaceOrientation(to, duration);
    ui::MenuController& menu = ui::MenuController::sharedMenuController();
    if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
}

void DocumentController_Pad::didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) {
    DocumentController::didRotateFromInterfaceOrientation(from);
    // The popover was placed for the old orientation, so it is closed and not moved. This path
    // leaves recording_ and its delegate alone.
    releasePopover(true);
}

// A stored popover is not enough to count as active; it must also be on screen.
bool DocumentController_Pad::popoverActive() const { return popover_ && popover_->isPopoverVisible(); }

// The single place that gives up the popover. It does not run the dismissal hooks, so callers that
// need the base class told must go through a dismiss method.
void DocumentController_Pad::releasePopover(bool animated) {
    if (!popover_) return;
    // Every close clears what the popover showed, so a later open starts from nothing.
    auto popover = std::move(popover_);
    // The member is already empty and the target reset before the dismissal starts, so a nested
    // call returns at once. With the delegate cleared as well, a close made from code does not
    // come back through popoverControllerDidDismissPopover. The local pointer keeps the popover
    // alive until the end.
    popoverTarget_ = kNothing;
    popover->setDelegate(nullptr);
    if (popover->isPopoverVisible()) popover->dismissPopoverAnimated(animated);
}

void DocumentController_Pad::presentOverlay(std::shared_ptr<ui::ViewController> screen, ui::View* anchor) {
    if (!screen) return;
    // Must come before the new target is stored, because releasing resets popoverTarget_ to
    // kNothing.
    releasePopover(false);
    auto nav = std::make_shared<ui::NavigationController>(screen);
    screen->view()->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    nav->view()->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    auto popover = std::make_shared<UICheekyPopoverController>(nav);
    // The toolkit's navigation controller keeps its own default size; the screen's is the one asked for.
    const double height = std::min(screen->contentSizeForViewInPopover().height, kOverlayMaxHeight);
    // Width is fixed and height is capped: a screen asking for 900 points gets 480 by 768, one
    // asking for 400 gets 480 by 400.
    popover->setPopoverContentSize({480, height});
    popover->setDelegate(this);
    popover_ = popover;
    popoverTarget_ = kOverlay;
    if (anchor) {
        popover->presentPopoverFromRect(anchor->bounds(), anchor,
                                        ui::PopoverArrowDirectionUp | ui::PopoverArrowDirectionDown, true);
    } else {
        // With no anchor, the arrow points at a one-point rectangle at the top middle of the view;
        // in a view 1024 wide that is x = 512.
        const ui::Rect b = view()->bounds();
        popover->presentPopoverFromRect(ui::Rect{b.midX(), 0, 1, 1}, view(), ui::PopoverArrowDirectionUp, true);
    }
}

// Unlike presentOverlay, this ignores the size the screen asks for and gives it the fixed browser
// size.
void DocumentController_Pad::presentOverlayFromBarButton(std::shared_ptr<ui::ViewController> screen,
                                                         ui::BarButtonItem& item) {
    if (!screen) return;
    releasePopover(false);
    auto popover = std::make_shared<ui::PopoverController>(std::make_shared<ui::NavigationController>(screen));
    popover->setPopoverContentSize(kBrowserPopover);
    popover->setDelegate(this);
    popover_ = popover;
    popoverTarget_ = kOverlay;
    popover->presentPopoverFromBarButtonItem(item, ui::PopoverArrowDirectionUp | ui::PopoverArrowDirectionDown, true);
}

void DocumentController_Pad::presentExportController(std::shared_ptr<ui::ViewController> screen) {
    if (!screen) return;
    if (actionButton_)
        presentOverlayFromBarButton(std::move(screen), *actionButton_);
    else
        presentOverlay(std::move(screen), nullptr);
}

void DocumentController_Pad::dismissOverlay() {
    DocumentController::dismissOverlay();
    if (popover_) {
        // Posted while popover_ is still set, since the notification carries the popover's content
        // controller and releasing would lose it. It goes out for whichever kind of popover is
        // open.
        fnd::NotificationCenter::defaultCenter().postNotificationName(kEditorDismissedOverlayNotification,
                                                                      popover_->contentViewController());
        releasePopover(true);
    }
    // The check keeps a dismissal from loading the view just to give it focus.
    if (isViewLoaded()) view()->becomeFirstResponder();
}

void DocumentController_Pad::specialAction(Sender sender) {
    dismissOverlay();
    DocumentController::specialAction(sender);
}

void DocumentController_Pad::titleTapped(Sender sender) {
    DocumentController::titleTapped(sender);
    // Has to precede the in-place edit: dismissOverlay makes the main view first responder, which
    // would compete with the title editor for the keyboard.
    dismissOverlay();
    inplaceEditTitle(sender.view);
}

std::shared_ptr<ui::ViewController> DocumentController_Pad::viewSettingsController() {
    auto settings = std::make_shared<ViewSettingsController>(ViewSettingsController::interfaceNameForSystem());
    // A weak reference, so the settings screen does not keep the editor alive.
    settings->setDelegate(weak_from_this());
    return settings;
}

void DocumentController_Pad::viewAction(ui::BarButtonItem& sender) {
    // Worked out before dismissOverlay, which empties popover_. Checking isViewLoaded avoids
    // loading a view merely to read its tag.
    const bool same = popover_ && popover_->contentViewController() &&
                      popover_->contentViewController()->isViewLoaded() &&
                      popover_->contentViewController()->view()->tag() == sender.tag();
    DocumentController::viewAction(&sender);
    dismissOverlay();
    // The tap came from the button whose popover was open, so closing it was the whole job.
    if (same) return;
    std::shared_ptr<ui::ViewController> settings = viewSettingsController();
    if (!settings) return;
    // Its own size, before the navigation controller lays it out.
    const ui::Size size = editorSystemSevenOrLater() ? settings->view()->bounds().size : ui::Size{320, 1024};
    auto nav = std::make_shared<ui::NavigationController>(settings);
    // Leaves the mark that the next tap's comparison looks for.
    nav->view()->setTag(sender.tag());
    auto popover = std::make_shared<UICheekyPopoverController>(nav);
    popover->setPopoverContentSize(size);
    popover->setDelegate(this);
    popover_ = popover;
    popoverTarget_ = kOverlay;
    popover->presentPopoverFromBarButtonItem(sender, ui::PopoverArrowDirectionUp | ui::PopoverArrowDirectionDown, true);
}

void DocumentController_Pad::popoverControllerDidDismissPopover(ui::PopoverController& popover) {
    // A late callback from a popover that has since been replaced must not close the current one.
    if (&popover != popover_.get()) return;
    // A recording in progress is delivered by its screen as it disappears.
    if (popoverTarget_ == kRecording)
        dismissRecording();
    else if (popoverTarget_ == kFilterBrowser)
        dismissFilterBrowser();
    else
        dismissOverlay();
    popoverTarget_ = kNothing;
}

// Works as a toggle over whatever popover is open: with an overlay showing, the first tap closes
// it and a second tap opens the browser.
void DocumentController_Pad::showFilters(std::int32_t mode, ui::View* sender) {
    // The control that opened the popover closes it.
    if (popover_) {
        if (popoverTarget_ == kFilterBrowser)
            dismissFilterBrowser();
        else
            releasePopover(true);
        return;
    }
    std::shared_ptr<ui::ViewController> browser = filterBrowser(mode);
    if (!browser || !sender) return;
    auto popover = std::make_shared<ui::PopoverController>(std::make_shared<ui::NavigationController>(browser));
    // Touches on these views get through while the popover is up, so the sender can reach the
    // toggle above and playback can be started or stopped while choosing a filter.
    std::vector<ui::ViewPtr> passthrough{sender->shared_from_this()};
    if (MagicPlayButton* play = playButton()) passthrough.push_back(play->shared_from_this());
    popover->setPassthroughViews(passthrough);
    popover->setPopoverContentSize(kBrowserPopover);
    popover->setDelegate(this);
    popover_ = popover;
    popoverTarget_ = kFilterBrowser;
    ui::Rect from = sender->bounds();
    // A zero-width sender gives the arrow nothing to point at, so the rectangle is widened to 44
    // points around the same x: from x = 0 it runs from -22 to 22.
    if (from.width() == 0) from = ui::Rect{from.origin.x - 22, from.origin.y, 44, from.height()};
    popover->presentPopoverFromRect(from, sender, ui::PopoverArrowDirectionUp | ui::PopoverArrowDirectionDown, true);
}

void DocumentController_Pad::dismissFilterBrowser() {
    DocumentController::dismissFilterBrowser();
    // The target check matters because another kind of popover may be open when this is called; it
    // is then left alone.
    if (popoverTarget_ == kFilterBrowser) releasePopover(true);
}

void DocumentController_Pad::recordNewTrack(ui::View* sender) {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Held weakly because the microphone request may answer later, when the view that asked could
    // be gone; the popover then points at the main view.
    std::weak_ptr<ui::View> anchor = sender ? sender->shared_from_this() : nullptr;
    requestMicrophone(weak, [this, weak, anchor] {
        auto recorder = std::make_shared<NewRecordingController>(
            editorSystemSevenOrLater() ? "NewRecordingController7" : "NewRecordingController",
            document());
        recorder->setDelegate(this);
        if (editorSystemSevenOrLater() && !recorder->view()->subviews().empty()) {
            ui::View& first = *recorder->view()->subviews().front();
            // Changes the vertical centre of the first subview and keeps its horizontal one.
            first.setCenter({first.center().x, 127});
        }
        auto nav = std::make_shared<ui::NavigationController>(recorder);
        // Closes the old popover before the members are overwritten, and before the target becomes
        // kRecording, which the release would otherwise wipe.
        releasePopover(true);
        auto popover = std::make_shared<ui::PopoverController>(nav);
        popover->setPopoverContentSize({320, 320});
        popover->setDelegate(this);
        popover_ = popover;
        popoverTarget_ = kRecording;
        recording_ = recorder;
        ui::View* from = anchor.lock().get();
        if (!from) from = view();
        popover->presentPopoverFromRect(from->bounds(), from,
                                        ui::PopoverArrowDirectionUp | ui::PopoverArrowDirectionDown, true);
    });
}

void DocumentController_Pad::dismissRecording() {
    DocumentController::dismissRecording();
    // The recorder's delegate is cleared before the popover closes, so the recorder cannot report
    // back to this editor during the close. Taking the pointer out of the member makes a repeated
    // call harmless here.
    if (auto recorder = std::move(recording_)) recorder->setDelegate(nullptr);
    if (popoverTarget_ == kRecording) releasePopover(true);
}

void DocumentController_Pad::recordingControllerFinishedRecording(NewRecordingController* controller,
                                                                  std::shared_ptr<OrvelWave3> wave, bool normalise) {
    (void)controller;
    (void)normalise;
    // A null wave adds no track, but the recording screen is still dismissed below.
    if (wave)
        document()->addTrack(VelmoraTrack::trackWithOwner(
            document(), OrvelWaveSequence::sequenceWithWave(std::move(wave)), "Recording"));
    dismissRecording();
}

void DocumentController_Pad::saveAndExit() {
    releasePopover(false);
    DocumentController::saveAndExit();
    ui::NavigationController* nav = navigationController();
    if (!nav) return;
    // The fade goes on the navigation view's layer and the pop below is not animated, so the fade
    // replaces the usual slide.
    ui::Transition::fade(kFadeDuration, ui::AnimationCurve::EaseInOut, "fromTop").addToLayer(nav->view()->layer());
    const auto& stack = nav->viewControllers();
    // Looks for this editor's own position and pops to the controller beneath it, which also
    // removes anything stacked above. With the editor at index 1, it pops to index 0. The search
    // starts at 1 because a root controller has nothing to return to. Returning right after the
    // pop avoids reading the stack once it has changed.
    for (std::size_t i = 1; i < stack.size(); ++i)
        if (stack[i].get() == this) {
            // Keep this editor alive until the pop has returned.
            auto popped = nav->popToViewController(stack[i - 1].get(), false);
            return;
        }
}

// A null manager means this document's own, which is what the notification callbacks and the
// direct calls pass.
void DocumentController_Pad::undoredoOccurred(const NotifyingUndoManager* manager) {
    auto* m = const_cast<NotifyingUndoManager*>(manager);
    if (!m) m = &undoManager();
    if (undoButton_) undoButton_->setEnabled(m->canUndo());
    if (redoButton_) redoButton_->setEnabled(m->canRedo());
}

void DocumentController_Pad::resizeTitleControl() {
    if (!titleButton_) return;
    titleButton_->sizeToFit();
    ui::Rect f = titleButton_->frame();
    // A long title is cut to the maximum width around its current midpoint, so it shrinks equally
    // from both sides; shorter titles keep their fitted width.
    if (f.width() > kMaxTitleWidth) {
        const double mid = f.midX();
        titleButton_->setFrame(ui::Rect{mid - kMaxTitleWidth / 2, f.origin.y, kMaxTitleWidth, f.height()});
    }
}

void DocumentController_Pad::storeAndSetLeft(ui::BarButtonItemPtr left, const std::string& title,
                                             ui::BarButtonItemPtr right) {
    // The base class gets the items before they are moved into the navigation item below.
    DocumentController::storeAndSetLeft(left, title, right);
    std::weak_ptr<ui::Toolbar> bar = toolbar_;
    // The toolbar is faded out, not removed, so the navigation item's own buttons show through and
    // restoreToolbar can bring it back. The weak capture keeps the animation from extending the
    // toolbar's life.
    ui::View::animateWithDuration(0.3, [bar] {
        if (auto b = bar.lock()) b->setAlpha(0);
    });
    ui::NavigationItem& item = navigationItem();
    item.setLeftBarButtonItem(std::move(left), true);
    item.setTitle(title);
    item.setRightBarButtonItem(std::move(right), true);
}

void DocumentController_Pad::restoreToolbar() {
    DocumentController::restoreToolbar();
    std::weak_ptr<ui::Toolbar> bar = toolbar_;
    ui::View::animateWithDuration(0.3, [bar] {
        if (auto b = bar.lock()) b->setAlpha(1);
    });
}

void DocumentController_Pad::disableToolbar() {
    DocumentController::disableToolbar();
    // The play control is a custom view inside its toolbar item, so touches are blocked on the
    // view itself.
    if (MagicPlayButton* play = playButton()) play->setUserInteractionEnabled(false);
    for (const auto& item : {backButton_, undoButton_, redoButton_, actionButton_, viewButton_})
        if (item) item->setEnabled(false);
    if (titleButton_) titleButton_->setEnabled(false);
}

void DocumentController_Pad::enableToolbar() {
    DocumentController::enableToolbar();
    if (MagicPlayButton* play = playButton()) play->setUserInteractionEnabled(true);
    for (const auto& item : {backButton_, undoButton_, redoButton_, actionButton_, viewButton_})
        if (item) item->setEnabled(true);
    if (titleButton_) titleButton_->setEnabled(true);
    // The loop above switches on undo and redo regardless of history, so their real state is
    // applied last: with nothing to undo, the undo button goes off again.
    undoredoOccurred(nullptr);
}
