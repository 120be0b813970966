/*
 * Runs the document editor on a phone, in landscape only, with side tasks shown as modal screens.
 * The constructor puts the play button and title into the navigation item, and buildInterface
 * supplies the body and its time bar. Overlays, the recorder and the filter browser share one
 * cycle: wrap the screen in a navigation controller, keep a pointer to it, present it, and on
 * dismissal empty that pointer before closing. The dismissal, saving and toolbar methods run the
 * base class version first, then the phone's part. storeAndSetLeft and restoreToolbar are a pair
 * that lends the navigation item out and takes it back.
 */
#include "editor/DocumentController_Phone.h"

#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWaveSequence.h"
#include "display/Drawing.h"
#include "display/GradientView.h"
#include "editor/EditorFormsInterface.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"

#include <cstdlib>
#include "platform/ui/Font.h"
#include "platform/ui/Interface.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/Toolbar.h"

namespace {
// The form is laid out for this size, wider than tall to match the landscape-only rotation.
constexpr ui::Size kPhoneScreen{480, 320};
constexpr ui::Color kModalBarTint{0.875, 0.933, 1.0, 1.0};
} // namespace

void DocumentController_Phone::registerInterfaces() {
    // Both interface names run the same buildInterface, so a change there reaches both.
    registerControllerInterfaces<DocumentController_Phone>(
        {"DocumentController_Phone7", "DocumentController_Phone"},
        [](DocumentController_Phone& e) { return e.buildInterface(); });
}

DocumentController_Phone::DocumentController_Phone(std::string interfaceName,
                                                   std::optional<std::string> documentName)
    : DocumentController(std::move(interfaceName), std::move(documentName)) {
    registerInterfaces();

    auto play = std::make_shared<MagicPlayButton>(ui::Rect{0, 0, 32, 29});
    play->setAccessibilityLabel(std::string("Play Pause"));
    play->setIsAccessibilityElement(true);
    play->setAccessibilityTraits(ui::AccessibilityTraitButton);
    playPort_ = std::make_unique<PlayButtonPort>(play);
    // The base class gets a plain pointer while playPort_ keeps ownership, so the port must stay
    // alive until the destructor clears that pointer.
    setPlayPauseButton(playPort_.get());
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::withCustomView(play));

    titleButton_ = std::make_shared<ui::Button>(ui::Rect{}, ui::Button::Type::Custom);
    titleButton_->setTitle(document()->name());
    if (editorSystemSevenOrLater()) {
        titleButton_->setTitleColor(ui::Color::black());
    } else {
        // No navigation bar yet: the phone bar's defaults.
        titleButton_->setTitleColor(BarTextColour(0));
    }
    titleButton_->setFont(ui::Font::boldSystemFontOfSize(ui::Font::labelFontSize()));
    titleButton_->setShowsTouchWhenHighlighted(true);
    // The command sheet opens from the title, whose second tap only closes it.
    titleButton_->setTag(kCommandSheetTag);
    titleButton_->addTarget(this, "titleTapped:", ui::ControlEventTouchUpInside,
                            [this](ui::Control* c) { titleTapped(static_cast<ui::View*>(c)); });
    // The button starts with an empty frame, so it is measured only now that its title and font
    // are set; a later change to either needs a new measurement.
    titleButton_->sizeToFit();
    navigationItem().setTitleView(titleButton_);
}

DocumentController_Phone::~DocumentController_Phone() {
    // The recorder is shared with its navigation controller and may outlive this editor, so it
    // must not keep a delegate pointer to it.
    if (recording_) recording_->setDelegate(nullptr);
    // The base class lets go of the ports in its own destructor, after these members are gone.
    setPlayPauseButton(nullptr);
    setTimeline(nullptr);
}

std::vector<ui::ViewPtr> DocumentController_Phone::buildInterface() {
    EditorFormViews v = buildEditorFormViews(kPhoneScreen, 0);
    setTable(v.table);
    // As with the play button, the port is owned here and lent to the base class by plain pointer.
    timePort_ = std::make_unique<TimeBarPort>(v.timeBar);
    setTimeline(timePort_.get());
    setTimelineView(v.timeBar);
    timeBarSide_ = v.timeBarSide;
    overviewBar_ = v.overviewBar;
    // Built where the hidden time bar sits: it takes touches only once shown.
    overviewBar_->setUserInteractionEnabled(false);
    loopButton_ = v.loopButton;
    setMixMeters(std::make_shared<PeakMeterPort>(v.meterLeft), std::make_shared<PeakMeterPort>(v.meterRight));
    return {v.root};
}

