#pragma once
// The editor screen the tablet and phone forms build in code: the track table over the wooden
// backdrop, the overview bar holding the time bar and its side piece (out of sight above the
// table until shown), and the strip below the table with the loop button and the mix meters.
// Main thread only.

#include "editor/EditorDisplayPorts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Interface.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class GradientView;

/** Posted by the tablet and phone editors just before an overlay closes, with the overlay's
    navigation controller as object. */
inline constexpr const char* kEditorDismissedOverlayNotification = "com.branto-lux.Velmora.dismissed-overlay";

struct EditorFormViews {
    ui::ViewPtr root;
    std::shared_ptr<ui::TableView> table;
    std::shared_ptr<Timeline> timeBar;
    ui::ViewPtr timeBarSide;
    std::shared_ptr<GradientView> overviewBar;
    std::shared_ptr<PeakMeter> meterLeft, meterRight;
    std::shared_ptr<ui::Button> loopButton;
    /** Below the table: the loop button and the meters. */
    std::shared_ptr<GradientView> transportStrip;
};

/** Registers, unless already there, interface names whose views `build` makes for a view
    controller of type T (the screens build their interfaces in code). */
template <class T, class Build>
void registerControllerInterfaces(std::initializer_list<const char*> names, Build build) {
    for (const char* name : names) {
        if (ui::Interface::isRegistered(name)) continue;
        ui::Interface::registerBuilder(name, [build](const std::any& owner) -> std::vector<ui::ViewPtr> {
            auto* screen = dynamic_cast<T*>(ui::Interface::ownerAs<ui::ViewController>(owner));
            return screen ? build(*screen) : std::vector<ui::ViewPtr>{};
        });
    }
}

/** Lays the editor out in a screen of `size`; `barHeight` is left free at the top for the bar. */
EditorFormViews buildEditorFormViews(ui::Size size, double barHeight);

/** Where the forms read the application's display name (the shell installs it). */
void setEditorApplicationNameSource(std::function<std::string()> source);
/** Asks for the microphone; `granted` runs on the main loop when it may be used and `owner` is
    still alive. A refusal shows "Microphone Blocked". */
void requestMicrophone(std::weak_ptr<const void> owner, std::function<void()> granted);
/** Whether the device runs system 7 or later (its own interfaces and bar colours). */
bool editorSystemSevenOrLater();
