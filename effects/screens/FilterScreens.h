#pragma once
// The parameter screens of the listed filters and their installer. Most screens are a table of
// sliders and switches (FilterSliderScreen); the few with behaviour of their own (unit
// conversions, linked sliders, pitch keyboards, derived options) subclass it. Main thread only.

#include "effects/screens/VelmoraFilterController.h"

#include <string>
#include <variant>
#include <vector>

/** One slider of a screen. `format` is the slider's display format; `tag` 0 leaves it untagged. */
struct FilterSliderSpec {
    const char* key;
    const char* name;
    std::int32_t format;
    float minimum, maximum, value;
    const char* images = "";  ///< "volume", "stopwatch", "oscillate", "clef" or ""
    bool automatable = false;
    bool integer = false;
    std::int64_t tag = 0;
    const char* simpleTitle = "";
    float maximumOscCount = 0;  ///< 0 keeps the slider's own
    bool nonLinearOscs = false;
    /** 1: a piano keyboard under the slider; 2: also the caption that keys set a ratio to A 440. */
    int keyboard = 0;
};

/** One switch: its option key, tag and state when the options do not hold the key. */
struct FilterSwitchSpec {
    const char* title;
    const char* key;
    std::int64_t tag;
    bool absent = false;
};

/** A single-choice list written as an unsigned option, and optionally its row text as "name". */
struct FilterChoiceSpec {
    const char* key = "";
    std::vector<std::string> rows;
    bool writesName = false;
};

/** The items of a screen's one section, top to bottom. */
using FilterScreenItem = std::variant<FilterSliderSpec, FilterSwitchSpec, FilterChoiceSpec>;

struct FilterScreenSpec {
    FilterScreenSpec(std::vector<FilterScreenItem> i = {}, std::vector<std::pair<std::string, fnd::Value>> c = {})
        : items(std::move(i)), constants(std::move(c)) {}
    std::vector<FilterScreenItem> items;
    /** Constant options every snapshot carries. */
    std::vector<std::pair<std::string, fnd::Value>> constants;
};

class FilterSliderScreen : public VelmoraFilterController,
                           public ui::TableViewDataSource,
                           public ui::TableViewDelegate {
public:
    explicit FilterSliderScreen(FilterScreenSpec spec);
    ~FilterSliderScreen() override;

    void viewDidLoad() override;
    void setFilterOptions(const FilterOptionsDictionary& options) override;
    FilterOptionsDictionary getFilterOptions() override;

    std::int32_t tableViewNumberOfRowsInSection(ui::TableView&, std::int32_t) override;
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

    /** The slider of an option key, or null. */
    Multislider* slider(const std::string& key);
    /** The switch of an option key, or null. */
    ui::Switch* switchFor(const std::string& key);
    ui::TableView* choiceTable() { view(); return table_.get(); }
    std::uint32_t choice() const { return choice_; }
    const FilterScreenSpec& spec() const { return spec_; }

protected:
    /** Called after the options or a switch changed: dims what does not apply. */
    virtual void reflectOptions() {}
    void switchChangedFrom(ui::Switch& sw);
    static void setActive(ui::View* v, bool on);

private:
    void addChoiceTable(const FilterChoiceSpec& choice, ui::View* section);

    FilterScreenSpec spec_;
    std::vector<std::shared_ptr<Multislider>> sliders_;
    std::vector<std::shared_ptr<ui::Switch>> switches_;
    std::shared_ptr<ui::TableView> table_;
    FilterChoiceSpec choiceSpec_;
    std::uint32_t choice_ = 0;
};

/** Installs the screen factory of every filter whose listing has a screen. Idempotent. */
void VelmoraInstallFilterScreens();

/** The listed classes with UI that give no screen: none registered, and the filter (when its
    class is registered) makes none itself. Empty once all are installed. */
std::vector<std::string> FilterScreensMissing();
