#pragma once
// The editor screen the tablet and phone forms build in code: the track table over the wooden
// backdrop, the time bar along the top with its side piece, the overview bar and the mix meters
// along the bottom, and the loop button. Main thread only.

#include "editor/EditorDisplayPorts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <functional>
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

/** Lays the editor out in a screen of `size`; `barHeight` is left free at the top for the bar. */
EditorFormViews buildEditorFormViews(ui::Size size, double barHeight);

/** Where the forms read the application's display name (the shell installs it). */
void setEditorApplicationNameSource(std::function<std::string()> source);
/** Asks for the microphone; `granted` runs on the main loop when it may be used and `owner` is
    still alive. A refusal shows "Microphone Blocked". */
void requestMicrophone(std::weak_ptr<const void> owner, std::function<void()> granted);
/** Whether the device runs system 7 or later (its own interfaces and bar colours). */
bool editorSystemSevenOrLater();
