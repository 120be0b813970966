/*
 * Each adapter shares ownership of one control and forwards port calls straight to it, keeping no
 * state of its own, so answers such as active() come from the control itself. The control must be
 * non-null, as no call checks it. Only the play button port needs teardown, since it registers
 * itself as the control's target.
 */
#pragma once
// The display's controls as the editor's ports: the tablet and phone editors hand their play
// button, mix meters and time bar to the editor through these. Main thread only.

#include "display/PeakMeter.h"
#include "display/PlayButton.h"
#include "display/TimeBar.h"
#include "editor/EditorPorts.h"
#include "platform/ui/Image.h"

#include <memory>
#include <string>

class PlayButtonPort final : public EditorPlayButton {
public:
    explicit PlayButtonPort(std::shared_ptr<MagicPlayButton> button) : button_(std::move(button)) {}
    // The button is shared and may outlive this port, so its target and callbacks are cleared
    // first.
    ~PlayButtonPort() override { setActions({}, {}, {}); }
    void setGlyphNamed(const std::string& name) override { button_->setGlyph(ui::Image::imageNamed(name)); }
    void setPlaying(bool playing) override { button_->setPlaying(playing); }
    void setProgress(float progress) override { button_->setProgress(progress); }
    void setNeedsDisplay() override { button_->setNeedsDisplay(); }
    void setActions(Action press, Action tapRelease, Action hold) override {
        // One action is enough to attach the port as target; with three empty ones the target is
        // cleared as well. Each wrapper holds its own copy of the action and drops the button
        // argument.
        const bool attached = press || tapRelease || hold;
        button_->setTarget(attached ? this : nullptr);
        button_->setPressAction(press ? MagicPlayButton::Action([press](MagicPlayButton*) { press(); }) : nullptr);
        button_->setTapReleaseAction(tapRelease ? MagicPlayButton::Action([tapRelease](MagicPlayButton*) { tapRelease(); })
                                                : nullptr);
        button_->setHoldAction(hold ? MagicPlayButton::Action([hold](MagicPlayButton*) { hold(); }) : nullptr);
    }
    MagicPlayButton* button() const { return button_.get(); }

private:
    std::shared_ptr<MagicPlayButton> button_;
};

class PeakMeterPort final : public EditorMeter {
public:
    explicit PeakMeterPort(std::shared_ptr<PeakMeter> meter) : meter_(std::move(meter)) {}
    void setActive(bool active) override { meter_->setActive(active); }
    bool active() const override { return meter_->active(); }
    void setMonitor(std::weak_ptr<const void> target, std::function<float()> value) override {
        meter_->setMonitorTarget(std::move(target));
        meter_->setMonitorValue(std::move(value));
    }
    // Needs both a target and a value function; either one alone does not count as a monitor.
    bool hasMonitor() const override { return meter_->monitorTarget() != nullptr && bool(meter_->monitorValue()); }
    PeakMeter* meter() const { return meter_.get(); }

private:
    std::shared_ptr<PeakMeter> meter_;
};

class TimeBarPort final : public EditorTimeBar {
public:
    explicit TimeBarPort(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
    void setViewFrom(std::uint32_t start, std::uint32_t stop, std::uint32_t length) override {
        // The timeline takes signed frames, so values must stay at or below 2147483647 to keep
        // their meaning.
        timeline_->setViewFrom(std::int32_t(start), std::int32_t(stop), std::int32_t(length));
    }

private:
    std::shared_ptr<Timeline> timeline_;
};
