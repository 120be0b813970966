// The track table: one row per track and a last row for adding tracks, built once per cell and
// filled each time a cell shows a track; and the document's callbacks to its owner.

#include "editor/DocumentController.h"

#include "core/model/Document.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWaveSequence.h"
#include "display/DialView.h"
#include "display/GradientView.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/touch/Recognizers.h"

#include <cmath>

namespace {

// Supplies the rows of the track table and keeps them in step with the document. A track cell is
// built with empty, tagged subviews and then filled from its track, so a reused cell goes through
// the filling step alone. The row after the last track holds the buttons for new tracks, under an
// identifier of its own. Insertions and deletions reported by the document change the table first,
// then queue a redraw of the waves and re-apply the limit on the number of tracks, which also
// stops playback. Cell lookups can give null, so the callers test for it.
constexpr const char* kTrackCellIdentifier = "Cell";
constexpr const char* kImportCellIdentifier = "CellFinal";
// Added to the normal row height for the last row: with rows of 100 points the last one gets 132.
constexpr double kImportRowExtra = 32;

// A setting that should be on until the user turns it off needs a separate test for a missing
// value, as "scrubbing.snap-to-zeroes" gets below.
bool setting(const char* key) { return fnd::UserDefaults::standardUserDefaults().boolForKey(key); }

std::shared_ptr<GradientView> greyGradientView(const ui::Rect& frame, float from, float to, double endY) {
    auto v = std::make_shared<GradientView>(frame);
    const Gradient g(Colour(from, 1.0f), Colour(to, 1.0f));
    v->setGradient(&g);
    v->setBottomRight({0, endY});
    return v;
}

struct TypeLook {
    const char* text;
    const char* badge;
};

// A type outside the four gets empty text and a null badge name, so test the badge name before
// loading an image with it.
TypeLook lookOf(VelmoraTrackType type) {
    switch (type) {
    case VelmoraTrackMono: return {"MONO", "Mono.png"};
    case VelmoraTrackStereo: return {"STEREO", "Stereo.png"};
    case VelmoraTrackLeft: return {"MONO L", "MonoLeft.png"};
    case VelmoraTrackRight: return {"MONO R", "MonoRight.png"};
    default: return {"", nullptr};
    }
}

// The frame is a starting size: the type label is later shrunk to its text, and the mute label is
// moved over the badge.
std::shared_ptr<ui::Label> etchedTinyLabel(const std::string& text) {
    auto label = std::make_shared<ui::Label>(ui::Rect{0, 0, 128, 20});
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setBackgroundColor(ui::Color::clear());
    label->setTextColor(ui::Color(0, 0, 0, 0.6));
    label->setShadowColor(ui::Color::white());
    label->setShadowOffset({0, 1});
    label->setFont(ui::Font::fontWithName("TrebuchetMS-Bold", 10));
    label->setText(text);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Data source

std::int32_t DocumentController::tableViewNumberOfRowsInSection(ui::TableView&, std::int32_t) {
    // The extra row exists even without a document, so the count is at least 1.
    return std::int32_t(document_ ? document_->trackCount() : 0) + 1;
}

std::optional<double> DocumentController::tableViewHeightForRowAtIndexPath(ui::TableView& table,
                                                                           const ui::IndexPath& path) {
    // The path is compared with the same count that the data source reports, so the extra height
    // follows the last row as tracks come and go.
    const bool last = path.row + 1 == tableViewNumberOfRowsInSection(table, 0);
    return table.rowHeight() + (last ? kImportRowExtra : 0);
}

ui::TableViewCellPtr DocumentController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                        const ui::IndexPath& path) {
    const std::int32_t row = path.row;
    const bool last = row + 1 == tableViewNumberOfRowsInSection(table, 0);
    // Two identifiers keep the reuse pools apart; with one, a cell full of import buttons could
    // come back for a track row.
    const std::string identifier = last ? kImportCellIdentifier : kTrackCellIdentifier;
    ui::TableViewCellPtr cell = table.dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        // The cell needs its final height from the start, because the building code places
        // subviews from the cell's frame.
        const ui::Rect frame{0, 0, table.bounds().width(), *tableViewHeightForRowAtIndexPath(table, path)};
        if (last) {
            cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier, frame);
            cell->setBackgroundColor(ui::Color::clear());
            configureImportCell(*cell);
            // Must not fall through to the filling step: with 3 tracks this is row 3, and the
            // tracks end at index 2.
            return cell;
        }
        auto wave = cellClass_(identifier, frame);
        wave->setBackgroundColor(ui::Color::clear());
        configureTrackCell(*wave);
        cell = wave;
    } else if (last) {
        // A reused import cell is returned untouched. updateTrackCount and fadeTrackAreaViews keep
        // its bar, shadow and handle current through stored pointers.
        return cell;
    }
    // New and reused track cells meet here, so whatever depends on the track belongs in the
    // two-argument overload.
    if (auto* wave = dynamic_cast<WaveCell*>(cell.get()))
        configureTrackCell(*wave, document_->trackAtIndex(std::uint32_t(row)));
    return cell;
}

