#pragma once
// The editor's time bar: a grey band with a lozenge marking the visible part of the project, and a
// ruler whose step adapts to the zoom. The step comes from a fixed ladder (0.01 s … 1 h) chosen so
// that lines stay at least 20 points apart; the lines of the next finer step fade in as room opens.
// Time is counted at 44,100 frames per second and lines are known by their time in hundredths.
//
// Scrolling re-lays the ruler on every change of the visible range, so line layers are recycled:
// a line that stays in view keeps its layer and its drawn text, only lines entering the view get
// text drawn, and everything else is a move or an opacity change without animation.
// Main thread only.

#include "display/SimpleGradientLayer.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** One ruler line with its label; `representedTimeCode` is −1 while idle. */
class MyTaggedLayer : public ui::Layer {
public:
    MyTaggedLayer();
    std::int32_t representedTimeCode = -1;
    std::int32_t lastRefresh = 0;
    ui::TextLayer& textLayer() const { return *text_; }

private:
    std::shared_ptr<ui::TextLayer> text_;
};

class Timeline : public ui::View {
public:
    static constexpr double kFramesPerSecond = 44100;
    static constexpr double kBandTop = 16;
    static constexpr int kInitialLines = 21;

    /** The ruler's step for a width and a visible range: what alignLines lays out. */
    struct Ruler {
        double pointsPerStep = 0;  // L
        int group = 1;             // n: every n-th line is major
        double minorLines = 1;     // B: opacity of minor lines
        double minorLabels = 1;    // A: opacity of minor labels, and their extra height
        int phase = 0;             // p of the first line
        std::int32_t step = 0;     // t, hundredths of a second
        std::int32_t firstCode = 0;
        double firstX = 0;
        bool valid = false;
    };
    static Ruler rulerFor(double width, std::int32_t startIndex, std::int32_t stopIndex);
    /** The label of a line: ".%02d", "%dm" or "%d:%02d". */
    static std::string labelFor(std::int32_t timeCode);

    explicit Timeline(const ui::Rect& frame = {});
    ~Timeline() override;

    /** Shows frames start … stop of a project of `frameCount` frames. */
    void setViewFrom(std::int32_t start, std::int32_t stop, std::int32_t frameCount);
    /** The band only ever widens; the lozenge and the ruler follow the new size. */
    void setFrame(const ui::Rect& frame) override;

    std::int32_t startIndex() const { return startIndex_; }
    std::int32_t stopIndex() const { return stopIndex_; }
    std::int32_t frameCount() const { return frameCount_; }

    std::shared_ptr<MyTaggedLayer> makeLayer();
    void alignLozenge();
    void alignLines();
    void collectUnused();

    SimpleGradientLayer& gradient() const { return *gradient_; }
    ui::Layer& lozenge() const { return *lozenge_; }
    ui::Layer& lines() const { return *lines_; }
    const std::map<std::int32_t, std::shared_ptr<MyTaggedLayer>>& layerIndices() const { return layerIndices_; }
    std::size_t unusedLayerCount() const { return unusedLayers_.size(); }
    std::int32_t refreshTimeCode() const { return refreshTimeCode_; }
    double fullLineHeight() const { return fullLineHeight_; }

private:
    void commonInit();

    std::shared_ptr<SimpleGradientLayer> gradient_;
    ui::LayerPtr lozenge_;
    ui::LayerPtr lines_;
    std::int32_t startIndex_ = 0, stopIndex_ = 44100, frameCount_ = 44100;
    double fullLineHeight_ = 0;
    std::map<std::int32_t, std::shared_ptr<MyTaggedLayer>> layerIndices_;
    std::vector<std::shared_ptr<MyTaggedLayer>> unusedLayers_;
    std::int32_t refreshTimeCode_ = 0;
    bool ready_ = false;
};
