/*
 * Turns screen-reader gestures into cursor, selection and playback changes on the editor's target
 * row. The speed slider's handlers, play and stop all meet in accessibilityNavigationSwiped, which
 * reads the slider's step and either runs a repeating timer or hands over to the players. While
 * the timer runs, each tick moves cursor_ and holds it within the shown selection or the whole
 * row. cursor_ is an absolute frame, whereas positions sent to the delegate count from the start
 * of a shown selection. Selection changes return through waveViewSelection, which refreshes the
 * spoken labels and pulls the cursor into the selection.
 */
#include "editor/DocumentNavigationAccessibilityUI.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Interface.h"
#include "platform/ui/accessibility/Accessibility.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/Toolbar.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kInterface = "AccessibleEditPanel";

// The tags and the item order are a contract with the constructor: it finds the sliders by tags 1
// and 2, takes items 3 and 4 as the selection start and end buttons, and the last item as the menu
// button. Inserting an item before these shifts the wiring.
std::vector<ui::ViewPtr> buildPanel(const std::any&) {
    auto toolbar = std::make_shared<ui::Toolbar>(ui::Rect{0, 0, 768, ui::Toolbar::kHeight});
    auto nav = std::make_shared<ui::Slider>(ui::Rect{0, 0, 200, 30});
    nav->setTag(1);
    nav->setMinimumValue(-5);
    nav->setMaximumValue(5);
    nav->setValue(0);
    auto jump = std::make_shared<ui::Slider>(ui::Rect{0, 0, 100, 30});
    jump->setTag(2);
    jump->setMinimumValue(0);
    jump->setMaximumValue(1);
    jump->setValue(0);
    toolbar->setItems({ui::BarButtonItem::withCustomView(nav), ui::BarButtonItem::fixedSpace(10),
                       ui::BarButtonItem::withCustomView(jump),
                       ui::BarButtonItem::withTitle("[", ui::BarButtonItemStyle::Bordered),
                       ui::BarButtonItem::withTitle("]", ui::BarButtonItemStyle::Bordered),
                       ui::BarButtonItem::flexibleSpace(),
                       ui::BarButtonItem::withTitle("...", ui::BarButtonItemStyle::Bordered)});
    return {toolbar};
}

// Spacers and titled buttons may have no custom view, so that is tested before the tag. A tagged
// view that is not a slider also gives null.
std::shared_ptr<ui::Slider> sliderTagged(ui::Toolbar& toolbar, int tag) {
    for (const auto& item : toolbar.items())
        if (item->customView() && item->customView()->tag() == tag)
            return std::dynamic_pointer_cast<ui::Slider>(item->customView());
    return nullptr;
}

std::string plural(const char* word, bool one) { return one ? word : std::string(word) + "s"; }

} // namespace

std::string SpokenDurationDescription(double seconds) {
    const float t = float(seconds);
    // The parts come from one total: 3661 seconds gives h = 1, m = 61 % 60 = 1 and s = 1, so each
    // word is singular. Once hours are present the minutes are spoken even when zero.
    const float s = std::fmod(t, 60.0f);
    const int h = int(t / 3600);
    const int m = int(t / 60) % 60;
    const std::string secondWord = plural("second", s == 1.0f);
    if (h > 0)
        return fnd::format("%d %@ %d %@ %.2f %@", h, plural("hour", h == 1), m, plural("minute", m == 1), double(s),
                           secondWord);
    if (m > 0) return fnd::format("%d %@ %.2f %@", m, plural("minute", m == 1), double(s), secondWord);
    return fnd::format("%.2f %@", double(s), secondWord);
}

std::string NavigationSpeedDescription(int step) {
    // Only the magnitude counts here; the caller supplies "Forward" or "Back". Step 3 is normal
    // speed and adds no words. The cases must stay in line with kFactors in speedModifier, where
    // steps 4 and 5 are 2 and 4 times.
    switch (std::abs(step)) {
    case 1: return fnd::L("quarter speed");
    case 2: return fnd::L("half speed");
    case 3: return "";
    case 4: return fnd::format(fnd::L("%2.0f times speed"), 2.0);
    case 5: return fnd::format(fnd::L("%2.0f times speed"), 4.0);
    default: return "";
    }
}

