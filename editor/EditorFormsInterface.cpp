#include "editor/EditorFormsInterface.h"

#include "display/GradientView.h"
#include "editor/DocumentController.h"
#include "editor/WaveCell.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/Format.h"
#include "platform/ui/Device.h"
#include "platform/ui/alerts/AlertView.h"

#include <cstdlib>

namespace {
std::function<std::string()>& nameSource() {
    static std::function<std::string()> source;
    return source;
}
} // namespace

bool editorSystemSevenOrLater() { return std::atoi(ui::Device::current().systemVersion().c_str()) >= 7; }

void setEditorApplicationNameSource(std::function<std::string()> source) { nameSource() = std::move(source); }

void requestMicrophone(std::weak_ptr<const void> owner, std::function<void()> granted) {
    aud::AudioSession::sharedInstance().requestRecordPermission([owner, granted](bool allowed) {
        if (owner.expired()) return;
        if (allowed) {
            if (granted) granted();
            return;
        }
        const std::string app = nameSource() ? nameSource()() : std::string("Velmora");
        const std::string model = ui::Device::current().model();
        auto alert = ui::AlertView::make(
            "Microphone Blocked",
            fnd::format("%@ isn't allowed to use the microphone on your %@. If you'd like to record, open the system "
                        "Settings, go to the Privacy section, select Microphone, and turn on the switch next to %@.",
                        app, model, app),
            nullptr, "OK");
        alert->show();
    });
}

EditorFormViews buildEditorFormViews(ui::Size size, double barHeight) {
    constexpr double kTimeBarHeight = 24, kOverviewHeight = 22, kMeterWidth = 6;
    EditorFormViews v;
    const double w = size.width, h = size.height;
    v.root = std::make_shared<CanRespondView>(ui::Rect{0, 0, w, h});
    v.root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);

    const double tableTop = barHeight + kTimeBarHeight;
    v.table = ui::TableView::make(ui::Rect{0, tableTop, w, h - tableTop - kOverviewHeight});
    v.table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    v.table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    v.table->setRowHeight(96);
    v.root->addSubview(v.table);

    // Behind the table (1010) and above the first row (1011); the editor moves both into the table.
    auto backdrop = ui::View::make(ui::Rect{0, 0, w, h});
    backdrop->setTag(rowtag::backdrop);
    v.root->addSubview(backdrop);
    auto top = ui::View::make(ui::Rect{0, 0, w, 40});
    top->setTag(rowtag::topView);
    v.root->addSubview(top);

    // The side piece is as wide as the sidebar and slides left with it when the sidebar is tucked.
    v.timeBarSide = ui::View::make(ui::Rect{0, barHeight, DocumentController::kSidebarWidth, kTimeBarHeight});
    v.root->addSubview(v.timeBarSide);
    v.timeBar = std::make_shared<Timeline>(ui::Rect{DocumentController::kSidebarWidth, barHeight,
                                                    w - DocumentController::kSidebarWidth, kTimeBarHeight});
    v.timeBar->setAutoresizingMask(ui::FlexibleWidth);
    v.root->addSubview(v.timeBar);

    const double bottom = h - kOverviewHeight;
    v.loopButton = std::make_shared<ui::Button>(ui::Rect{0, bottom, 44, kOverviewHeight});
    v.loopButton->setAccessibilityLabel("Loop");
    v.root->addSubview(v.loopButton);
    v.overviewBar = std::make_shared<GradientView>(
        ui::Rect{44, bottom, w - 44 - 2 * kMeterWidth - 4, kOverviewHeight});
    v.overviewBar->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
    v.root->addSubview(v.overviewBar);
    v.meterLeft = std::make_shared<PeakMeter>(ui::Rect{w - 2 * kMeterWidth - 2, bottom, kMeterWidth, kOverviewHeight});
    v.meterRight = std::make_shared<PeakMeter>(ui::Rect{w - kMeterWidth, bottom, kMeterWidth, kOverviewHeight});
    for (const auto& m : {v.meterLeft, v.meterRight}) {
        m->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleTopMargin);
        v.root->addSubview(m);
    }
    return v;
}
