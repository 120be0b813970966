#pragma once

// The project browser's list: projects of the documents folder in dated sections, newest first,
// and the content of each row (phone) or grid item (tablet). Lists are rebuilt, and each
// project's details (tracks, duration, size) read, on the low-priority queue; what they give is
// installed on the main thread only. Rebuilds are numbered so that a slow, older one never
// replaces a newer list, and a detail read lands in a row only while that row still shows its
// project.

#include "platform/foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui {
class View;
class Label;
}

/** A project's list entry: "name", "timestamp", and once read its details. Shared by the list
    and the background reads; changed on the main thread only. */
using ProjectListItem = std::shared_ptr<fnd::Value>;

struct ProjectListSection {
    std::string title;
    std::vector<ProjectListItem> items;
};

class DocumentBrowserDataSource : public std::enable_shared_from_this<DocumentBrowserDataSource> {
public:
    using Sections = std::shared_ptr<const std::vector<ProjectListSection>>;
    static constexpr std::uint32_t kSectionCount = 7;

    DocumentBrowserDataSource();

    /** Rebuilds now on the calling (main) thread. */
    void rescan();
    /** Rebuilds on the low-priority queue, then on the main queue installs the list (unless a
        newer one is in place), sets hasEverUpdated and calls done. */
    void backgroundRescanThen(std::function<void()> done);

    /** The sections of items given newest first; any thread. */
    static std::vector<ProjectListSection> breakUpSections(const std::vector<ProjectListItem>& items);
    /** True when the item is too old for the section of that index (never for 6 and beyond). */
    static bool shouldBreakFor(const fnd::Value& item, std::uint32_t scale, double midnight);
    /** Today at 23:59:59 in the current calendar and time zone, as seconds since 2001. */
    static double referenceTime();
    /** The time zone used for dates (an ICU zone id); empty restores the system's. Tests. */
    static void setTimeZone(const std::string& zoneId);

    bool hasEverUpdated() const { return hasEverUpdated_.load(); }
    Sections sections() const { return sections_; }
    std::uint32_t numberOfSections() const;
    std::string titleForHeaderInSection(std::uint32_t section) const;
    std::uint32_t numberOfItemsInSection(std::uint32_t section) const;
    ProjectListItem itemAtIndexPath(std::uint32_t section, std::uint32_t row) const;

    /** The newest saved version's details, without its "name"; null when there is none or it
        cannot be read. Any thread: it reads only the disk. */
    static fnd::Value readDetailsFor(const std::string& projectName);
    /** Adds the details to the item. Main thread. */
    static void addDetailsToItem(fnd::Value& item, const fnd::Value& details);

    static std::string formatDurationLabel(float seconds);
    static std::string formatDurationSpeech(float seconds);
    /** The date label's text: medium date and short time, upper case. */
    static std::string formatDate(double timestamp);

    /** Builds the labels of a row or grid item (create) or finds them by tag, then fills them
        from the item; an item without details fades its details in once they are read. The
        cell, when given, gets the accessibility label and hint. Main thread. */
    void createContentInView(bool create, ui::View& contentView, ui::View* cell, std::uint32_t section,
                             std::uint32_t row);

private:
    void install(std::uint64_t generation, std::vector<ProjectListSection> sections);
    static std::vector<ProjectListItem> listFromDisk();

    Sections sections_;
    std::atomic<bool> hasEverUpdated_{false};
    std::uint64_t requested_ = 0;   // main thread
    std::uint64_t installed_ = 0;   // main thread
    /** Which item each content view shows now, so a late detail read skips reused rows. */
    std::unordered_map<const ui::View*, std::weak_ptr<fnd::Value>> shown_;
};
