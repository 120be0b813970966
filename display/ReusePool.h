#pragma once
// A pool of idle items (a waveform view's tiles), so that tiles are recycled instead of being
// made anew. Each item is held at most once. Main thread only.

#include "platform/ui/Layer.h"

#include <memory>
#include <vector>

class ReusePool;

class ReusePoolDelegate {
public:
    virtual ~ReusePoolDelegate() = default;
    /** A new item, for when the pool is empty. */
    virtual ui::LayerPtr reusePoolNeedsItem(ReusePool* pool) = 0;
    /** An idle item is about to be reused. */
    virtual void reusePoolCleanItem(ReusePool*, const ui::LayerPtr&) {}
};

class ReusePool {
public:
    /** The delegate is not owned. */
    explicit ReusePool(ReusePoolDelegate* delegate = nullptr) : delegate_(delegate) {}

    ReusePoolDelegate* delegate() const { return delegate_; }
    void setDelegate(ReusePoolDelegate* d) { delegate_ = d; }

    /** An idle item (cleaned first), or a new one from the delegate (null without a delegate). */
    ui::LayerPtr take();
    /** Keeps the item whatever the pool holds. */
    void put(const ui::LayerPtr& item);
    /** Keeps the item only while fewer than wantedThreshold are idle; otherwise it is dropped. */
    void putIfWanted(const ui::LayerPtr& item);
    void flush() { pool_.clear(); }

    int wantedThreshold() const { return wantedThreshold_; }
    void setWantedThreshold(int n) { wantedThreshold_ = n; }
    std::size_t count() const { return pool_.size(); }
    bool contains(const ui::Layer* item) const;

private:
    ReusePoolDelegate* delegate_ = nullptr;
    std::vector<ui::LayerPtr> pool_;
    int wantedThreshold_ = 0;
};
