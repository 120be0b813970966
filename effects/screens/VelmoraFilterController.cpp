/*
 * Builds filter settings screens and keeps an options dictionary in step with their sliders.
 * Panels are stacked in a scroller and filled with controls; additions grow the panel and the
 * scroll content. Slider edits and piano key releases go into the options first and are then
 * announced by a notification, while whole sets of options pass to and from the sliders by a walk
 * of the view tree. The scroller and its contents exist only once the view is loaded, hence the
 * calls to view() or scroller() before they are used. A derived screen adds a preset list and a
 * strength slider.
 */
#include "effects/screens/VelmoraFilterController.h"

#include "effects/screens/KeyboardContainer.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/Interface.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <algorithm>
#include <cmath>

using namespace ui;

namespace {
const Color kTextColour(0.238, 0.271, 0.347, 1.0);

// Walks depth first in subview order. A slider's own subviews are not searched, so a slider nested
// inside another would not be visited.
void forEachMultislider(View& root, const std::function<void(Multislider&)>& fn) {
    for (const auto& v : root.subviews()) {
        if (auto* m = dynamic_cast<Multislider*>(v.get())) fn(*m);
        else forEachMultislider(*v, fn);
    }
}
} // namespace

VelmoraFilterController::VelmoraFilterController() : options_(fnd::Value::Dictionary{}) {
    VelmoraTableController::registerResources();
    KeyboardContainer::registerResources();
}

// Sliders hold this screen as a plain delegate pointer and are shared, so one may outlive the
// screen; clearing the pointer stops it calling a destroyed object.
VelmoraFilterController::~VelmoraFilterController() {
    if (scroller_) forEachMultislider(*scroller_, [](Multislider& m) { m.setDelegate(nullptr); });
}

void VelmoraFilterController::setFilterOptions(const FilterOptionsDictionary& options) {
    if (!options_.dictionary()) options_ = fnd::Value(fnd::Value::Dictionary{});
    // Options that are not a dictionary merge nothing, but the sliders are still refreshed from
    // what is held. Holding {a:1, b:2} and given {b:3}, the screen ends with {a:1, b:3}.
    if (const auto* d = options.dictionary())
        for (const auto& [key, value] : *d) options_.set(key, value);
    // Loads the view if needed; until then scroller_ is null and the walk below would dereference
    // it.
    view();
    forEachMultislider(*scroller_, [this](Multislider& m) { m.updateValuesFrom(options_); });
}

FilterOptionsDictionary VelmoraFilterController::getFilterOptions() {
    view();
    // The values also stay in options_, so options() is up to date after this call. The walk does
    // not leave out hidden sliders.
    forEachMultislider(*scroller_, [this](Multislider& m) { m.updateValuesInto(options_); });
    return options_;  // a copy-on-write snapshot: the preview worker never sees later edits
}

// Does not load the view, so the list is empty before that. The pointers own nothing and hold only
// while the sliders live.
std::vector<Multislider*> VelmoraFilterController::allMultisliders() const {
    std::vector<Multislider*> out;
    if (scroller_) forEachMultislider(*scroller_, [&](Multislider& m) { out.push_back(&m); });
    return out;
}

void VelmoraFilterController::loadView() {
    auto root = View::make(Rect{0, 0, kWidth, 400});
    root->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    scroller_ = ScrollView::make(root->bounds());
    scroller_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    scroller_->setIndicatorStyle(ScrollIndicatorStyle::White);
    // A small starting height: adding sections and items only ever raises it.
    scroller_->setContentSize({kWidth, 10});
    root->addSubview(scroller_);
    // Must be done before a subclass's loadView adds sections, because addSection reaches the
    // scroller through view(), which would otherwise find no view set while one is still being
    // loaded.
    setView(root);
}

void VelmoraFilterController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    setContentSizeForViewInPopover({kWidth, scroller()->contentSize().height});
}

void VelmoraFilterController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // An enclosing controller, such as a navigation controller, gets the same size so that a
    // popover showing it fits this screen.
    if (auto* parent = parentViewController()) parent->setContentSizeForViewInPopover(contentSizeForViewInPopover());
    // Posted without any edit, so that a preview of the initial settings can be rendered.
    sendChangeNotification();
    scroller()->flashScrollIndicators();
}