// The controller, if given, is asked for its host view and target row during construction, so it
// must be able to answer both by then. The controller, players and scrubber are held as plain
// pointers and are not owned.
DocumentNavigationAccessibilityUI::DocumentNavigationAccessibilityUI(NavigationPanelDelegate* controller,
                                                                     const Players* players,
                                                                     OrvelSequenceScrubber* scrubber)
    : controller_(controller), playerUnits_(players), scrubber_(scrubber) {
    // Registration happens once per process, so a second panel reuses the builder. If loading
    // yields no toolbar as its last object, the panel is built directly instead, which keeps
    // toolbar_ non-null for the code below.
    if (!ui::Interface::isRegistered(kInterface)) ui::Interface::registerBuilder(kInterface, buildPanel);
    auto objects = ui::Interface::load(kInterface, std::any(this));
    toolbar_ = objects.empty() ? nullptr : std::dynamic_pointer_cast<ui::Toolbar>(objects.back());
    if (!toolbar_) toolbar_ = std::dynamic_pointer_cast<ui::Toolbar>(buildPanel({}).back());

    ui::View* host = controller_ ? controller_->navigationHostView() : nullptr;
    const double width = host ? host->bounds().width() : toolbar_->frame().width();
    const double height = toolbar_->frame().height();
    // Places the bar against the host's bottom edge: a host 700 high with a bar 44 high gives top
    // 656. The flexible top margin keeps it there when the host is resized.
    const double top = host ? host->bounds().height() - height : 0;
    toolbar_->setFrame(ui::Rect{0, top, width, height});
    toolbar_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);

    navSlider_ = sliderTagged(*toolbar_, 1);
    navSlider_->setAccessibilityValue(fnd::L("Stopped"));
    navSlider_->addTarget(this, "accessibilityNavigationSwiped:", ui::ControlEventValueChanged,
                          [this](ui::Control*) { accessibilityNavigationSwiped(); });
    navSlider_->addTarget(this, "accessibilityNavigationTapped:", ui::ControlEventTouchUpInside,
                          [this](ui::Control*) { accessibilityNavigationTapped(); });
    jumpSlider_ = sliderTagged(*toolbar_, 2);
    jumpSlider_->addTarget(this, "jumpSwiped:", ui::ControlEventValueChanged, [this](ui::Control*) { jumpSwiped(); });
    jumpSlider_->addTarget(this, "jumpTapped:", ui::ControlEventTouchUpInside, [this](ui::Control*) { jumpTapped(); });
    // Gives the jump slider its spoken value before the first touch. It needs jumpSlider_ to be
    // set already.
    jumpSwiped();

    const auto& items = toolbar_->items();
    trackMenu_ = items.back();
    trackMenu_->setAccessibilityLabel(fnd::L("Insert Point Commands"));
    trackMenu_->setTarget(this, "accessSelMenu", [this](ui::BarButtonItem*) { accessSelMenu(); });
    items[3]->setAccessibilityLabel(fnd::L("Selection Start"));
    items[3]->setAccessibilityHint(fnd::L("Sets start of selection to current position."));
    items[3]->setTarget(this, "accessSelStart", [this](ui::BarButtonItem*) { accessSelStart(); });
    items[4]->setAccessibilityLabel(fnd::L("Selection End"));
    items[4]->setAccessibilityHint(fnd::L("Sets end of selection to current position."));
    items[4]->setTarget(this, "accessSelStop", [this](ui::BarButtonItem*) { accessSelStop(); });

    if (host) host->addSubview(toolbar_);
    // The panel starts both invisible and hidden from the screen reader; showToolbar has to undo
    // both.
    toolbar_->setAccessibilityElementsHidden(true);
    toolbar_->setHidden(true);
}

// The timer and control callbacks capture a bare this, and the shared timer, sliders and items may
// outlive the panel. Each link is therefore cut before the members go away.
DocumentNavigationAccessibilityUI::~DocumentNavigationAccessibilityUI() {
    if (timer_) timer_->invalidate();
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    navSlider_->removeTarget(this, {}, ui::ControlEventAllEvents);
    jumpSlider_->removeTarget(this, {}, ui::ControlEventAllEvents);
    for (const auto& item : toolbar_->items()) item->setTarget(nullptr, {}, nullptr);
    toolbar_->removeFromSuperview();
}