bool DocumentController_Phone::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const {
    return o == ui::InterfaceOrientation::LandscapeLeft || o == ui::InterfaceOrientation::LandscapeRight;
}

// Wraps the screen in its own navigation controller with a Cancel button and presents it. With
// styled false, as for the export screen, the bar keeps its default look.
void DocumentController_Phone::present(std::shared_ptr<ui::ViewController> screen, bool styled) {
    // The Cancel button belongs to the presented screen, so its handler holds the editor weakly:
    // it neither keeps the editor alive nor calls into one that is gone. The downcast holds
    // because the pointer was taken from this object.
    std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    screen->navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withSystemItem(
        ui::BarButtonSystemItem::Cancel, this, "dismissOverlay", [weakSelf](ui::BarButtonItem*) {
            if (auto self = weakSelf.lock()) static_cast<DocumentController_Phone*>(self.get())->dismissOverlay();
        }));
    auto nav = std::make_shared<ui::NavigationController>(screen);
    if (styled) {
        nav->navigationBar().setBarStyle(ui::BarStyle::Black);
        if (editorSystemSevenOrLater()) nav->navigationBar().setTintColor(kModalBarTint);
    }
    // One modal screen at a time: a new one replaces what is shown.
    if (overlay_) dismissOverlay();
    // Stored only after the old overlay is dismissed, since dismissOverlay empties overlay_ and
    // would otherwise close the new screen.
    overlay_ = nav;
    // Presents from the enclosing navigation controller where there is one, otherwise from the
    // editor itself.
    ui::ViewController* presenter = navigationController();
    (presenter ? presenter : this)->presentViewController(nav, true);
}

void DocumentController_Phone::presentOverlay(std::shared_ptr<ui::ViewController> screen, ui::View* anchor) {
    (void)anchor;
    if (screen) present(std::move(screen), true);
}

void DocumentController_Phone::presentExportController(std::shared_ptr<ui::ViewController> screen) {
    if (screen) present(std::move(screen), false);
}

void DocumentController_Phone::dismissOverlay() {
    DocumentController::dismissOverlay();
    // Moving the pointer out first leaves overlay_ null, so a call that comes back here from a
    // notification observer finds nothing to close twice. The local keeps the controller alive
    // through the notification and the dismissal.
    if (auto nav = std::move(overlay_)) {
        fnd::NotificationCenter::defaultCenter().postNotificationName(kEditorDismissedOverlayNotification, nav.get());
        if (nav->presentingViewController()) nav->dismissViewControllerAnimated(true);
    }
    if (isViewLoaded()) view()->becomeFirstResponder();
}

void DocumentController_Phone::saveAndExit() {
    DocumentController::saveAndExit();
    ui::NavigationController* nav = navigationController();
    if (!nav) return;
    const auto& stack = nav->viewControllers();
    // Finds the editor in the stack and pops to the screen just below it. With [list, editor,
    // detail] the match is at 1, so it pops to list and detail goes too. Starting at 1 keeps i - 1
    // in range; an editor at the root stays where it is.
    for (std::size_t i = 1; i < stack.size(); ++i)
        if (stack[i].get() == this) {
            auto popped = nav->popToViewController(stack[i - 1].get(), true);
            return;
        }
}

void DocumentController_Phone::storeAndSetLeft(ui::BarButtonItemPtr left, const std::string& title,
                                               ui::BarButtonItemPtr right) {
    DocumentController::storeAndSetLeft(left, title, right);
    ui::NavigationItem& item = navigationItem();
    // A second store before a restore keeps the first: restoring must bring back the editor's own items.
    if (!stored_) {
        storedLefty_ = item.leftBarButtonItem();
        storedTitle_ = item.titleView();
        storedRighty_ = item.rightBarButtonItem();
        stored_ = true;
    }
    item.setLeftBarButtonItem(std::move(left), true);
    // The title view is removed so that the plain title text can show in its place; storedTitle_
    // holds the view for restoreToolbar.
    item.setTitleView(nullptr);
    item.setTitle(title);
    item.setRightBarButtonItem(std::move(right), true);
}

void DocumentController_Phone::titleTapped(Sender sender) { specialAction(sender); }

void DocumentController_Phone::restoreToolbar() {
    DocumentController::restoreToolbar();
    // Without an earlier store there is nothing to bring back, and going on would replace the
    // editor's items with null ones.
    if (!stored_) return;
    ui::NavigationItem& item = navigationItem();
    item.setLeftBarButtonItem(std::move(storedLefty_), true);
    item.setTitleView(std::move(storedTitle_));
    item.setRightBarButtonItem(std::move(storedRighty_), true);
    storedLefty_.reset();
    storedTitle_.reset();
    storedRighty_.reset();
    stored_ = false;
}

