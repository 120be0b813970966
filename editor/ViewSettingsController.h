#pragma once
// The tablet's "View" popover: switches for the sidebar, the time bar and the vertical zoom, and a
// zoom-out button, each passed on to the editor. The switches show the stored view settings.
// Main thread only.

#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <string>

class DocumentController;
namespace ui {
class Button;
class Switch;
} // namespace ui

class ViewSettingsController : public ui::ViewController {
public:
    /** "ViewSettingsController7" from system 7 on, else "ViewSettingsController". */
    static std::string interfaceNameForSystem();
    /** Registers both interfaces. */
    static void registerInterfaces();

    explicit ViewSettingsController(std::string interfaceName);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    void sidebarChanged();
    void timebarChanged();
    void verticalZoomChanged();
    void zoomOutFull();

    /** The editor, not kept alive by this screen. */
    std::shared_ptr<ui::ViewController> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ui::ViewController> editor) { delegate_ = std::move(editor); }

    // Outlets
    ui::Switch* sidebar() const { return sidebar_.get(); }
    ui::Switch* timebar() const { return timebar_.get(); }
    ui::Switch* verticalZoom() const { return verticalZoom_.get(); }
    ui::Button* zoomOutButton() const { return zoomOutButton_.get(); }

private:
    std::vector<ui::ViewPtr> buildInterface();
    DocumentController* editor() const;

    std::shared_ptr<ui::Switch> sidebar_, timebar_, verticalZoom_;
    std::shared_ptr<ui::Button> zoomOutButton_;
    std::weak_ptr<ui::ViewController> delegate_;
};
