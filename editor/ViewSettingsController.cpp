/*
 * Builds a popover of three switches and a button in code, sets the switches from the user
 * defaults whenever the view is about to appear, and hands the user's changes to the editor
 * through a weak delegate. The constructor registers a builder that runs buildInterface on the
 * instance; that fills the outlets which the later view callbacks read, each after a null check.
 * Only the time bar's setting is stored here, while the other handlers just call the editor.
 * Without a live editor those calls are skipped.
 */
#include "editor/ViewSettingsController.h"

#include "editor/DocumentController.h"
#include "editor/EditorFormsInterface.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/Interface.h"
#include "platform/ui/controllers/NavigationController.h"

namespace {

fnd::UserDefaults& defaults() { return fnd::UserDefaults::standardUserDefaults(); }

constexpr double kWidth = 320, kRowHeight = 44, kMargin = 20;

std::shared_ptr<ui::Label> rowLabel(const std::string& text, double y) {
    auto label = std::make_shared<ui::Label>(ui::Rect{kMargin, y, kWidth - 2 * kMargin - 80, kRowHeight});
    label->setText(fnd::L(text));
    label->setFont(ui::Font::boldSystemFontOfSize(ui::Font::labelFontSize()));
    label->setBackgroundColor(ui::Color::clear());
    return label;
}

} // namespace

std::string ViewSettingsController::interfaceNameForSystem() {
    return editorSystemSevenOrLater() ? "ViewSettingsController7" : "ViewSettingsController";
}

void ViewSettingsController::registerInterfaces() {
    registerControllerInterfaces<ViewSettingsController>({"ViewSettingsController7", "ViewSettingsController"},
                                                          [](ViewSettingsController& s) { return s.buildInterface(); });
}

ViewSettingsController::ViewSettingsController(std::string interfaceName)
    : ui::ViewController(std::move(interfaceName)) {
    registerInterfaces();
    setTitle(fnd::L("View"));
}

std::vector<ui::ViewPtr> ViewSettingsController::buildInterface() {
    // The height is 4 * 44 + 3 * 20 = 236 points: a margin, three switch rows, a margin, the
    // button's row and a last margin.
    auto root = ui::View::make(ui::Rect{0, 0, kWidth, 4 * kRowHeight + 3 * kMargin});
    // Holding the address of the outlet lets the loop below store each switch in its own member.
    struct Row {
        const char* text;
        std::shared_ptr<ui::Switch>* outlet;
        void (ViewSettingsController::*action)();
    };
    const Row rows[] = {{"Side Bar", &sidebar_, &ViewSettingsController::sidebarChanged},
                        {"Time Bar", &timebar_, &ViewSettingsController::timebarChanged},
                        {"Vertical Zoom", &verticalZoom_, &ViewSettingsController::verticalZoomChanged}};
    double y = kMargin;
    for (const Row& row : rows) {
        root->addSubview(rowLabel(row.text, y));
        // The switch starts at x = 320 - 20 - 79 = 221, one point past the label's right edge at
        // 20 + 200. The 8 points added to y roughly centre its 27 points in the 44-point row.
        auto toggle = std::make_shared<ui::Switch>(ui::Rect{kWidth - kMargin - 79, y + 8, 79, 27});
        toggle->setAccessibilityLabel(fnd::L(row.text));
        // Copied out because the handler runs long after the loop and the local table are gone; a
        // captured reference to `row` would dangle.
        auto action = row.action;
        toggle->addTarget(this, "changed:", ui::ControlEventValueChanged, [this, action](ui::Control*) { (this->*action)(); });
        root->addSubview(toggle);
        *row.outlet = toggle;
        y += kRowHeight;
    }
    zoomOutButton_ = std::make_shared<ui::Button>(ui::Rect{kMargin, y + kMargin, kWidth - 2 * kMargin, kRowHeight});
    zoomOutButton_->setTitle(fnd::L("Zoom Out"));
    zoomOutButton_->setTitleColor(ui::Color::black());
    zoomOutButton_->addTarget(this, "zoomOutFull", ui::ControlEventTouchUpInside, [this](ui::Control*) { zoomOutFull(); });
    root->addSubview(zoomOutButton_);
    return {root};
}

void ViewSettingsController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    if (zoomOutButton_)
        if (ui::ImagePtr image = zoomOutButton_->backgroundImageForState(zoomOutButton_->state()))
            zoomOutButton_->setBackgroundImage(image->stretchableImage(10, 0));
    // Reading view()'s bounds here works because the view is already loaded; viewDidAppear later
    // passes this same size to the navigation controller.
    setContentSizeForViewInPopover(view()->bounds().size);
}

void ViewSettingsController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The stored flag has the opposite sense to the switch: a true "sidebar.tucked" shows the side
    // bar switch as off.
    if (sidebar_) sidebar_->setOn(!defaults().boolForKey("sidebar.tucked"));
    if (timebar_) timebar_->setOn(defaults().boolForKey("timebar.visible"));
    if (verticalZoom_) verticalZoom_->setOn(defaults().boolForKey("zoom.vertical"));
}

void ViewSettingsController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (ui::NavigationController* nav = navigationController())
        nav->setContentSizeForViewInPopover(contentSizeForViewInPopover());
}

DocumentController* ViewSettingsController::editor() const {
    // Gives null both when the editor has gone and when the delegate is some other kind of
    // controller. The temporary shared pointer ends with this statement, so the result does not
    // keep the editor alive: use it at once and do not store it.
    return dynamic_cast<DocumentController*>(delegate_.lock().get());
}

void ViewSettingsController::sidebarChanged() {
    // The switch's value is not passed on. Each change makes one toggle, so the switch has to
    // agree with the editor beforehand, which is why viewWillAppear sets it again.
    if (DocumentController* e = editor()) e->toggleSidebar();
}

void ViewSettingsController::timebarChanged() {
    // Stored even when there is no editor, so that the switch shows the same state the next time
    // the screen appears.
    defaults().setBool(timebar_ && timebar_->isOn(), "timebar.visible");
    if (DocumentController* e = editor()) {
        // The block holds the editor as a plain pointer and uses it only if the weak pointer can
        // still be locked, so the block neither keeps the editor alive nor calls one that has
        // gone.
        std::weak_ptr<ui::ViewController> weak = delegate_;
        ui::View::animateWithDuration(ui::View::defaultAnimationDuration(), [weak, e] {
            if (weak.lock()) e->updateOverviewBar();
        });
    }
}

void ViewSettingsController::verticalZoomChanged() {
    if (DocumentController* e = editor()) e->setVerticalZoom(verticalZoom_ && verticalZoom_->isOn());
}

void ViewSettingsController::zoomOutFull() {
    if (DocumentController* e = editor()) e->zoomOutFull();
}
