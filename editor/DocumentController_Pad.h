#pragma once
// The tablet editor: a toolbar laid over the navigation bar (back, undo, redo, the project's
// title, play, action and view buttons) and every secondary screen in one popover at a time.

#include "editor/DocumentController.h"
#include "editor/EditorDisplayPorts.h"
#include "editor/NewRecordingController.h"
#include "platform/ui/controllers/PopoverController.h"

#include <cstdint>
#include <memory>

namespace ui {
class Toolbar;
}

/** A popover that only passes content-size changes on to the toolkit's own. */
class UICheekyPopoverController : public ui::PopoverController {
public:
    using ui::PopoverController::PopoverController;
    ui::Size popoverContentSize() const override { return ui::PopoverController::popoverContentSize(); }
    void setPopoverContentSize(ui::Size s, bool animated = false) override {
        ui::PopoverController::setPopoverContentSize(s, animated);
    }
};

class DocumentController_Pad : public DocumentController,
                              public ui::PopoverControllerDelegate,
                              public NewRecordingControllerDelegate {
public:
    enum PopoverTarget : std::uint32_t { kNothing = 0, kFilterBrowser = 1, kRecording = 3, kOverlay = 4 };
    static constexpr double kMaxTitleWidth = 378;
    static constexpr double kFadeDuration = 0.5;

    DocumentController_Pad(std::string interfaceName, std::optional<std::string> documentName);
    ~DocumentController_Pad() override;

    /** Registers the "DocumentController_Pad7" and "DocumentController_Pad" interfaces. */
    static void registerInterfaces();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) const override { return true; }
    void willRotateToInterfaceOrientation(ui::InterfaceOrientation to, double duration) override;
    void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;

    void presentOverlay(std::shared_ptr<ui::ViewController> screen, ui::View* anchor) override;
    void presentOverlayFromBarButton(std::shared_ptr<ui::ViewController> screen, ui::BarButtonItem& item);
    /** The export screen in a popover from the action button. */
    void presentExportController(std::shared_ptr<ui::ViewController> screen) override;
    void dismissOverlay() override;
    /** Closes the popover, saves, then fades back to the screen below. */
    void saveAndExit() override;

    /** The browser in a 480 × 1024 popover from the sender; the play button and the sender stay
        usable. A second call while a popover is shown closes it. */
    void showFilters(std::int32_t mode, ui::View* sender) override;
    void dismissFilterBrowser() override;
    /** Asks for the microphone, then shows the recording screen in a 320 × 320 popover. */
    void recordNewTrack(ui::View* sender) override;
    void dismissRecording() override;
    NewRecordingController* recordingScreen() const { return recording_.get(); }
    // Recording screen
    void recordingControllerFinishedRecording(NewRecordingController* controller, std::shared_ptr<OrvelWave3> wave,
                                              bool normalise) override;
    void setIsRecording(bool recording) override { DocumentController::setIsRecording(recording); }
    void checkFreeSpace() override { DocumentController::checkFreeSpace(); }

    /** The view button: the view settings in a popover; a second tap closes it. */
    void viewAction(ui::BarButtonItem& sender);
    /** The view settings screen, reporting to this editor. */
    virtual std::shared_ptr<ui::ViewController> viewSettingsController();
    /** Closes any popover, then the command sheet. */
    void specialAction(Sender sender) override;
    /** The project's name is edited in place over the title. */
    void titleTapped(Sender sender) override;

    void popoverControllerDidDismissPopover(ui::PopoverController& popover) override;
    bool popoverActive() const override;
    void undoredoOccurred(const NotifyingUndoManager* manager);
    void resizeTitleControl() override;
    /** Fades the toolbar out so the navigation item's own left item, title and right item show;
        restoreToolbar fades it back over them. */
    void storeAndSetLeft(ui::BarButtonItemPtr left, const std::string& title, ui::BarButtonItemPtr right) override;
    void restoreToolbar() override;
    void disableToolbar() override;
    void enableToolbar() override;

    ui::Toolbar* toolbar() const { return toolbar_.get(); }
    ui::BarButtonItem* backButton() const { return backButton_.get(); }
    ui::BarButtonItem* undoButton() const { return undoButton_.get(); }
    ui::BarButtonItem* redoButton() const { return redoButton_.get(); }
    ui::BarButtonItem* actionButton() const { return actionButton_.get(); }
    ui::BarButtonItem* viewButton() const { return viewButton_.get(); }
    ui::Button* titleControl() const override { return titleButton_.get(); }
    MagicPlayButton* playButton() const { return playPort_ ? playPort_->button() : nullptr; }
    ui::PopoverController* popover() const { return popover_.get(); }
    std::uint32_t popoverTarget() const { return popoverTarget_; }

private:
    std::vector<ui::ViewPtr> buildInterface();
    /** Closes the popover from code, without the user-dismissal call. */
    void releasePopover(bool animated);

    std::shared_ptr<ui::Toolbar> toolbar_;
    std::shared_ptr<ui::BarButtonItem> backButton_, undoButton_, redoButton_;
    std::shared_ptr<ui::Button> titleButton_;
    std::shared_ptr<ui::BarButtonItem> titleItem_, actionButton_, viewButton_, playItem_;
    std::shared_ptr<ui::PopoverController> popover_;
    std::uint32_t popoverTarget_ = kNothing;
    std::shared_ptr<NewRecordingController> recording_;

    std::unique_ptr<PlayButtonPort> playPort_;
    std::unique_ptr<TimeBarPort> timePort_;
};