// Null for a negative row, for a row the table has no cell for at the moment, and for the last
// row, whose cell is not a WaveCell.
WaveCell* DocumentController::waveCellAtRow(std::int32_t row) const {
    return table_ && row >= 0 ? dynamic_cast<WaveCell*>(table_->cellForRowAtIndexPath({0, row})) : nullptr;
}

std::optional<ui::IndexPath> DocumentController::tableViewWillSelectRowAtIndexPath(ui::TableView& table,
                                                                                 const ui::IndexPath& path) {
    // Returning no path refuses the selection, so rows can be chosen just while editing, and the
    // import row not even then unless its cell is markable.
    if (table.isEditing() && dynamic_cast<MarkableCell*>(table.cellForRowAtIndexPath(path))) return path;
    return std::nullopt;
}

void DocumentController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    if (!table.isEditing()) return;
    const std::int32_t row = path.row;
    // Flips one row's mark and keeps markedTracks_ equal to it, since refilled cells read their
    // mark back from that set. Without a cell or a track it changes nothing and returns false.
    auto toggle = [&](std::int32_t r) -> bool {
        WaveCell* cell = waveCellAtRow(r);
        auto track = r >= 0 ? document_->trackAtIndex(std::uint32_t(r)) : nullptr;
        if (!cell || !track) return false;
        cell->setMarked(!cell->marked());
        if (cell->marked())
            markedTracks_.insert(track);
        else
            markedTracks_.erase(track);
        return true;
    };
    auto track = document_->trackAtIndex(std::uint32_t(row));
    if (!track || !toggle(row)) return;
    // A half's partner is the neighbouring row only when it holds the other half.
    const VelmoraTrackType type = track->type();
    // A left half in row 2 looks at row 3, and a right half in row 3 looks at row 2. A right half
    // in row 0 gives -1, which is refused before the unsigned conversion.
    if (type == VelmoraTrackLeft || type == VelmoraTrackRight) {
        const std::int32_t partner = type == VelmoraTrackLeft ? row + 1 : row - 1;
        const VelmoraTrackType other = type == VelmoraTrackLeft ? VelmoraTrackRight : VelmoraTrackLeft;
        auto p = partner >= 0 ? document_->trackAtIndex(std::uint32_t(partner)) : nullptr;
        if (p && p->type() == other) toggle(partner);
    }
    // Two marks are the minimum. A pair of halves marked by one tap already counts as two.
    if (doneButton_) doneButton_->setEnabled(markedTracks_.size() >= 2);
}

// ---------------------------------------------------------------------------------------------
// Building and filling rows

