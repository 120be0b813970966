#pragma once
// One 1024-column tile of a waveform view. Its envelope is gathered on the view's own worker
// thread from the immutable sequence the view shows, and drawn on the main thread. The tile's
// state is its layer name (kTile... below).
//
// Threads: the owner sets the range, the sequence and the height snapshot when it places the
// tile, before queueing it; gatherPeaks (worker) reads only those and writes only the two
// envelopes, which the main thread reads after the worker has handed the tile back. The cancel
// flag is atomic and may be set from either side.

#include "core/storage/WaveSequenceAccess.h"
#include "core/tasks/BackgroundWorker.h"
#include "platform/ui/Gradient.h"
#include "platform/ui/Layer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr const char* kTileFreshlyMade = "Freshly Made";
inline constexpr const char* kTilePendingGather = "Pending Gather";
inline constexpr const char* kTilePendingRender = "Pending Render";
inline constexpr const char* kTileNormal = "Normal";
inline constexpr const char* kTileOutOfDate = "Out Of Date";
inline constexpr const char* kTileRemovingOutOfDate = "Removing [ood]";
inline constexpr const char* kTileRemovingOffScreen = "Removing [os]";

class WaveTileLayer;

class WaveTileLayerDelegate {
public:
    virtual ~WaveTileLayerDelegate() = default;
    /** A tile whose envelope has just been gathered: place it. */
    virtual void waveTileRegenerated(WaveTileLayer* tile) = 0;
    /** Main thread, posted (never waited for) after each drawing of the tile. */
    virtual void waveTilefinishedRendering(WaveTileLayer* tile) = 0;
};

class WaveTileLayer : public ui::Layer, public BackgroundWorkerCancellableTask {
public:
    static constexpr int kColumns = 1024;

    static std::shared_ptr<WaveTileLayer> make() { return std::make_shared<WaveTileLayer>(); }

    /** Worker thread: gatherPeaks. */
    void doBackgroundWork() override { gatherPeaks(); }
    /** Fills the envelopes from the sequence over [start, stop] at the snapshot height. */
    void gatherPeaks();
    void drawInContext(ui::GraphicsContext& ctx) override;

    void markOutOfDate();
    bool isOutOfDate() const { return name() == kTileOutOfDate; }
    bool isRegularLayer() const { return name() == kTileNormal; }
    bool isInState(const char* state) const { return name() == state; }

    std::int64_t start() const { return start_.load(std::memory_order_relaxed); }
    void setStart(std::int64_t s) { start_.store(s, std::memory_order_relaxed); }
    std::int64_t stop() const { return stop_.load(std::memory_order_relaxed); }
    void setStop(std::int64_t s) { stop_.store(s, std::memory_order_relaxed); }
    std::shared_ptr<const WaveAccess> wave() const;
    void setWave(std::shared_ptr<const WaveAccess> w);
    /** The height gatherPeaks works at; taken when the tile is placed. */
    double gatherHeight() const { return gatherHeight_.load(std::memory_order_relaxed); }
    void setGatherHeight(double h) { gatherHeight_.store(h, std::memory_order_relaxed); }

    WaveTileLayerDelegate* delegate2() const { return delegate2_; }
    /** Not owned; the view clears it on every tile it made before it goes. */
    void setDelegate2(WaveTileLayerDelegate* d) { delegate2_ = d; }
    ui::Color drawColour() const { return drawColour_; }
    void setDrawColour(ui::Color c) { drawColour_ = c; }
    const ui::GradientPtr& backgroundGradient() const { return backgroundGradient_; }
    /** With a gradient the tile is opaque; without, clear and not opaque. */
    void setBackgroundGradient(ui::GradientPtr g);
    /** The owner's refresh the tile was placed for; a tile of an older one is discarded. */
    std::uint64_t generation() const { return generation_; }
    void setGeneration(std::uint64_t g) { generation_ = g; }
    double pendingSince() const { return pendingSince_; }
    void setPendingSince(double t) { pendingSince_ = t; }

    const std::array<float, kColumns>& peaks() const { return peaks_; }
    const std::array<float, kColumns>& pokes() const { return pokes_; }

private:
    std::atomic<std::int64_t> start_{0}, stop_{0};
    std::atomic<double> gatherHeight_{0};
    mutable std::mutex waveLock_;
    std::shared_ptr<const WaveAccess> wave_;
    WaveTileLayerDelegate* delegate2_ = nullptr;
    ui::Color drawColour_ = ui::Color::black();
    ui::GradientPtr backgroundGradient_;
    double pendingSince_ = 0;
    std::uint64_t generation_ = 0;
    std::array<float, kColumns> peaks_{}, pokes_{};
};
