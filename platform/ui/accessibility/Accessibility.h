#pragma once
// Screen-reader support: whether one runs, the notifications screens post (announcements,
// layout and screen changes), and the elements a reader visits. Posts go to every installed
// sink (tests record them) and to the Qt accessibility bridge, which raises an Alert on a
// hidden notification element for announcements. Main thread only.

#include "platform/ui/View.h"
#include "platform/ui/accessibility/AccessibilityTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace ui {

struct PostedAccessibilityNotification {
    AccessibilityNotification kind;
    std::string announcement;
    const View* element = nullptr;
    friend bool operator==(const PostedAccessibilityNotification&, const PostedAccessibilityNotification&) = default;
};

class Accessibility {
public:
    /** The setting "accessibility.screenreader": "on" (or YES), "off", or "auto" (the default),
        which asks whether an assistive technology talks to Qt. A test override wins. */
    static bool isVoiceOverRunning();
    static void setVoiceOverRunningOverride(std::optional<bool> on);
    /** Posts a notification: an announcement's text, or the element to move to (may be null). */
    static void post(AccessibilityNotification n, const std::string& announcement = {}, const View* element = nullptr);
    static void announce(const std::string& text) { post(AccessibilityNotification::Announcement, text); }
    /** The elements under a view in reading order: visible views that are elements, not inside a
        view hiding its elements; while a modal element view is shown, only its subtree. */
    static std::vector<View*> elementsIn(View& root);
    /** The frontmost shown view under `root` that is marked modal, or null. */
    static View* modalViewIn(View& root);
};

/** Records every notification posted while it exists. */
class AccessibilitySink {
public:
    AccessibilitySink();
    ~AccessibilitySink();
    AccessibilitySink(const AccessibilitySink&) = delete;
    AccessibilitySink& operator=(const AccessibilitySink&) = delete;
    const std::vector<PostedAccessibilityNotification>& posted() const { return posted_; }
    std::vector<std::string> announcements() const;
    void clear() { posted_.clear(); }
    void record(const PostedAccessibilityNotification& n) { posted_.push_back(n); }

private:
    std::vector<PostedAccessibilityNotification> posted_;
};

} // namespace ui
