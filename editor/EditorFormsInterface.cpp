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
    v.root->setClipsToBounds(true);

    // The time bar (the overview bar holding the time line and its side piece) waits above the
    // table, out of sight under the bar, until it is shown: it then slides down by its height and
    // the table's top follows.
    const double tableTop = barHeight;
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

    v.overviewBar = std::make_shared<GradientView>(ui::Rect{0, barHeight - kTimeBarHeight, w, kTimeBarHeight});
    v.overviewBar->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleBottomMargin);
    v.root->addSubview(v.overviewBar);
    // The side piece is as wide as the sidebar and slides left with it when the sidebar is tucked.
    v.timeBarSide = ui::View::make(ui::Rect{0, 0, DocumentController::kSidebarWidth, kTimeBarHeight});
    v.overviewBar->addSubview(v.timeBarSide);
    v.timeBar = std::make_shared<Timeline>(
        ui::Rect{DocumentController::kSidebarWidth, 0, w - DocumentController::kSidebarWidth, kTimeBarHeight});
    v.timeBar->setAutoresizingMask(ui::FlexibleWidth);
    v.overviewBar->addSubview(v.timeBar);

    // The transport strip below the table: looping and the mix meters.
    const double bottom = h - kOverviewHeight;
    auto strip = std::make_shared<GradientView>(ui::Rect{0, bottom, w, kOverviewHeight});
    const Gradient g(Colour(0.85f, 1.0f), Colour(0.6f, 1.0f));
    strip->setGradient(&g);
    strip->setBottomRight({0, kOverviewHeight});
    strip->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
    v.root->addSubview(strip);
    v.loopButton = std::make_shared<ui::Button>(ui::Rect{0, 0, 44, kOverviewHeight});
    v.loopButton->setAccessibilityLabel("Loop");
    strip->addSubview(v.loopButton);
    v.meterLeft = std::make_shared<PeakMeter>(ui::Rect{w - 2 * kMeterWidth - 2, 0, kMeterWidth, kOverviewHeight});
    v.meterRight = std::make_shared<PeakMeter>(ui::Rect{w - kMeterWidth, 0, kMeterWidth, kOverviewHeight});
    for (const auto& m : {v.meterLeft, v.meterRight}) {
        m->setAutoresizingMask(ui::FlexibleLeftMargin);
        strip->addSubview(m);
    }
    v.transportStrip = strip;
    return v;
}