View* VelmoraFilterController::addSection() {
    ScrollView* s = scroller();
    auto panel = View::make<StretchedImageView>(Image::imageNamed("SilverPlatter2.png"));
    panel->setContentStretch({0.5, 0.1, 0, 0.8});
    panel->setAutoresizingMask(FlexibleWidth);
    // The stacking loop below counts only subviews with interaction enabled, so a panel without it
    // would be overlapped by the next one.
    panel->setUserInteractionEnabled(true);
    panel->setTag(screentag::sect);
    const bool underBar = !Device::current().isPad() && Device::current().systemMajorVersion() >= 7;
    double y = underBar ? 54 : 10;
    // Each panel's left inset doubles as the gap beneath it: a panel at x 10 with its bottom edge
    // at 30 puts the next one at y 40.
    for (const auto& v : s->subviews())
        if (v->isUserInteractionEnabled())
            y = std::max(y, v->frame().minX() + v->frame().maxY());
    panel->setFrame({10, y, s->bounds().width() - 20, 20});
    s->addSubview(panel);
    Size content = s->contentSize();
    content.height = std::max(content.height, y + 20);
    s->setContentSize(content);
    return panel.get();
}

// Panels are appended, so searching from the back finds the newest first. A screen without panels
// gets one, and the result is never null.
View* VelmoraFilterController::lastSection() {
    ScrollView* s = scroller();
    for (auto it = s->subviews().rbegin(); it != s->subviews().rend(); ++it)
        if ((*it)->tag() == screentag::sect) return it->get();
    return addSection();
}

// May be called again for an item that has grown, since it is added only if it is not already in
// the section. Panels below are not moved, so fill one section before adding the next.
void VelmoraFilterController::addItemToSection(const ViewPtr& item, View* section) {
    if (!item || !section) return;
    if (item->superview() != section) section->addSubview(item);
    Rect f = section->frame();
    const Rect i = item->frame();
    // The item's left inset is reused as its bottom margin: an item at x 20, y 20 and 44 high
    // needs a panel of 84. The panel never shrinks.
    f.size.height = std::max(f.height(), i.minX() + i.minY() + i.height());
    section->setFrame(f);
    ScrollView* s = scroller();
    Size content = s->contentSize();
    content.height = std::max(content.height, f.maxY());
    s->setContentSize(content);
}

std::shared_ptr<TableView> VelmoraFilterController::addTableToSection(Rect frame, View* section,
                                                                      TableViewDataSource* source,
                                                                      TableViewDelegate* delegate) {
    auto table = TableView::make(frame);
    table->setDataSource(source);
    table->setTableDelegate(delegate);
    table->setBackgroundColor(Color::clear());
    table->setAutoresizingMask(FlexibleWidth);
    table->setScrollEnabled(false);
    // The content height is known only after the rows are loaded and laid out, so the source is
    // queried during this call and must already have its data.
    table->reloadData();
    table->layoutIfNeeded();
    Rect t = table->frame();
    // Scrolling is off, so the table has to be as tall as its rows; an empty one keeps a height of
    // 1.
    t.size.height = std::max(1.0, table->contentSize().height);
    table->setFrame(t);
    addItemToSection(table, section);
    return table;
}

std::shared_ptr<Multislider> VelmoraFilterController::addMultisliderTo(View* section) {
    auto m = Multislider::sliderInContainer(*section);
    m->setDelegate(this);
    addItemToSection(m, section);
    return m;
}

ViewPtr VelmoraFilterController::addKeyboardTo(const ViewPtr& target, View* section) {
    auto top = Interface::load(kTinyPianoKeyboardInterface, std::any(static_cast<ViewController*>(this)));
    if (top.empty() || !target) return nullptr;
    ViewPtr kb = top.back();
    const Rect t = target->frame();
    Rect k = kb->frame();
    // In the target's own coordinates: centred, with its top at the target's present bottom edge.
    // A keyboard 300 wide under a target 440 wide starts at x 70.
    k.origin = {std::round((t.width() - k.width()) / 2), t.height()};
    kb->setFrame(k);
    kb->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    target->addSubview(kb);
    // The keyboard plays into the view it was placed under, whatever the view tree becomes.
    std::weak_ptr<View> into = target;
    // A std::function because the lambda calls itself to reach buttons at any depth. It captures
    // by reference and is used only within this call; the key handlers outlive it and capture by
    // value.
    std::function<void(View&)> wire = [&](View& v) {
        for (const auto& sub : v.subviews()) {
            if (auto* key = dynamic_cast<Button*>(sub.get())) {
                // Drag-enter counts as a press, so a finger that slid off a key, which cancelled
                // it, and came back holds it again.
                key->addTarget(this, "pianoKeyPress:", ControlEventTouchDown | ControlEventTouchDragEnter,
                               [this](Control* c) { pianoKeyPress(static_cast<Button&>(*c)); });
                key->addTarget(this, "pianoKeyRelease:", ControlEventTouchUpInside, [this, into](Control* c) {
                    // Gives null once the target is gone; the base applyKeyboardPitch then changes
                    // nothing.
                    auto v = into.lock();
                    pianoKeyRelease(static_cast<Button&>(*c), v.get());
                });
                key->addTarget(this, "pianoKeyCancel:",
                               ControlEventTouchDragExit | ControlEventTouchUpOutside | ControlEventTouchCancel,
                               [this](Control* c) { pianoKeyCancel(static_cast<Button&>(*c)); });
            }
            wire(*sub);
        }
    };
    wire(*kb);
    Rect grown = target->frame();
    // The target grows to enclose the keyboard, and the call below grows the section to match. A
    // target 60 high with a keyboard 80 high becomes 150.
    grown.size.height += k.height() + 10;
    target->setFrame(grown);
    addItemToSection(target, section);
    return kb;
}

