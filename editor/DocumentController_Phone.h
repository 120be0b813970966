#pragma once
// The phone editor: a play button and the project's title in the navigation bar, and every
// secondary screen presented modally, full screen, with a Cancel button.

#include "editor/DocumentController.h"
#include "editor/EditorDisplayPorts.h"

#include <memory>
#include <string>

namespace ui {
class NavigationController;
}

class DocumentController_Phone : public DocumentController {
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
    void presentExportController(std::shared_ptr<ui::ViewController> screen);

    /** The navigation item's left item, title view and right item are kept until restoreToolbar. */
    void storeAndSetLeft(ui::BarButtonItemPtr left, const std::string& title, ui::BarButtonItemPtr right);
    void restoreToolbar();
    void disableToolbar();
    void enableToolbar();

    ui::Button* titleControl() const { return titleButton_.get(); }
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
    std::unique_ptr<PlayButtonPort> playPort_;
    std::unique_ptr<TimeBarPort> timePort_;
};
