#pragma once
// The base of every filter parameter screen: a scroll view of stacked section panels holding
// parameter sliders, titled switches and, for pitches, a small piano keyboard. It keeps the
// screen's copy of the options, hands out snapshots of them, tells the filter browser after every
// change (so the editor renders a live preview), and presents the sliders' mode picker and the
// curve editor. GenericPresetAndStrengthController adds a preset list and a strength slider.
// Main thread only.

#include "effects/framework/VelmoraFilter.h"
#include "effects/screens/Multislider.h"
#include "platform/foundation/FourCC.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/controllers/ViewController.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

/** Posted (object: the screen) when a setting changed or the screen appeared. */
inline constexpr const char* kFilterSettingsChangedNotification = "com.brantolux.filterbrowser.settingschanged";
/** Posted (object: the screen) by the curve editor's Preview button. */
inline constexpr const char* kFilterPreviewNotification = "com.brantolux.filterbrowser.preview";

namespace screentag {
inline constexpr std::int64_t sect = fnd::fourCC("sect");  // a section panel
inline constexpr std::int64_t lal = fnd::fourCC("-lal");   // a switch's label
inline constexpr std::int64_t stre = fnd::fourCC("stre");  // the strength slider
} // namespace screentag

/** The editor's preview transport. */
class FilterPreviewPlaybackController {
public:
    virtual ~FilterPreviewPlaybackController() = default;
    /** Playing preview audio stops and rewinds; stopped audio plays from the start. */
    virtual void filterPreviewTogglePlaying() = 0;
};

class VelmoraFilterController : public ui::ViewController,
                                public VelmoraFilterControllerProtocol,
                                public MultisliderDelegate {
public:
    static constexpr double kWidth = 480;

    VelmoraFilterController();
    ~VelmoraFilterController() override;

    // VelmoraFilterControllerProtocol
    /** Merges the options into the screen's own (other keys kept), then every slider reads. */
    void setFilterOptions(const FilterOptionsDictionary& options) override;
    /** Every slider writes; answers a snapshot that later changes do not reach. */
    FilterOptionsDictionary getFilterOptions() override;
    void setSequence(std::shared_ptr<const WaveSequenceAccess> sequence) override { sequence_ = std::move(sequence); }
    const std::shared_ptr<const WaveSequenceAccess>& sequence() const { return sequence_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) const override { return true; }

    ui::ScrollView* scroller() { view(); return scroller_.get(); }
    /** The screen's own options (no snapshot). */
    const fnd::Value& options() const { return options_; }

    ui::View* addSection();
    ui::View* lastSection();
    void addItemToSection(const ui::ViewPtr& item, ui::View* section);
    /** A clear, unscrolled table at `frame` in `section`, as tall as its rows. */
    std::shared_ptr<ui::TableView> addTableToSection(ui::Rect frame, ui::View* section,
                                                     ui::TableViewDataSource* source, ui::TableViewDelegate* delegate);
    std::shared_ptr<Multislider> addMultisliderTo(ui::View* section);
    /** Puts a keyboard under `view` (usually a slider), which then takes the keyboard's pitches. */
    ui::ViewPtr addKeyboardTo(const ui::ViewPtr& view, ui::View* section);
    ui::Point getInsertionPointOf(ui::View* section) const;
    std::shared_ptr<ui::Switch> addSwitch(const std::string& title, ui::View* section);
    std::vector<Multislider*> allMultisliders() const;

    // MultisliderDelegate
    void multisliderChanged(Multislider& slider) override;
    void multisliderPresentSubcontroller(Multislider& slider, ui::ViewControllerPtr screen) override;

    void previewFingerpainting();
    void dismissPopup();
    void switchChanged() { sendChangeNotification(); }
    void disableSuperscrolling();
    void reenableSuperscrolling();

    void pianoKeyPress(ui::Button& key);
    void pianoKeyCancel(ui::Button& key);
    void pianoKeyRelease(ui::Button& key, ui::View* target);
    /** The keyboard's frequency for the view it sits under; screens of pitch ratios override it. */
    virtual void applyKeyboardPitch(float frequency, ui::View* view);
    static float frequencyForKeyTag(std::int64_t tag);
    static std::string noteNameForKeyTag(std::int64_t tag);
    int keyCount() const { return keyCount_; }
    /** The bubble over a held key, or null. */
    ui::View* keyPopup(const ui::Button& key) const;

    void sendChangeNotification();

private:
    fnd::Value options_;
    std::shared_ptr<ui::ScrollView> scroller_;
    std::map<const ui::Button*, ui::ViewPtr> keyPopups_;  // one bubble per held key
    int keyCount_ = 0;
    std::shared_ptr<const WaveSequenceAccess> sequence_;
};

/** Moves the checkmark of a one-section choice list from row `from` to row `to`; rows without a
    cell on screen take theirs when the cell is next made. */
void MoveChoiceCheckmark(ui::TableView* table, std::uint32_t from, std::uint32_t to);

class GenericPresetAndStrengthController : public VelmoraFilterController,
                                           public ui::TableViewDataSource,
                                           public ui::TableViewDelegate {
public:
    explicit GenericPresetAndStrengthController(std::vector<std::string> presets);
    ~GenericPresetAndStrengthController() override;
    static std::shared_ptr<GenericPresetAndStrengthController> controllerWithPresets(std::vector<std::string> presets);

    void loadView() override;
    std::int32_t tableViewNumberOfRowsInSection(ui::TableView&, std::int32_t) override;
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

    void setFilterOptions(const FilterOptionsDictionary& options) override;
    FilterOptionsDictionary getFilterOptions() override;
    bool strengthEnabled();
    void setStrengthEnabled(bool on);

    std::uint32_t preset() const { return preset_; }
    ui::TableView* table() { view(); return table_.get(); }
    Multislider* strengthSlider() { view(); return strength_.get(); }

private:

    std::vector<std::string> presets_;
    std::uint32_t preset_ = 0;
    std::shared_ptr<ui::TableView> table_;
    std::shared_ptr<Multislider> strength_;
    bool strengthEnabled_ = true;
};