Point VelmoraFilterController::getInsertionPointOf(View* section) const {
    double y = 20;
    double gap = 0;
    for (const auto& v : section->subviews())
        if (v->frame().minX() > 0) {
            gap = v->frame().minX();
            break;
        }
    for (const auto& v : section->subviews()) y = std::max(y, v->frame().maxY() + gap);
    return {20, y};
}

std::shared_ptr<Switch> VelmoraFilterController::addSwitch(const std::string& title, View* section) {
    const Point p = getInsertionPointOf(section);
    auto sw = View::make<Switch>(Rect{p.x, p.y, 79, 44});
    // The frame is read back so that the right alignment uses the switch's actual width. In a
    // section 460 wide, a 79 wide switch lands at x 361.
    Rect f = sw->frame();
    f.origin.x = section->bounds().width() - p.x - f.width();
    sw->setFrame(f);
    sw->setAutoresizingMask(FlexibleLeftMargin);
    sw->setAccessibilityLabel(title);
    sw->addTarget(this, "switchChanged:", ControlEventValueChanged, [this](Control*) { switchChanged(); });
    section->addSubview(sw);
    auto label = View::make<Label>(Rect{p.x, p.y, 10, 44});
    label->setText(title);
    label->setFont(Font::boldSystemFontOfSize(Font::labelFontSize()));
    label->setTextColor(kTextColour);
    label->setBackgroundColor(Color::clear());
    // The switch already carries the title for accessibility, so the label would only repeat it.
    label->setIsAccessibilityElement(false);
    label->sizeToFit();
    Rect lf = label->frame();
    lf.size.height = sw->frame().height();
    label->setFrame(lf);
    // The section is sized by the label, not the switch: addItemToSection takes the left inset as
    // bottom margin, and the switch's large x would stretch the panel.
    addItemToSection(label, section);
    label->setTag(screentag::lal);
    return sw;
}

void VelmoraFilterController::multisliderChanged(Multislider& slider) {
    // Written before the notification so that an observer reading options() sees the new value.
    slider.updateValuesInto(options_);
    sendChangeNotification();
}

// On a pad the curve editor opens as a form sheet in its own navigation controller, with Done and
// Preview buttons. Any other screen, and the curve editor on a phone, is pushed; without a
// navigation controller that push does not happen.
void VelmoraFilterController::multisliderPresentSubcontroller(Multislider&, ViewControllerPtr screen) {
    NavigationController* nav = navigationController();
    if (auto* editor = dynamic_cast<FingerpaintController*>(screen.get())) {
        editor->setSequence(sequence_);
        if (Device::current().isPad()) {
            auto wrapper = ViewController::make<NavigationController>(screen);
            wrapper->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
            auto& item = screen->navigationItem();
            item.setLeftBarButtonItem(BarButtonItem::withSystemItem(BarButtonSystemItem::Done, this, "dismissPopup",
                                                                    [this](BarButtonItem*) { dismissPopup(); }));
            item.setRightBarButtonItem(BarButtonItem::withTitle(fnd::L("Preview"), BarButtonItemStyle::Bordered, this,
                                                                "previewFingerpainting",
                                                                [this](BarButtonItem*) { previewFingerpainting(); }));
            ViewController* presenter = nav ? static_cast<ViewController*>(nav) : this;
            presenter->presentViewController(wrapper, true);
            return;
        }
        screen->navigationItem().setRightBarButtonItem(
            BarButtonItem::withTitle(fnd::L("Preview"), BarButtonItemStyle::Bordered, this, "previewFingerpainting",
                                     [this](BarButtonItem*) { previewFingerpainting(); }));
    }
    if (nav) nav->pushViewController(std::move(screen), true);
}

void VelmoraFilterController::previewFingerpainting() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kFilterPreviewNotification, this);
}

