#pragma once
// The phone editor: a play button and the project's title in the navigation bar, and every
// secondary screen presented modally, full screen, with a Cancel button.

#include "editor/DocumentController.h"
#include "editor/EditorDisplayPorts.h"
#include "editor/NewRecordingController.h"

#include <memory>
#include <string>

namespace ui {
class NavigationController;
}

class DocumentController_Phone : public DocumentController, public NewRecordingControllerDelegate {
public:
    DocumentController_Phone(std::string interfaceName, std::optional<std::string> documentName);
    ~DocumentController_Phone() override;

    /** Registers the "DocumentController_Phone7" and "DocumentController_Phone" interfaces. */
    static void registerInterfaces();

    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;

    void presentOverlay(std::shared_ptr<ui::ViewController> screen, ui::View* anchor) override;
    void dismissOverlay() override;
    /** Saves, then pops back (animated) to the screen below the editor. */
    void saveAndExit() override;
    void presentExportController(std::shared_ptr<ui::ViewController> screen) override;
    /** The browser modally, full screen, with a Cancel that closes it. */
    void showFilters(std::int32_t mode, ui::View* sender) override;
    void dismissFilterBrowser() override;
    bool filtering() const { return filtering_; }
    /** Asks for the microphone, then presents the recording screen modally; its Cancel discards. */
    void recordNewTrack(ui::View* sender) override;
    void dismissRecording() override;
    NewRecordingController* recordingScreen() const { return recording_.get(); }
    void recordingControllerFinishedRecording(NewRecordingController* controller, std::shared_ptr<OrvelWave3> wave,
                                              bool normalise) override;
    void setIsRecording(bool recording) override { DocumentController::setIsRecording(recording); }
    void checkFreeSpace() override { DocumentController::checkFreeSpace(); }

    /** The navigation item's left item, title view and right item are kept until restoreToolbar. */
    void storeAndSetLeft(ui::BarButtonItemPtr left, const std::string& title, ui::BarButtonItemPtr right) override;
    void restoreToolbar() override;
    /** The command sheet opens from the title. */
    void titleTapped(Sender sender) override;
    void disableToolbar() override;
    void enableToolbar() override;

    ui::Button* titleControl() const override { return titleButton_.get(); }
    MagicPlayButton* playButton() const { return playPort_ ? playPort_->button() : nullptr; }
    /** The navigation controller of the modal screen shown, or null. */
    ui::NavigationController* overlay() const { return overlay_.get(); }

private:
    std::vector<ui::ViewPtr> buildInterface();
    void present(std::shared_ptr<ui::ViewController> screen, bool styled);

    bool filtering_ = false;
    std::shared_ptr<ui::Button> titleButton_;
    ui::BarButtonItemPtr storedLefty_;
    ui::ViewPtr storedTitle_;
    ui::BarButtonItemPtr storedRighty_;
    bool stored_ = false;

    std::shared_ptr<ui::NavigationController> overlay_;
    std::shared_ptr<NewRecordingController> recording_;
    std::shared_ptr<ui::NavigationController> filterNav_;
    std::shared_ptr<ui::NavigationController> recordingNav_;
    std::unique_ptr<PlayButtonPort> playPort_;
    std::unique_ptr<TimeBarPort> timePort_;
};