void DocumentController_Phone::disableToolbar() {
    DocumentController::disableToolbar();
    if (MagicPlayButton* play = playButton()) play->setUserInteractionEnabled(false);
    // Acts on whichever left item is in place at the time of the call, which between a store and a
    // restore is the borrowed one.
    if (const auto& left = navigationItem().leftBarButtonItem()) left->setEnabled(false);
    titleButton_->setEnabled(false);
}

void DocumentController_Phone::enableToolbar() {
    DocumentController::enableToolbar();
    if (MagicPlayButton* play = playButton()) play->setUserInteractionEnabled(true);
    if (const auto& left = navigationItem().leftBarButtonItem()) left->setEnabled(true);
    titleButton_->setEnabled(true);
}

void DocumentController_Phone::recordNewTrack(ui::View* sender) {
    (void)sender;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    requestMicrophone(weak, [this] {
        // Checked when permission is granted rather than at the tap, so two taps before the answer
        // still open one recorder.
        if (recording_) return;
        auto recorder = std::make_shared<NewRecordingController>(
            editorSystemSevenOrLater() ? "NewRecordingController7" : "NewRecordingController", document());
        recorder->view()->setBackgroundColor(ui::Color::white());
        recorder->setDelegate(this);
        // Cancel is the screen's own: it stops and discards a recording in progress.
        std::weak_ptr<NewRecordingController> weakRecorder = recorder;
        recorder->navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withSystemItem(
            ui::BarButtonSystemItem::Cancel, recorder.get(), "dismissRecording", [weakRecorder](ui::BarButtonItem*) {
                if (auto r = weakRecorder.lock()) r->dismissRecording();
            }));
        recording_ = recorder;
        recordingNav_ = std::make_shared<ui::NavigationController>(recorder);
        ui::ViewController* presenter = navigationController();
        (presenter ? presenter : this)->presentViewController(recordingNav_, true);
    });
}

void DocumentController_Phone::dismissRecording() {
    DocumentController::dismissRecording();
    // The delegate is cleared before the screen closes, so the recorder cannot report back during
    // or after the dismissal.
    if (auto recorder = std::move(recording_)) recorder->setDelegate(nullptr);
    if (auto nav = std::move(recordingNav_))
        if (nav->presentingViewController()) nav->dismissViewControllerAnimated(true);
}

void DocumentController_Phone::recordingControllerFinishedRecording(NewRecordingController* controller,
                                                                    std::shared_ptr<OrvelWave3> wave, bool normalise) {
    (void)controller;
    (void)normalise;
    // A null wave adds no track, but the recording screen closes either way.
    if (wave)
        document()->addTrack(VelmoraTrack::trackWithOwner(
            document(), OrvelWaveSequence::sequenceWithWave(std::move(wave)), "Recording"));
    dismissRecording();
}

void DocumentController_Phone::showFilters(std::int32_t mode, ui::View* sender) {
    (void)sender;
    // One browser at a time: further calls are ignored until dismissFilterBrowser clears the flag.
    if (filtering_) return;
    std::shared_ptr<ui::ViewController> browser = filterBrowser(mode);
    if (!browser) return;
    std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    browser->navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withSystemItem(
        ui::BarButtonSystemItem::Cancel, this, "dismissFilterBrowser", [weakSelf](ui::BarButtonItem*) {
            if (auto self = weakSelf.lock()) static_cast<DocumentController_Phone*>(self.get())->dismissFilterBrowser();
        }));
    auto nav = std::make_shared<ui::NavigationController>(browser);
    nav->navigationBar().setBarStyle(ui::BarStyle::Black);
    if (editorSystemSevenOrLater()) nav->navigationBar().setTintColor(kModalBarTint);
    filterNav_ = nav;
    // Set only once a browser exists, so a null one from filterBrowser does not block the next
    // attempt.
    filtering_ = true;
    ui::ViewController* presenter = navigationController();
    (presenter ? presenter : this)->presentViewController(nav, true);
}

void DocumentController_Phone::dismissFilterBrowser() {
    DocumentController::dismissFilterBrowser();
    if (auto nav = std::move(filterNav_))
        if (nav->presentingViewController()) nav->dismissViewControllerAnimated(true);
    // Cleared even when no browser was open, so showFilters works again after any dismissal.
    filtering_ = false;
}
