/*
 * Lists filters, opens the picked one's screen and carries its options to the delegate and to the
 * user defaults. findAvailableFilters rebuilds sections_ and availableFilters_ together, and the
 * table callbacks and pickFilter index into both. pickFilter sets filter_ and filterController_,
 * the pair on which previewing, saving and applying rest. Settings are stored when a screen is
 * left or applied, and both ways end by releasing filterController_, so one visit is saved once.
 */
#include "effects/screens/FilterBrowserController.h"

#include "effects/screens/VelmoraFilterController.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <algorithm>
#include <unicode/unistr.h>

using namespace ui;

namespace {
// Case folding keeps capitals from deciding the order: as raw bytes "Reverb" sorts before "echo",
// but folded, "echo" comes before "reverb". The comparison is still by bytes, not by the rules of
// a language.
std::string folded(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).foldCase().toUTF8String(out);
    return out;
}
} // namespace

FilterBrowserController::FilterBrowserController(FilterDatabase* database)
    : database_(database ? database : &FilterDatabase::sharedDatabase()) {
    setTitle(fnd::L("Effects"));
    auto& nc = fnd::NotificationCenter::defaultCenter();
    // The observer names no object, so filterSettingsChanged itself has to check which screen sent
    // the change. Both lambdas hold a bare this, which the destructor must unregister.
    nc.addObserver(this, kFilterSettingsChangedNotification, nullptr,
                   [this](const fnd::Notification& n) { filterSettingsChanged(n.object); });
    nc.addObserver(this, kFilterPreviewNotification, nullptr, [this](const fnd::Notification&) { triggerPreview(); });
}

// Observers go first, since their lambdas would otherwise call into an object being destroyed;
// cleanupFilterController can then still save an open screen's options.
FilterBrowserController::~FilterBrowserController() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    cleanupFilterController();
    if (delegate_) delegate_->updatePreviewOfFilter(nullptr, nullptr, false);
}

std::string FilterBrowserController::prefsKeyForFilter(const VelmoraFilter& filter) {
    return FilterLastUsedKey(filter.className());
}