void DocumentController::configureTrackCell(WaveCell& cell) {
    // Only the structure is made here. The filling overload finds these views again by tag, so a
    // tag changed or dropped here silently disables the matching step there.
    ui::View* content = cell.contentView();
    const double W = cell.frame().width(), H = cell.frame().height();
    const double rowHeight = table_ ? table_->rowHeight() : H;

    // Starts 32 points left of the cell and is 160 wide, so its right edge falls at 128, next to
    // the gutter at 127.
    auto background = greyGradientView({-32, 0, 160, H}, 1.0f, 0.7f, rowHeight);
    background->setTag(rowtag::grad);
    background->setAutoresizingMask(ui::FlexibleHeight);
    content->addSubview(background);

    // Measured from the default row height and not from the cell, so the name stays put when rows
    // are doubled. With a default of 100 the label's top is 21 - 10 = 11 and its centre is at 21.
    auto name = std::make_shared<ui::Label>(ui::Rect{1, std::floor(0.21 * defaultRowHeight_) - 10, 127, 20});
    name->setTag(rowtag::labl);
    name->setTextAlignment(ui::TextAlignment::Center);
    name->setBackgroundColor(ui::Color::clear());
    name->setTextColor(ui::Color::darkGray());
    name->setShadowColor(ui::Color::white());
    name->setShadowOffset({0, 1});
    name->setFont(ui::Font::fontWithName("TrebuchetMS-Bold", 12));
    content->addSubview(name);

    // The flexible margins keep the gear at mid-height when the cell is resized. Its x position
    // also matters: the filling step takes a negative x as the sign of a tucked sidebar.
    auto gear = std::make_shared<ui::Button>(ui::Rect{32 - 22, H / 2 - 22, 44, 44});
    gear->setTag(rowtag::gear);
    gear->setImage(ui::Image::imageNamed("Gear Small.png"));
    gear->setAlpha(0.7);
    gear->setAccessibilityLabel("Track Menu");
    gear->setAutoresizingMask(ui::FlexibleTopMargin | ui::FlexibleBottomMargin);
    gear->addTarget(this, "gearClicked:", ui::ControlEventTouchUpInside, [this](ui::Control* c) { gearClicked(c); });
    content->addSubview(gear);

    // Left empty because the text and position depend on the track shown.
    auto type = etchedTinyLabel("");
    type->setTag(rowtag::type);
    content->addSubview(type);
    auto badge = std::make_shared<ui::ImageView>(nullptr);
    badge->setTag(rowtag::timg);
    badge->setAlpha(0.7);
    badge->setContentMode(ui::ContentMode::Center);
    content->addSubview(badge);
    auto mute = etchedTinyLabel(fnd::L("MUTED"));
    mute->setTag(rowtag::mute);
    mute->setShadowColor(ui::Color::clear());
    mute->setTextColor(ui::Color::black());
    content->addSubview(mute);

    // The factory function may be unset and may return null. The cell then has no wave view, which
    // the filling step and the row searches allow for.
    if (rowFactory_.makeWaveView)
        if (auto wave = rowFactory_.makeWaveView({kSidebarWidth, 0, W - kSidebarWidth, H})) {
            std::shared_ptr<ui::View> v = wave->view();
            v->setTag(rowtag::wave);
            v->setOpaque(false);
            v->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
            v->setContentMode(ui::ContentMode::Redraw);
            wave->setDoubleTapToSelect(setting("gestures.select-visible"));
            wave->setDoubleTapToZoom(setting("gestures.zoom"));
            // A missing value means on, while a stored false still counts as off.
            wave->setSnapToZeroes(fnd::UserDefaults::standardUserDefaults().objectForKey("scrubbing.snap-to-zeroes").isNull()
                                      ? true
                                      : setting("scrubbing.snap-to-zeroes"));
            // Placed beneath the sidebar background, so the background covers the wave wherever
            // the two overlap.
            content->insertSubviewBelow(v, background.get());
            cell.setWaveView(wave);
        }

    ui::ImagePtr gutterImage = ui::Image::imageNamed("WaveCellGutter.png");
    auto gutter = std::make_shared<ui::ImageView>(gutterImage);
    gutter->setTag(rowtag::gutr);
    // Without the image the gutter is still given a width of 1 point.
    gutter->setFrame({127, 0, gutterImage ? gutterImage->size().width : 1, H});
    gutter->setAutoresizingMask(ui::FlexibleHeight);
    content->addSubview(gutter);

    // A provisional place: the filling step recentres the meters according to row height and
    // sidebar state.
    auto peak = ui::View::make(ui::Rect{96 - 20, std::floor(0.8 * H) - 4, 40, 8});
    peak->setTag(rowtag::peak);
    peak->setAutoresizingMask(ui::FlexibleBottomMargin);
    std::shared_ptr<EditorMeter> meters[2];
    // Two bars of 4 points, at 0 and 4, fill the 8-point holder. A missing factory or view leaves
    // that meter null, and the cell is handed the null.
    for (int i = 0; i < 2 && rowFactory_.makeMeter; ++i) {
        EditorMeterView mv = rowFactory_.makeMeter({0, i * 4.0, 40, 4});
        if (!mv.view) continue;
        mv.view->setTag(i == 0 ? rowtag::pekL : rowtag::pekR);
        peak->addSubview(mv.view);
        meters[i] = mv.meter;
    }
    cell.setMeters(meters[0], meters[1]);
    content->addSubview(peak);

    ui::ImagePtr dialBase = ui::Image::imageNamed("dial-base.png");
    // Falls back to a 44-point square, so the dial keeps a usable touch area without its image.
    const ui::Size dialSize = dialBase ? dialBase->size() : ui::Size(44, 44);
    auto dial = std::make_shared<VelmoraDialView>(ui::Rect{0, 0, dialSize.width, dialSize.height});
    dial->setImage(dialBase);
    dial->setCenter({32, H - (dialSize.height / 2 + 2)});
    dial->setTag(rowtag::dial);
    dial->setValue(1.0f);
    dial->setGlyph(ui::Image::imageNamed("VolumeOffBlack.png"));
    if (dial->glyphView()) dial->glyphView()->setAlpha(0.5);
    dial->setUserInteractionEnabled(true);
    dial->setTooltipFormat("%2.0f%%");
    dial->setTooltipScale(100);
    dial->setNotchRadius(19.75f);
    dial->setScroller(table_);
    // Captured as a raw pointer in the double-tap action: the recogniser is attached to the dial,
    // and a shared pointer there would let the dial keep itself alive.
    VelmoraDialView* rawDial = dial.get();
    // The downcast holds because this callback is attached to a VelmoraDialView and nothing else.
    dial->setTarget(weak_from_this(), [this](DialView* d) { trackMixerGainChanged(static_cast<VelmoraDialView*>(d)); });
    auto dialTaps = ui::GestureRecognizer::make<ui::TapGestureRecognizer>();
    dialTaps->setNumberOfTapsRequired(2);
    dialTaps->addTarget(this, "trackMixerMuteToggled:", [this, rawDial](ui::GestureRecognizer&) {
        // The track is asked for at the moment of the tap, because a reused cell may show another
        // track by then.
        if (auto t = rawDial->track()) trackMixerMuteToggled(t.get());
    });
    ui::addGestureRecognizer(*dial, dialTaps);
    content->addSubview(dial);

    cell.setOpaque(true);
    // Subviews are laid out for an open sidebar, so a new cell is shifted once when the setting
    // says tucked. The filling step then finds the gear already moved.
    if (setting("sidebar.tucked")) applyTuckage(-kSidebarWidth, cell, false);
}

