#pragma once
// The list from which the user picks an effect or generator: the registry's filters by section
// for one of three modes, the picked filter's screen pushed with the options last used for it,
// the screens' change notifications turned into preview requests, and the final choice handed
// to the delegate (the document editor). Main thread only.

#include "display/VelmoraTableController.h"
#include "effects/framework/FilterDatabase.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class FilterBrowserController;

class FilterBrowserDelegate {
public:
    virtual ~FilterBrowserDelegate() = default;
    /** Apply the filter for good; null options for a filter without a screen. */
    virtual void filterBrowserApplyFilter(FilterBrowserController& browser, VelmoraFilter& filter,
                                          const FilterOptionsDictionary* options) = 0;
    /** Render a new preview; a null filter switches the preview off. */
    virtual void updatePreviewOfFilter(VelmoraFilter* filter, const FilterOptionsDictionary* options,
                                       bool playWhenDone) = 0;
    virtual std::shared_ptr<const WaveSequenceAccess> getSequence() = 0;
    /** The editor's play control, for the phone's title button; optional. */
    virtual void playPausePressed() {}
    virtual void playPauseTapped() {}
};

class FilterBrowserController : public VelmoraTableController {
public:
    /** Over the shared registry, or over `database` (tests). */
    explicit FilterBrowserController(FilterDatabase* database = nullptr);
    ~FilterBrowserController() override;

    static std::string prefsKeyForFilter(const VelmoraFilter& filter);
    void findAvailableFilters();
    std::int32_t browserMode() const { return browserMode_; }
    void setBrowserMode(std::int32_t mode);
    FilterBrowserDelegate* delegate() const { return delegate_; }
    /** Not owned; cleared by the delegate before it goes. */
    void setDelegate(FilterBrowserDelegate* d) { delegate_ = d; }
    const std::vector<std::string>& sections() const { return sections_; }
    const std::vector<std::shared_ptr<VelmoraFilter>>& filtersInSection(const std::string& title) const;
    VelmoraFilterControllerProtocol* filterController() const { return filterController_.get(); }

    void cleanupFilterController();
    void viewWillAppear(bool animated) override;
    std::int32_t numberOfSectionsInTableView(ui::TableView&) override { return std::int32_t(sections_.size()); }
    std::int32_t customTableViewNumberOfRowsInSection(ui::TableView&, std::int32_t section) override;
    std::string customTableViewTitleForSection(ui::TableView&, std::int32_t section) override;
    void customTableViewFillCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath& path) override;
    void customTableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    /** Picks the filter at a content row. */
    void pickFilter(std::int32_t section, std::int32_t row);
    void filterSettingsChanged(const void* object);
    void triggerPreview();
    void applyComplexFilter();

private:
    FilterDatabase* database_;
    std::vector<std::string> sections_;
    std::map<std::string, std::vector<std::shared_ptr<VelmoraFilter>>> availableFilters_;
    bool listed_ = false;
    FilterBrowserDelegate* delegate_ = nullptr;
    std::shared_ptr<VelmoraFilterControllerProtocol> filterController_;
    std::shared_ptr<VelmoraFilter> filter_;
    std::int32_t browserMode_ = 0;
};