void FilterBrowserController::findAvailableFilters() {
    sections_.clear();
    availableFilters_.clear();
    std::vector<std::string> titles;
    for (const auto& [title, list] : database_->sections()) titles.push_back(title);
    // Only mode 0 sorts by title; the other modes keep the registry's order.
    if (browserMode_ == 0)
        std::stable_sort(titles.begin(), titles.end(),
                         [](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
    for (const auto& title : titles) {
        std::vector<std::shared_ptr<VelmoraFilter>> kept;
        // A filter that is a generator but not generator-only passes both tests, so it is listed
        // in mode 0 and in the other modes.
        for (const auto& f : database_->sections().at(title))
            if (browserMode_ == 0 ? !f->isGeneratorOnly() : f->isGenerator()) kept.push_back(f);
        if (kept.empty()) continue;
        sections_.push_back(title);
        availableFilters_[title] = std::move(kept);
    }
    static const char* const titlesByMode[3] = {"Effects", "Insert", "Create"};
    setTitle(fnd::L(titlesByMode[std::clamp(browserMode_, 0, 2)]));
    listed_ = true;
}

// The shared empty vector lets an unknown title return a valid reference. Other results point into
// availableFilters_ and go stale at the next findAvailableFilters.
const std::vector<std::shared_ptr<VelmoraFilter>>& FilterBrowserController::filtersInSection(const std::string& t) const {
    static const std::vector<std::shared_ptr<VelmoraFilter>> none;
    auto it = availableFilters_.find(t);
    return it == availableFilters_.end() ? none : it->second;
}

void FilterBrowserController::setBrowserMode(std::int32_t mode) {
    browserMode_ = mode;
    navigationItem().setRightBarButtonItem(nullptr);
    findAvailableFilters();
}

void FilterBrowserController::cleanupFilterController() {
    if (!filterController_) return;
    // filter_ must still be the filter that made this screen, because its class name forms the key
    // the options are stored under.
    if (filter_) fnd::UserDefaults::standardUserDefaults().setObject(filterController_->getFilterOptions(),
                                                                     prefsKeyForFilter(*filter_));
    filterController_.reset();
}

void FilterBrowserController::viewWillAppear(bool animated) {
    VelmoraTableController::viewWillAppear(animated);
    if (!listed_) {
        setBrowserMode(browserMode_);
        if (tableView()) tableView()->reloadData();
    }
    cleanupFilterController();  // a screen the user backed out of keeps its settings
    if (tableView()) setContentSizeForViewInPopover({480, tableView()->contentSize().height});
    if (delegate_) delegate_->updatePreviewOfFilter(nullptr, nullptr, false);
}

std::int32_t FilterBrowserController::customTableViewNumberOfRowsInSection(TableView&, std::int32_t section) {
    if (section < 0 || std::size_t(section) >= sections_.size()) return 0;
    return std::int32_t(filtersInSection(sections_[std::size_t(section)]).size());
}

std::string FilterBrowserController::customTableViewTitleForSection(TableView&, std::int32_t section) {
    return section >= 0 && std::size_t(section) < sections_.size() ? sections_[std::size_t(section)] : std::string();
}

void FilterBrowserController::customTableViewFillCell(TableView&, TableViewCell& cell, const IndexPath& path) {
    if (path.section < 0 || std::size_t(path.section) >= sections_.size()) return;
    const auto& list = filtersInSection(sections_[std::size_t(path.section)]);
    if (path.row < 0 || std::size_t(path.row) >= list.size()) return;
    const auto& f = list[std::size_t(path.row)];
    cell.textLabel()->setText(fnd::L(f->localizedName()));
    // The arrow marks filters that open a screen; a row without one is applied as soon as it is
    // tapped.
    cell.setAccessoryType(f->hasUI() ? TableViewCellAccessoryType::DisclosureIndicator : TableViewCellAccessoryType::None);
}

void FilterBrowserController::customTableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& path) {
    deselectRowAtIndexPath(path, true);
    pickFilter(path.section, path.row);
}

void FilterBrowserController::pickFilter(std::int32_t section, std::int32_t row) {
    if (section < 0 || std::size_t(section) >= sections_.size()) return;
    const auto& list = filtersInSection(sections_[std::size_t(section)]);
    if (row < 0 || std::size_t(row) >= list.size()) return;
    filter_ = list[std::size_t(row)];
    if (!filter_->hasUI()) {
        if (delegate_) delegate_->filterBrowserApplyFilter(*this, *filter_, nullptr);
        return;
    }
    auto screen = filter_->viewController();
    if (!screen) return;  // neither shown nor applied
    // Set before the options are restored, so that a change notification sent during the filling
    // already matches in filterSettingsChanged.
    filterController_ = screen;
    const fnd::Value stored = fnd::UserDefaults::standardUserDefaults().objectForKey(prefsKeyForFilter(*filter_));
    // A missing entry, or one that is not a dictionary, leaves the screen at its own defaults.
    if (stored.dictionary()) screen->setFilterOptions(stored);
    if (delegate_) screen->setSequence(delegate_->getSequence());
    auto vc = std::dynamic_pointer_cast<ViewController>(screen);
    if (!vc) return;
    vc->setTitle(fnd::L(filter_->localizedName()));
    vc->navigationItem().setRightBarButtonItem(BarButtonItem::withSystemItem(
        BarButtonSystemItem::Done, this, "applyComplexFilter:", [this](BarButtonItem*) { applyComplexFilter(); }));
    vc->setContentSizeForViewInPopover({480, vc->view()->bounds().height()});
    // The tag shows whether the gradient is already there, so a view that comes back is not given
    // a second one. Index 0 puts it behind the controls.
    if (!vc->view()->viewWithTag(tabletag::BGND)) {
        auto bg = View::make<ImageView>(Image::imageNamed("DialogGradient.png"));
        bg->setFrame(vc->view()->bounds());
        bg->setContentMode(ContentMode::ScaleToFill);
        bg->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        bg->setTag(tabletag::BGND);
        vc->view()->insertSubview(bg, 0);
    }
    if (auto* nav = navigationController()) nav->pushViewController(vc, true);
}

void FilterBrowserController::filterSettingsChanged(const void* object) {
    // The comparison is by address, so the sender must post its VelmoraFilterControllerProtocol
    // pointer; another base of the same object may have a different address.
    if (!delegate_ || !filterController_ || object != filterController_.get()) return;
    const FilterOptionsDictionary options = filterController_->getFilterOptions();
    delegate_->updatePreviewOfFilter(filter_.get(), &options, false);
}

void FilterBrowserController::triggerPreview() {
    if (auto* transport = dynamic_cast<FilterPreviewPlaybackController*>(delegate_)) transport->filterPreviewTogglePlaying();
}

void FilterBrowserController::applyComplexFilter() {
    if (!filter_) return;
    const FilterOptionsDictionary options =
        filterController_ ? filterController_->getFilterOptions() : FilterOptionsEmpty();
    fnd::UserDefaults::standardUserDefaults().setObject(options, prefsKeyForFilter(*filter_));
    // Released after the options are copied and before the delegate runs, so that a later
    // cleanupFilterController finds nothing to save again. The options pointer handed over is
    // valid only during the call.
    filterController_.reset();
    if (delegate_) delegate_->filterBrowserApplyFilter(*this, *filter_, &options);
}