void VelmoraFilterController::dismissPopup() {
    NavigationController* nav = navigationController();
    // Chosen the same way as the presenter of the form sheet, so the two must change together.
    ViewController* presenter = nav ? static_cast<ViewController*>(nav) : this;
    if (presenter->presentedViewController()) presenter->dismissViewControllerAnimated(true);
}

// Held keys freeze the outer scroller, so that moving a finger on the keyboard does not scroll the
// screen.
void VelmoraFilterController::disableSuperscrolling() { scroller()->setScrollEnabled(false); }
void VelmoraFilterController::reenableSuperscrolling() { scroller()->setScrollEnabled(true); }

float VelmoraFilterController::frequencyForKeyTag(std::int64_t tag) {
    // Equal temperament with tag 21 as A at 440 Hz: tag 33 gives 880 and tag 12 gives about 261.6,
    // a C.
    return float(440.0 * std::pow(2.0, double(tag - 21) / 12.0));
}

std::string VelmoraFilterController::noteNameForKeyTag(std::int64_t tag) {
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The second modulo keeps negative tags in range: for -1 the remainder is -1, then 11, which
    // is "B".
    return names[((tag % 12) + 12) % 12];
}

View* VelmoraFilterController::keyPopup(const Button& key) const {
    auto it = keyPopups_.find(&key);
    return it == keyPopups_.end() ? nullptr : it->second.get();
}

void VelmoraFilterController::pianoKeyPress(Button& key) {
    if (keyPopups_.count(&key)) return;  // already held
    // Only the first held key stops the scrolling. keyCount_ rises and falls together with the
    // entries of keyPopups_.
    if (keyCount_ == 0) disableSuperscrolling();
    ++keyCount_;
    key.setHighlighted(true);
    const std::string name = noteNameForKeyTag(key.tag());
    const bool sharp = name.size() > 1;
    // The bubble is added to the root view rather than the keyboard, so the key's frame is
    // converted to that view's coordinates.
    const Rect k = key.superview() ? key.superview()->convertRectToView(key.frame(), view()) : key.frame();
    auto bubble = View::make<ImageView>(Image::imageNamed(sharp ? "PianoKeyPopupBlack.png" : "PianoKeyPopupWhite.png"));
    // Centred over the key and overlapping its top by 8: a key with its middle at x 100 and its
    // top at y 300 gets a bubble from (76, 227) to y 308.
    bubble->setFrame({std::round(k.midX() - 24), k.minY() - 73, 48, 81});
    auto label = View::make<Label>(Rect{0, 0, 48, 81 - 16});
    label->setText(name);
    label->setFont(Font::boldSystemFontOfSize(sharp ? 24 : 28));
    label->setTextColor(sharp ? Color::white() : Color::black());
    label->setShadowColor(sharp ? Color::black() : Color::white());
    label->setShadowOffset({0, 1});
    label->setTextAlignment(TextAlignment::Center);
    label->setBackgroundColor(Color::clear());
    bubble->addSubview(label);
    view()->addSubview(bubble);
    keyPopups_[&key] = bubble;
}

void VelmoraFilterController::pianoKeyCancel(Button& key) {
    key.setHighlighted(false);
    auto it = keyPopups_.find(&key);
    if (it == keyPopups_.end()) return;  // not held: nothing to undo
    it->second->removeFromSuperview();
    keyPopups_.erase(it);
    keyCount_ = std::max(0, keyCount_ - 1);
    if (keyCount_ == 0) reenableSuperscrolling();
}

void VelmoraFilterController::pianoKeyRelease(Button& key, View* target) {
    // Read before the cancel, which erases the entry. A release without a matching press therefore
    // sets no pitch and posts nothing.
    const bool held = keyPopups_.count(&key) != 0;
    pianoKeyCancel(key);
    if (!held) return;
    applyKeyboardPitch(frequencyForKeyTag(key.tag()), target);
    sendChangeNotification();
}

// Writes the options itself and leaves the notification to pianoKeyRelease, so an override need
// not post one. A view that is null or not a slider is ignored.
void VelmoraFilterController::applyKeyboardPitch(float frequency, View* target) {
    if (auto* m = dynamic_cast<Multislider*>(target)) {
        m->setValue(frequency);
        m->updateValuesInto(options_);
    }
}

void VelmoraFilterController::sendChangeNotification() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kFilterSettingsChangedNotification,
                                                                  static_cast<VelmoraFilterControllerProtocol*>(this));
}

// ---------------------------------------------------------------------------------------------
// GenericPresetAndStrengthController