void DocumentNavigationAccessibilityUI::showToolbar() {
    toolbar_->setAccessibilityElementsHidden(false);
    toolbar_->setHidden(false);
}

// Truncates toward zero, so 2.7 gives 2, -2.7 gives -2, and anything strictly between -1 and 1
// counts as stopped.
int DocumentNavigationAccessibilityUI::step() const { return int(std::trunc(navSlider_->value())); }

float DocumentNavigationAccessibilityUI::speedModifier() const {
    const int n = step();
    static constexpr float kFactors[] = {1.0f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
    // Step 0 reports 1.0, the same as step 3, so the result alone does not tell stopped from
    // normal playback. Step -2 gives -0.5.
    if (n == 0 || std::abs(n) > 5) return 1.0f;
    return n < 0 ? -kFactors[-n] : kFactors[n];
}

// A shown overlay is not enough: the location must be valid too. A zero-length insertion point
// still passes, which is why jumpSwiped tests the length separately.
bool DocumentNavigationAccessibilityUI::showsRealSelection(NavigationWaveView* view) {
    return view && view->showsSelection() && view->selection().location != fnd::NSNotFound;
}

void DocumentNavigationAccessibilityUI::range(NavigationWaveView* view, std::int64_t* start,
                                              std::int64_t* length) const {
    if (showsRealSelection(view)) {
        *start = view->selection().location;
        *length = view->selection().length;
    } else {
        *start = 0;
        *length = view ? view->sampleCount() : 0;
    }
}

void DocumentNavigationAccessibilityUI::pausePlayers() {
    if (!playerUnits_) return;
    for (const auto& p : *playerUnits_)
        if (p) p->pause();
}

void DocumentNavigationAccessibilityUI::accessibilityNavigationSwiped() {
    // Ignores a nested call made while the first is still talking to the slider, players or
    // delegate, so the timer cannot be started or dropped halfway through a change.
    if (inSwipe_) return;
    inSwipe_ = true;
    const int n = step();
    if (n == 0)
        navSlider_->setAccessibilityValue(fnd::L("Stopped"));
    else if (n > 0)
        navSlider_->setAccessibilityValue(fnd::format(fnd::L("Forward %@"), NavigationSpeedDescription(n)));
    else
        navSlider_->setAccessibilityValue(fnd::format(fnd::L("Back %@"), NavigationSpeedDescription(-n)));

    // Only +3 is left to the players; -3 is scrubbed backwards by the timer. Moving between
    // scrubbing steps keeps the running timer, because accessTick reads the speed afresh on each
    // tick.
    if (n != 0 && n != 3) {
        if (!timer_) {
            pausePlayers();
            // Default mode: scrubbing pauses while a touch is being tracked.
            timer_ = fnd::Timer::scheduledTimerWithTimeInterval(kTickInterval, this, "accessTick:", true,
                                                                std::function<void()>([this] { accessTick(); }));
            if (controller_) {
                controller_->setAudioActive(true);
                controller_->hostPlay();
            }
        }
    } else {
        if (timer_) {
            timer_->invalidate();
            timer_.reset();
        }
        pausePlayers();
        if (controller_) {
            if (n == 3) {
                NavigationWaveView* view = controller_->navigationTargetWaveView();
                std::int64_t location = cursor_;
                // Playback positions count from the selection's start: cursor 5000 with a
                // selection at 2000 plays from 3000. A cursor before the selection is raised to 0.
                if (showsRealSelection(view)) location -= view->selection().location;
                controller_->playFromLocation(std::uint32_t(std::max<std::int64_t>(0, location)));
            } else {
                controller_->setAudioActive(false);
            }
        }
    }
    inSwipe_ = false;
}

void DocumentNavigationAccessibilityUI::accessibilityNavigationTapped() {
    if (std::fabs(navSlider_->value()) < 0.1)
        play();
    else
        stop();
}

void DocumentNavigationAccessibilityUI::play() {
    if (pausedNotes_) return;
    // Within 4000 frames of the end mark, playback starts over from the start mark: with the end
    // at 100000, a cursor at 97000 goes back. An unset start mark (-1) becomes frame 0.
    if (selectionStop_ > 0 && std::abs(cursor_ - selectionStop_) <= 4000) cursor_ = std::max(0, selectionStart_);
    navSlider_->setValue(3);
    accessibilityNavigationSwiped();
}

void DocumentNavigationAccessibilityUI::stop() {
    if (pausedNotes_) return;
    // Picks up the furthest player position before the slider is reset and the players are paused.
    // The cursor is only ever raised here, not lowered.
    if (playerUnits_)
        for (const auto& p : *playerUnits_)
            if (p) cursor_ = std::max(cursor_, std::int32_t(p->playPosition()));
    navSlider_->setValue(0);
    accessibilityNavigationSwiped();
    announceString(navSlider_->accessibilityValue());
}

void DocumentNavigationAccessibilityUI::accessTick() {
    const float v = speedModifier();
    const std::int32_t before = cursor_;
    // At 30 ticks a second, 1470 frames make 44100, one second of sound at normal speed. Half
    // speed adds 735 frames a tick, quarter speed 367 after truncation, and step -4 takes away
    // 2940.
    if (v != 1.0f) cursor_ += std::int32_t(std::trunc(v * float(kFramesPerTick)));
    NavigationWaveView* view = controller_ ? controller_->navigationTargetWaveView() : nullptr;
    std::int64_t d = 0, e = 0;
    range(view, &d, &e);
    std::int64_t c = std::int64_t(cursor_) - d;
    if (c < 0) {
        cursor_ = std::int32_t(d);
        stop();
        c = 0;
    } else if (c >= e) {
        cursor_ = std::int32_t(std::max<std::int64_t>(0, d + e - 1));
        stop();
        return;
    }
    if (cursor_ == before || !controller_) return;
    controller_->updatePlayPosition(std::uint32_t(c));
    if (v != 1.0f && scrubber_ && view)
        scrubber_->scrubTo(std::uint32_t(std::max(0, cursor_)), std::int32_t(view->widthToSpan(1024)));
}

void DocumentNavigationAccessibilityUI::jumpSwiped() {
    // Any movement off the current stop flips the choice, however small: from 0, a value of 0.1
    // moves to 1 and the slider snaps there. Called with the slider untouched, this merely
    // refreshes the words after a selection change.
    const double value = jumpSlider_->value();
    if (value < jumpType_)
        --jumpType_;
    else if (value > jumpType_)
        ++jumpType_;
    jumpType_ = std::clamp(jumpType_, 0, 1);
    jumpSlider_->setValue(jumpType_);
    NavigationWaveView* view = controller_ ? controller_->navigationTargetWaveView() : nullptr;
    const std::string word =
        showsRealSelection(view) && view->selection().length > 0 ? fnd::L("Selection") : fnd::L("Track");
    if (jumpType_ == 0) jumpSlider_->setAccessibilityValue(fnd::format(fnd::L("To %@ Start"), word));
    if (jumpType_ == 1) jumpSlider_->setAccessibilityValue(fnd::format(fnd::L("To %@ End"), word));
}

void DocumentNavigationAccessibilityUI::jumpTapped() {
    NavigationWaveView* view = controller_ ? controller_->navigationTargetWaveView() : nullptr;
    if (!view) return;
    // The shown selection, wherever it was made; the panel's marks may be unset (-1).
    const bool s = showsRealSelection(view);
    const fnd::Range sel = view->selection();
    if (jumpSlider_->value() < 0.5)
        cursor_ = s ? std::int32_t(sel.location) : 0;
    else
        cursor_ = s ? std::int32_t(sel.location + sel.length) : std::int32_t(view->sampleCount());
    cursor_ = std::max(0, cursor_);
    if (scrubber_) scrubber_->scrubTo(std::uint32_t(cursor_), std::int32_t(view->widthToSpan(1024)));
    // The scrubber gets the absolute frame but the play head a relative one: jumping to the end of
    // a selection at 1000 with length 500 scrubs to 1500 and sends 500.
    const std::int64_t head = std::int64_t(cursor_) - (s ? std::int64_t(sel.location) : 0);
    controller_->updatePlayPosition(std::uint32_t(std::max<std::int64_t>(0, head)));
}

void DocumentNavigationAccessibilityUI::accessSelStart() {
    NavigationWaveView* view = controller_ ? controller_->navigationTargetWaveView() : nullptr;
    if (!view) return;
    selectionStart_ = std::int32_t(std::max<std::int64_t>(0, view->applyZeroSnapping(cursor_)));
    accessUpdateSelection();
}

void DocumentNavigationAccessibilityUI::accessSelStop() {
    NavigationWaveView* view = controller_ ? controller_->navigationTargetWaveView() : nullptr;
    if (!view) return;
    selectionStop_ = std::int32_t(std::max<std::int64_t>(0, view->applyZeroSnapping(cursor_)));
    accessUpdateSelection();
}

void DocumentNavigationAccessibilityUI::accessUpdateSelection() {
    NavigationWaveView* view = controller_ ? controller_->navigationTargetWaveView() : nullptr;
    if (!view) return;
    // Sets the selection only when both marks exist and are in order: 1000 and 5000 give location
    // 1000, length 4000. Otherwise the row keeps its selection, but the track is still selected
    // and the editor still told.
    if (selectionStart_ >= 0 && selectionStop_ >= selectionStart_)
        view->setSelection(fnd::Range{std::uint32_t(selectionStart_), std::uint32_t(selectionStop_ - selectionStart_)});
    jumpSwiped();
    controller_->setSelectedTrack(view->userObject());
    controller_->reflectWaveViewSelectionRange(view);
}

void DocumentNavigationAccessibilityUI::accessSelMenu() {
    NavigationWaveView* view = controller_ ? controller_->navigationTargetWaveView() : nullptr;
    if (!view) return;
    // Gives the menu an insertion point to act on when the row shows no overlay.
    if (!view->showsSelection()) view->setSelection(fnd::Range{std::uint32_t(std::max(0, cursor_)), 0});
    controller_->popupActionMenuForWaveView(view);
}

void DocumentNavigationAccessibilityUI::waveViewSelection(NavigationWaveView* view, std::uint32_t location,
                                                          std::uint32_t length) {
    jumpSwiped();
    if (location == fnd::NSNotFound) {
        updateWave(view, nullptr);
        // Dropping the selection also forgets both marks, so a later start or end mark cannot pair
        // with an old one.
        selectionStart_ = selectionStop_ = -1;
        trackMenu_->setAccessibilityLabel(fnd::L("Insert Point Commands"));
        return;
    }
    const std::string text =
        fnd::format(fnd::L("%@ selected"), SpokenDurationDescription(double(length) / 44100.0));
    updateWave(view, &text);
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    announceString(text);
    trackMenu_->setAccessibilityLabel(fnd::L("Selection Commands"));
    const std::int64_t end = std::int64_t(location) + length;
    // Pulls the cursor into the new selection, end included: for 1000 with length 500, 200 becomes
    // 1000 and 2000 becomes 1500.
    if (cursor_ < std::int64_t(location)) cursor_ = std::int32_t(location);
    if (cursor_ > end) cursor_ = std::int32_t(end);
}

void DocumentNavigationAccessibilityUI::waveViewSelection(EditorWaveView* view, std::uint32_t location,
                                                          std::uint32_t length) {
    waveViewSelection(controller_ ? controller_->navigationWaveView(view) : nullptr, location, length);
}

void DocumentNavigationAccessibilityUI::updateWave(NavigationWaveView* view, const std::string* info) {
    ui::View* type = view ? view->typeLabel() : nullptr;
    if (!type) return;
    std::string label;
    // Starts from the visible text each time, so repeated selections replace the spoken suffix
    // instead of piling up. Null info restores the plain text.
    if (auto* l = dynamic_cast<ui::Label*>(type)) label = l->text();
    if (info && !info->empty()) label += fnd::format(". %@.", *info);
    type->setAccessibilityLabel(label);
}

void DocumentNavigationAccessibilityUI::announceString(const std::string& text) { ui::Accessibility::announce(text); }
