/*
 * Puts the editor and its rows' waveform views behind the interfaces the navigation panel talks
 * to. The bridge hands out two reusable wrappers, one for the editor's current target row and one
 * for a row the editor names, and turns a wrapper the panel passes back into its EditorWaveView
 * before calling the editor. Pointers to the editor and its views are borrowed, so the editor must
 * outlive the panel. The factory at the end builds bridge and panel as one object with one
 * lifetime.
 */
#include "editor/EditorNavigationBridge.h"

#include "core/engine/Tamburet.h"
#include "core/model/VelmoraTrack.h"
#include "editor/DocumentController.h"
#include "editor/WaveCell.h"

// ---------------------------------------------------------------------------------------------
// A row's waveform view

fnd::Range EditorNavigationWaveView::selection() const {
    return target_ ? target_->selection() : fnd::Range{fnd::NSNotFound, 0};
}

void EditorNavigationWaveView::setSelection(fnd::Range range) {
    if (target_) target_->setSelection(range);
}

bool EditorNavigationWaveView::showsSelection() const { return target_ && target_->showsSelection(); }

std::uint32_t EditorNavigationWaveView::sampleCount() const {
    const auto wave = target_ ? target_->wave() : nullptr;
    return wave ? wave->sampleCount() : 0;
}

double EditorNavigationWaveView::widthToSpan(double points) const {
    return target_ ? double(target_->widthToSpan(points)) : 0.0;
}

std::int64_t EditorNavigationWaveView::applyZeroSnapping(std::int64_t frame) const {
    return target_ ? target_->applyZeroSnapping(frame) : frame;
}

const void* EditorNavigationWaveView::userObject() const { return target_ ? target_->userObject() : nullptr; }

ui::View* EditorNavigationWaveView::typeLabel() const {
    // The label is a sibling of the waveform view, so it is looked up by tag from their common
    // superview; a view that is not in a row gives null.
    const auto view = target_ ? target_->view() : nullptr;
    ui::View* row = view ? view->superview() : nullptr;
    return row ? row->viewWithTag(rowtag::type) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The editor

NavigationWaveView* EditorNavigationBridge::navigationTargetWaveView() {
    EditorWaveView* view = editor_.targetWaveView();
    if (!view) return nullptr;
    // The same wrapper is handed out on each call, so a pointer kept from an earlier call follows
    // to the new target.
    target_.setTarget(view);
    return &target_;
}

NavigationWaveView* EditorNavigationBridge::navigationWaveView(EditorWaveView* view) {
    if (!view) return nullptr;
    told_.setTarget(view);
    return &told_;
}

ui::View* EditorNavigationBridge::navigationHostView() {
    return editor_.isViewLoaded() ? editor_.view() : nullptr;
}

void EditorNavigationBridge::setAudioActive(bool active) { editor_.setAudioActive(active); }

void EditorNavigationBridge::playFromLocation(std::uint32_t location) { editor_.playFromLocation(location); }

void EditorNavigationBridge::updatePlayPosition(std::uint32_t position) { editor_.updatePlayPosition(position); }

void EditorNavigationBridge::setSelectedTrack(const void* track) {
    // The panel carries a track as an opaque const pointer; it must really point to a VelmoraTrack
    // or be null, as the cast checks nothing.
    editor_.setSelectedTrack(static_cast<VelmoraTrack*>(const_cast<void*>(track)));
}

EditorWaveView* EditorNavigationBridge::editorViewOf(NavigationWaveView* view) {
    // A null view, or another NavigationWaveView implementation, casts to null, and the two
    // callers below then do nothing.
    auto* own = dynamic_cast<EditorNavigationWaveView*>(view);
    return own ? own->target() : nullptr;
}

void EditorNavigationBridge::reflectWaveViewSelectionRange(NavigationWaveView* view) {
    if (EditorWaveView* v = editorViewOf(view)) editor_.reflectWaveViewSelectionRange(v);
}

void EditorNavigationBridge::popupActionMenuForWaveView(NavigationWaveView* view) {
    if (EditorWaveView* v = editorViewOf(view)) editor_.popupActionMenuForWaveView(v);
}

void EditorNavigationBridge::hostPlay() { Tamburet::sharedInstance()->play(); }

// ---------------------------------------------------------------------------------------------

namespace {

/** The panel with its bridge: the bridge is made first and goes last. */
struct BridgedPanel {
    explicit BridgedPanel(DocumentController& editor)
        : bridge(editor),
          panel(&bridge, editor.playerUnits() ? &*editor.playerUnits() : nullptr, editor.scrubber()) {}
    EditorNavigationBridge bridge;
    DocumentNavigationAccessibilityUI panel;
};

} // namespace

std::shared_ptr<EditorNavigationPanel> makeEditorNavigationPanel(DocumentController& editor) {
    auto both = std::make_shared<BridgedPanel>(editor);
    // The aliasing constructor aims the pointer at the panel but shares ownership of the whole
    // BridgedPanel, so the last release destroys the panel and then the bridge.
    return std::shared_ptr<EditorNavigationPanel>(both, &both->panel);
}
