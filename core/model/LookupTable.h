#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

/** Numbers objects by identity in the order they are first referenced: the wavetable that
    numbers waves while a project is saved. */
template <class T>
class LookupTable {
public:
    /** The object's number, giving a new object the next one. */
    std::uint32_t referenceItem(const std::shared_ptr<T>& item) {
        auto [it, inserted] = items_.try_emplace(item.get(), nextIndex_);
        if (inserted) {
            order_.push_back(item);
            ++nextIndex_;
        }
        return it->second;
    }
    /** The objects in number order. */
    const std::vector<std::shared_ptr<T>>& itemList() const { return order_; }
    std::uint32_t count() const { return nextIndex_; }
    auto begin() const { return order_.begin(); }
    auto end() const { return order_.end(); }

private:
    std::unordered_map<const T*, std::uint32_t> items_;
    std::vector<std::shared_ptr<T>> order_;
    std::uint32_t nextIndex_ = 0;
};