GenericPresetAndStrengthController::GenericPresetAndStrengthController(std::vector<std::string> presets)
    : presets_(std::move(presets)) {}

// The table may be held elsewhere and points back here as source and delegate, so both are
// cleared. The base destructor then does the same for the sliders.
GenericPresetAndStrengthController::~GenericPresetAndStrengthController() {
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
}

std::shared_ptr<GenericPresetAndStrengthController>
GenericPresetAndStrengthController::controllerWithPresets(std::vector<std::string> presets) {
    return ViewController::make<GenericPresetAndStrengthController>(std::move(presets));
}

void GenericPresetAndStrengthController::loadView() {
    // Has to come first: it creates the scroller that addSection needs.
    VelmoraFilterController::loadView();
    View* section = addSection();
    strength_ = addMultisliderTo(section);
    strength_->setTag(screentag::stre);
    strength_->setKeyName("strength");
    strength_->setLocalisedPropertyName(fnd::L("Strength"));
    strength_->setFormat(4);
    strength_->setValue(1.0f);
    const Rect s = section->frame();
    // The table asks this object for its rows during the call, before table_ is assigned; presets_
    // is already filled by the constructor. The y of 100 is repeated in setStrengthEnabled.
    table_ = addTableToSection(Rect{12, 100, s.width() - 24, 44}, section, this, this);
}

std::int32_t GenericPresetAndStrengthController::tableViewNumberOfRowsInSection(TableView&, std::int32_t) {
    return std::int32_t(presets_.size());
}

TableViewCellPtr GenericPresetAndStrengthController::tableViewCellForRowAtIndexPath(TableView& table,
                                                                                    const IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier("ContentCell");
    if (!cell) cell = View::make<TableViewCell>(TableViewCellStyle::Default, "ContentCell");
    cell->setBackgroundColor(Color::clear());
    const auto row = std::size_t(path.row);
    // A reused cell still shows its former row, so text and checkmark are set every time. A row
    // outside the list gets empty text.
    cell->textLabel()->setText(row < presets_.size() ? presets_[row] : std::string());
    cell->textLabel()->setTextColor(kTextColour);
    cell->setAccessoryType(row == preset_ ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
    return cell;
}

void MoveChoiceCheckmark(TableView* table, std::uint32_t from, std::uint32_t to) {
    if (!table) return;
    // Clearing comes before setting, so when both rows are the same the checkmark remains.
    if (auto* old = table->cellForRowAtIndexPath(IndexPath{0, std::int32_t(from)}))
        old->setAccessoryType(TableViewCellAccessoryType::None);
    if (auto* now = table->cellForRowAtIndexPath(IndexPath{0, std::int32_t(to)}))
        now->setAccessoryType(TableViewCellAccessoryType::Checkmark);
}

void GenericPresetAndStrengthController::tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) {
    table.deselectRowAtIndexPath(path, true);
    const auto row = std::uint32_t(std::max(0, path.row));
    // Needs the old preset_, so it has to run before the assignment below.
    MoveChoiceCheckmark(table_.get(), preset_, row);
    preset_ = row;
    sendChangeNotification();
}

void GenericPresetAndStrengthController::setFilterOptions(const FilterOptionsDictionary& options) {
    // Also loads the view, so table_ exists when the checkmark is moved.
    VelmoraFilterController::setFilterOptions(options);
    // Stored settings are outside input: an unknown preset falls back to the first.
    std::int64_t p = FilterOptionInteger(options, "preset", 0);
    // With five presets, 4 is kept while 5 or -1 becomes 0.
    if (p < 0 || p >= std::int64_t(presets_.size())) p = 0;
    MoveChoiceCheckmark(table_.get(), preset_, std::uint32_t(p));
    preset_ = std::uint32_t(p);
}

FilterOptionsDictionary GenericPresetAndStrengthController::getFilterOptions() {
    FilterOptionsDictionary o = VelmoraFilterController::getFilterOptions();
    // Goes into the snapshot only. options_ may still hold an older preset from setFilterOptions,
    // and preset_ overrides it here.
    o.set("preset", fnd::Value(std::int64_t(preset_)));
    return o;
}

bool GenericPresetAndStrengthController::strengthEnabled() {
    view();
    return strength_ && !strength_->isHidden();
}

// Hiding the slider moves the table up into its place, and showing it puts the table back at 100.
// The section keeps its height and no change is posted.
void GenericPresetAndStrengthController::setStrengthEnabled(bool on) {
    view();
    strength_->setHidden(!on);
    Rect t = table_->frame();
    t.origin.y = on ? 100 : strength_->frame().minY();
    table_->setFrame(t);
}
