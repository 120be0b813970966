/*
 * Hands out idle layers from a vector and turns to the delegate when it is empty.
 */
#include "display/ReusePool.h"

#include <algorithm>

ui::LayerPtr ReusePool::take() {
    if (!pool_.empty()) {
        // The item last put back goes out first, and has left the pool before the delegate cleans
        // it.
        ui::LayerPtr item = std::move(pool_.back());
        pool_.pop_back();
        if (delegate_) delegate_->reusePoolCleanItem(this, item);
        return item;
    }
    return delegate_ ? delegate_->reusePoolNeedsItem(this) : nullptr;
}

bool ReusePool::contains(const ui::Layer* item) const {
    return std::any_of(pool_.begin(), pool_.end(), [item](const ui::LayerPtr& p) { return p.get() == item; });
}

void ReusePool::put(const ui::LayerPtr& item) {
    // Null and duplicates are ignored.
    if (item && !contains(item.get())) pool_.push_back(item);
}

void ReusePool::putIfWanted(const ui::LayerPtr& item) {
    if (int(pool_.size()) < wantedThreshold_) put(item);
}
