#pragma once
// The editor screen the tablet and phone forms build in code: the track table over the wooden
// backdrop, the time bar along the top with its side piece, the overview bar and the mix meters
// along the bottom, and the loop button. Main thread only.

#include "editor/EditorDisplayPorts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <memory>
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
};

/** Lays the editor out in a screen of `size`; `barHeight` is left free at the top for the bar. */
EditorFormViews buildEditorFormViews(ui::Size size, double barHeight);
