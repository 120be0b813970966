#pragma once
// The overlays the user can close with Escape (alerts, action sheets, popovers), newest last.

#include <functional>

namespace ui::overlay {

/** Registers an overlay under a key; `cancel` closes it as the user would. Main thread only. */
void add(const void* key, std::function<void()> cancel);
void remove(const void* key);
/** Closes the newest overlay as the user would; answers whether there was one. */
bool cancelTop();
bool isEmpty();

} // namespace ui::overlay