void DocumentController::configureTrackCell(WaveCell& cell, const std::shared_ptr<VelmoraTrack>& track) {
    // With no track the cell keeps whatever it showed before.
    if (!track) return;
    ui::View* content = cell.contentView();
    const bool vertical = setting("zoom.vertical");
    // Vertical zoom doubles the row: a default of 100 gives 200, with the meters centred at 60 and
    // the dial at 160. Without zoom the meters sit at 85 and the dial is hidden.
    const double h = vertical ? 2.0 * defaultRowHeight_ : defaultRowHeight_;
    const double rowHeight = table_ ? table_->rowHeight() : h;
    ui::View* gear = content->viewWithTag(rowtag::gear);
    // Taken from where the gear really is and not from the setting, because a cell waiting for
    // reuse can miss a change of the sidebar. Everything below is placed for this actual state,
    // and the last step moves the cell to the wanted one.
    const bool tucked = gear && gear->frame().origin.x < 0;
    const double x0 = tucked ? -kSidebarWidth : 0;

    if (auto* name = dynamic_cast<ui::Label*>(content->viewWithTag(rowtag::labl))) name->setText(track->name());

    if (auto wave = cell.waveView()) {
        // The flag is up while the wave view, which reports to this controller, is given a new
        // wave and range, marking these changes as coming from the filling of a row.
        restrictViewChanges_ = true;
        wave->setUserObject(track.get());
        wave->setEventTarget(this);
        auto sequence = track->sequence();
        // Compared as base-class pointers to see whether it is the same sequence object. The reset
        // is skipped for the same one, so refilling a row does not discard the wave view's state.
        if (wave->wave().get() != static_cast<const WaveSequenceAccess*>(sequence.get())) wave->reset();
        wave->setWave(sequence);
        // The visible range belongs to the controller, so a row scrolled into view lines up with
        // the others.
        wave->setViewFrom(currentViewStartIndex_, currentViewStopIndex_, 0);
        restrictViewChanges_ = false;
    }

    if (auto* dial = dynamic_cast<VelmoraDialView*>(content->viewWithTag(rowtag::dial))) {
        dial->setTrack(track);
        dial->setValue(track->gain());
        dial->setHidden(!vertical);
        dial->setCenter({x0 + 64, 0.8 * h});
    }
    ui::View* peak = content->viewWithTag(rowtag::peak);
    if (peak) {
        peak->setCenter({x0 + 64, vertical ? h * 0.3 : h * 0.85});
        peak->setHidden(false);
    }
    const VelmoraTrackType t = track->type();
    const TypeLook look = lookOf(t);
    const bool stereo = t == VelmoraTrackStereo;
    if (peak) {
        // With one channel the left bar moves to y 3 and the right one turns transparent. Both
        // cases are written out, because a reused cell may have shown the other kind.
        if (ui::View* left = peak->viewWithTag(rowtag::pekL)) {
            ui::Rect f = left->frame();
            f.origin.y = stereo ? 0 : 3;
            left->setFrame(f);
        }
        if (ui::View* right = peak->viewWithTag(rowtag::pekR)) right->setAlpha(stereo ? 1 : 0);
    }
    if (auto* type = dynamic_cast<ui::Label*>(content->viewWithTag(rowtag::type))) {
        type->setText(fnd::L(look.text));
        type->sizeToFit();
        // Keeps the text on whole points: a width of 41 centred on 96.5 starts at 76, while
        // centred on 96 it would start at 75.5 and blur.
        const bool odd = std::int64_t(type->frame().width()) % 2 != 0;
        type->setCenter({x0 + (odd ? 96.5 : 96), rowHeight / 2 + 18});
    }
    auto* badge = dynamic_cast<ui::ImageView*>(content->viewWithTag(rowtag::timg));
    if (badge) {
        ui::ImagePtr image = look.badge ? ui::Image::imageNamed(look.badge) : nullptr;
        badge->setImage(image);
        // With no image the width is 0, so the badge collapses to nothing at x 96 and takes no
        // touches.
        const double iw = image ? image->size().width : 0;
        badge->setFrame({x0 + 96 - iw / 2, rowHeight / 2 - 22, iw, 44});
        badge->setAlpha(track->gain() > 0 ? 1.0 : 0.25);
        // Recognisers of an earlier filling hold a pointer to the earlier track. Left in place
        // they would pile up and act on the wrong one.
        for (const auto& g : ui::gestureRecognizers(*badge)) ui::removeGestureRecognizer(*badge, g.get());
        VelmoraTrack* raw = track.get();
        if (t > 0) {
            badge->setUserInteractionEnabled(true);
            auto swipe = ui::GestureRecognizer::make<MySwipeGestureRecognizer>();
            swipe->setScroller(table_.get());
            swipe->setTrack(track);
            swipe->setDelegate(this);
            // The swipe follows the rows: a right half is swiped up towards its left half above,
            // and the other types with a swipe go down.
            swipe->setDirection(t == VelmoraTrackRight ? ui::SwipeUp : ui::SwipeDown);
            swipe->addTarget(this, "monoStereoSwiped:", [this, raw](ui::GestureRecognizer&) { monoStereoSwiped(raw); });
            ui::addGestureRecognizer(*badge, swipe);
        }
        auto twoTaps = std::make_shared<ui::TapGestureRecognizer>();
        twoTaps->setNumberOfTapsRequired(2);
        twoTaps->addTarget(this, "trackMixerMuteToggled:", [this, raw](ui::GestureRecognizer&) { trackMixerMuteToggled(raw); });
        ui::addGestureRecognizer(*badge, twoTaps);
    }
    if (ui::View* mute = content->viewWithTag(rowtag::mute)) {
        // Has to follow the badge's new frame, or the word would lie over the place of the
        // previous badge.
        if (badge) mute->setCenter(badge->center());
        mute->setHidden(track->gain() > 0);
    }
    // Comes after the placements above, which used the old state. If the cell is still open and
    // the setting says tucked, it moves left by the sidebar's width; in the opposite case it moves
    // right by as much.
    if (tucked != setting("sidebar.tucked")) applyTuckage(tucked ? kSidebarWidth : -kSidebarWidth, cell, false);
    // Set from the stored marks on each filling, so a reused cell does not carry over the mark of
    // another track.
    cell.setMarked(markedTracks_.count(track) > 0);
}

void DocumentController::configureImportCell(ui::TableViewCell& cell) {
    // These values are read once, when the cell is built. Later changes arrive through
    // importShadow_, sidebarWidget_, importBar_ and the button members stored below.
    const bool tucked = setting("sidebar.tucked");
    const bool hasTracks = document_->trackCount() > 0;
    const double rowHeight = table_ ? table_->rowHeight() : cell.frame().height();
    cell.setOpaque(false);
    cell.setClipsToBounds(false);
    auto tap = ui::GestureRecognizer::make<ui::TapGestureRecognizer>();
    // As the delegate, this controller can refuse taps that land on the buttons inside the cell;
    // see gestureRecognizerShouldBegin.
    tap->setDelegate(this);
    tap->addTarget(this, "backgroundTapped", [this](ui::GestureRecognizer&) { backgroundTapped(); });
    ui::addGestureRecognizer(cell, tap);

    auto shadow = std::make_shared<GradientView>(ui::Rect{0, 0, cell.frame().width(), 128});
    // Black at half strength fading to clear over an eighth of a row: 25 points when rows are 200
    // high.
    const Gradient g(Colour(0.0f, 0.5f), Colour(0.0f, 0.0f));
    shadow->setGradient(&g);
    shadow->setBottomRight({0, rowHeight * 0.125});
    shadow->setTag(rowtag::importShadow);
    shadow->setBackgroundColor(ui::Color::clear());
    shadow->setAutoresizingMask(ui::FlexibleWidth);
    shadow->setAlpha(hasTracks ? 1 : 0);
    cell.insertSubview(shadow, 0);
    importShadow_ = shadow;

    auto handle = std::make_shared<ui::ImageView>(ui::Image::imageNamed("Sidebar Widget.png"));
    // The same state moves the handle, turns the arrow and sets the swipe direction, so the three
    // have to agree.
    if (tucked) handle->setCenter({handle->center().x - 96, handle->center().y});
    handle->setTag(rowtag::wijt);
    handle->setAlpha(hasTracks ? 1 : 0);
    auto arrow = std::make_shared<ui::Label>(ui::Rect{96, -12, 44, 44});
    // The arrow points the way the sidebar will move: right when tucked, left when open.
    arrow->setText(tucked ? "\u2192" : "\u2190");
    arrow->setAccessibilityLabel("");
    arrow->setTextAlignment(ui::TextAlignment::Center);
    arrow->setBackgroundColor(ui::Color::clear());
    arrow->setTextColor(ui::Color::black());
    arrow->setShadowColor(ui::Color::white());
    arrow->setShadowOffset({0, 1});
    arrow->setFont(ui::Font::fontWithName("TrebuchetMS-Bold", 20));
    arrow->setTag(rowtag::indi);
    arrow->setUserInteractionEnabled(true);
    // A tap on the arrow runs the same action as a swipe on the handle.
    auto arrowTap = ui::GestureRecognizer::make<ui::TapGestureRecognizer>();
    arrowTap->addTarget(this, "sidebarShowHideSwiped:", [this](ui::GestureRecognizer& g) { sidebarShowHideSwiped(g); });
    ui::addGestureRecognizer(*arrow, arrowTap);
    handle->addSubview(arrow);
    handle->setUserInteractionEnabled(true);
    // The handle's first recogniser: the sidebar turns its direction with each change.
    auto swipe = ui::GestureRecognizer::make<ui::SwipeGestureRecognizer>();
    swipe->setDirection(tucked ? ui::SwipeRight : ui::SwipeLeft);
    swipe->setDelegate(this);
    swipe->addTarget(this, "sidebarShowHideSwiped:", [this](ui::GestureRecognizer& g) { sidebarShowHideSwiped(g); });
    ui::addGestureRecognizer(*handle, swipe);
    cell.addSubview(handle);
    sidebarWidget_ = handle;

    auto bar = std::make_shared<ui::ImageView>(ui::Image::imageNamed("recess.png"));
    // Centred, and kept so by the flexible margins: a cell 1024 wide puts the bar at x 342.
    bar->setFrame({(cell.frame().width() - 340) / 2, 40, 340, 76});
    bar->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
    // The same rule and the same alpha values are used by updateTrackCount; change them together.
    const bool room = document_->trackCount() < kMaxTracks;
    bar->setUserInteractionEnabled(room);
    bar->setAlpha(room ? 1.0 : 0.25);
    cell.contentView()->addSubview(bar);
    importBar_ = bar;

    auto title = std::make_shared<ui::Label>(ui::Rect{0, 4.5, 340, 20});
    title->setTextAlignment(ui::TextAlignment::Center);
    title->setText(fnd::L("ADD NEW TRACK"));
    title->setAccessibilityLabel("Add New Track");
    title->setFont(ui::Font::boldSystemFontOfSize(ui::Font::smallSystemFontSize()));
    title->setTextColor(ui::Color(0, 0, 0, 0.7));
    title->setBackgroundColor(ui::Color::clear());
    bar->addSubview(title);

    struct ButtonSpec {
        const char* image;
        const char* title;
    };
    // The order is fixed by position: the index becomes the button's tag and selects the case in
    // newTrackButton as well as in the switch below.
    static const ButtonSpec specs[5] = {
        {"microphone", "Record"}, {"Clipboard", "Paste"}, {"NewTrackGenerator", "Create"},
        {"Import", "Import"}, {"DropBox4", "Dropbox"}};
    for (int i = 0; i < 5; ++i) {
        // Five buttons 66 points apart around the middle of the bar: the first starts at 16, the
        // third at 148, and the last at 280, ending 16 points before the right edge.
        const double x = 340 / 2.0 - 22 - 2 * 66 + i * 66;
        auto button = std::make_shared<ui::Button>(ui::Rect{x, 19, 44, 44});
        button->setImage(ui::Image::imageNamed(specs[i].image));
        button->setTag(i);
        button->setAlpha(0.75);
        button->setAccessibilityLabel(fnd::L(specs[i].title));
        button->addTarget(this, "newTrackButton:", ui::ControlEventTouchUpInside,
                          [this, i](ui::Control*) { newTrackButton(i); });
        bar->addSubview(button);
        auto label = std::make_shared<ui::Label>(ui::Rect{x, 52, 44, 20});
        label->setText(fnd::L(specs[i].title));
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setFont(ui::Font::boldSystemFontOfSize(ui::Font::smallSystemFontSize() - 2));
        label->setTextColor(ui::Color(0, 0, 0, 0.7));
        label->setBackgroundColor(ui::Color::clear());
        bar->addSubview(label);
        // Kept so their state can change after the cell is built. Recording starts disabled
        // without an audio input, and pasting without a sequence on the clipboard.
        switch (i) {
        case 0:
            recordButton_ = button;
            button->setEnabled(aud::AudioSession::sharedInstance().inputAvailable());
            break;
        case 1:
            clipboardButton_ = button;
            button->setEnabled(clipboardHasSequence());
            break;
        case 3: importButton_ = button; break;
        case 4: dropboxButton_ = button; break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Rows as a collection

void DocumentController::enumerateWaveCells(const std::function<void(WaveCell&)>& fn) {
    if (!table_) return;
    // Table and row count are read again on each pass, as the callback may change them. Rows
    // without a wave cell, the import row among them, are skipped.
    for (std::int32_t row = 0; table_ && row < table_->numberOfRowsInSection(0); ++row)
        if (WaveCell* cell = waveCellAtRow(row)) fn(*cell);
}

// Finds the view through the user object set when its row was filled, so a track whose row has no
// cell gives null. The search does not stop at the first match.
EditorWaveView* DocumentController::editorWaveViewForTrack(const VelmoraTrack* track) {
    EditorWaveView* found = nullptr;
    enumerateWaveCells([&](WaveCell& cell) {
        if (auto wv = cell.waveView(); wv && wv->userObject() == track) found = wv.get();
    });
    return found;
}

TrackWaveView* DocumentController::waveViewForTrack(VelmoraTrack* track) { return editorWaveViewForTrack(track); }

// Gives -1 when the cell shows no track, when there is no document, or when the track is no longer
// in the document.
std::int32_t DocumentController::trackIndexOfCell(const WaveCell& cell) const {
    const VelmoraTrack* track = cell.track();
    if (!track || !document_) return -1;
    const std::uint32_t i = document_->indexOfTrack(track);
    return i == fnd::NSNotFound ? -1 : std::int32_t(i);
}

// Repaints the other rows; null leaves none out. The free space is looked at a second later, so
// the repaint does not wait for it.
void DocumentController::updateWaveLengthsExcept(const VelmoraTrack* track) {
    enumerateWaveCells([&](WaveCell& cell) {
        if (auto wv = cell.waveView(); wv && wv->userObject() != track) wv->setNeedsDisplay();
    });
    fnd::performSelector(this, "checkFreeSpace", 1.0, [this] { checkFreeSpace(); });
}

void DocumentController::scheduleWaveLengthUpdate() {
    // The flag joins several requests into one redraw. Splitting a track reports one deletion and
    // two insertions; the first queued call redraws and the later ones find the flag down.
    lengthUpdateScheduled_ = true;
    fnd::performSelector(this, "checkWaveLengthUpdate", 0, [this] { checkWaveLengthUpdate(); });
}

void DocumentController::checkWaveLengthUpdate() {
    if (!lengthUpdateScheduled_) return;
    // Lowered before the work, so a request made during the redraw is kept for the next turn.
    lengthUpdateScheduled_ = false;
    updateWaveLengthsExcept(nullptr);
}

void DocumentController::updateTrackCount() {
    const std::uint32_t n = document_->trackCount();
    if (importBar_) {
        const bool room = n < kMaxTracks;
        // Animates just when the limit is crossed, not with each added track.
        if (importBar_->isUserInteractionEnabled() != room) {
            ui::View* bar = importBar_.get();
            ui::View::animateWithDuration(0.2, [bar, room] {
                bar->setUserInteractionEnabled(room);
                bar->setAlpha(room ? 1.0 : 0.25);
            });
        }
    }
    if (audioActive_) {
        if (n == 0) {
            stop();
        } else {
            pause();
            play();
        }
    }
    // A change of the track count ends playback and returns to the start.
    stop();
}

void DocumentController::fadeTrackAreaViews(bool visible) {
    // Plain pointers are copied into the animation, and each one is tested because the import cell
    // may not have been built yet. The top view reaches just half strength.
    ui::View* shadow = importShadow_.get();
    ui::View* top = topView_.get();
    ui::View* handle = sidebarWidget_.get();
    ui::View::animateWithDuration(0.2, [=] {
        if (shadow) shadow->setAlpha(visible ? 1.0 : 0.0);
        if (top) top->setAlpha(visible ? 0.5 : 0.0);
        if (handle) handle->setAlpha(visible ? 1.0 : 0.0);
    });
}

// ---------------------------------------------------------------------------------------------
// Row recognisers

bool DocumentController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (dynamic_cast<MySwipeGestureRecognizer*>(&recognizer)) {
        // Scrolling is switched off so that the table does not take the vertical drag. It returns
        // by timer whether or not the swipe succeeds, and cancelling the earlier timer gives a
        // second swipe its full half second.
        if (table_) table_->setScrollEnabled(false);
        fnd::cancelPreviousPerformRequests(this, "resumeScroll");
        fnd::performSelector(this, "resumeScroll", 0.5, [this] { resumeScroll(); });
        return true;
    }
    // A tap on a row's own controls must not reach the row's background tap.
    if (dynamic_cast<ui::TapGestureRecognizer*>(&recognizer))
        if (auto* cell = dynamic_cast<ui::TableViewCell*>(recognizer.view())) {
            // Accepts a touch whose view is a direct child of the cell, such as the content view.
            // A button in the import bar lies deeper and is refused, so its tap does not also
            // count as a background tap.
            ui::View* hit = cell->hitTest(recognizer.locationInView(cell));
            return hit && hit->superview() == cell;
        }
    return true;
}

void DocumentController::resumeScroll() {
    if (table_) table_->setScrollEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Document owner

void DocumentController::documentInsertedTrack(Document*, VelmoraTrack*, std::uint32_t index) {
    // Track index and row are the same number, because the extra row comes last. The row count is
    // read from the document, so the document must already hold the track when this runs.
    if (table_) table_->insertRowsAtIndexPaths({{0, std::int32_t(index)}}, ui::TableViewRowAnimation::Fade);
    // A nearly transparent shadow is the sign that the project had no tracks until now.
    if (importShadow_ && importShadow_->alpha() < 0.5) fadeTrackAreaViews(true);
    scheduleWaveLengthUpdate();
    updateTrackCount();
}

void DocumentController::documentDeletedTrack(Document*, VelmoraTrack*, std::uint32_t index) {
    updateUIForPlayState(false);
    if (table_) {
        // The selection is cleared while the row can still be found by its index; after the
        // deletion that index belongs to another row.
        if (WaveCell* cell = waveCellAtRow(std::int32_t(index)))
            if (auto wv = cell->waveView(); wv && wv->selection().length > 0)
                wv->setSelection({fnd::NSNotFound, 0});
        table_->deleteRowsAtIndexPaths({{0, std::int32_t(index)}}, ui::TableViewRowAnimation::Fade);
    }
    // With the last track gone, the shadow, top view and handle have nothing to frame and fade
    // out.
    if (document_->trackCount() == 0) fadeTrackAreaViews(false);
    scheduleWaveLengthUpdate();
    updateTrackCount();
}

void DocumentController::forceTableReloadFor(VelmoraTrack* track) {
    const std::uint32_t i = document_->indexOfTrack(track);
    // The reload makes the table ask for the cell again, which fills it afresh. A track no longer
    // in the document is ignored.
    if (table_ && i != fnd::NSNotFound) table_->reloadRowsAtIndexPaths({{0, std::int32_t(i)}}, ui::TableViewRowAnimation::Fade);
}

void DocumentController::refreshViewsFor(VelmoraTrack* track) {
    reflectWaveViewSelectionRange(targetWaveView_);
    updateWaveLengthsExcept(nullptr);
    // The scrubber follows just the targeted wave, so a change to another track leaves its
    // sequence alone.
    if (track && targetWaveView_ && targetWaveView_->userObject() == track && scrubber_)
        scrubber_->setSequence(track->sequence());
    stop();
}
