#pragma once
// The screen-reader navigation panel over the real editor: what the panel asks of its editor and
// of a row's waveform view, answered by a DocumentController and its rows' EditorWaveViews.
// Main thread only.

#include "editor/DocumentNavigationAccessibilityUI.h"

#include <memory>

class DocumentController;
class EditorWaveView;

/** A row's waveform view as the panel sees it; it stands for one view at a time. */
class EditorNavigationWaveView final : public NavigationWaveView {
public:
    EditorWaveView* target() const { return target_; }
    void setTarget(EditorWaveView* view) { target_ = view; }

    fnd::Range selection() const override;
    void setSelection(fnd::Range range) override;
    bool showsSelection() const override;
    /** Frames of the sequence the row shows. */
    std::uint32_t sampleCount() const override;
    double widthToSpan(double points) const override;
    std::int64_t applyZeroSnapping(std::int64_t frame) const override;
    const void* userObject() const override;
    /** The row's type text, beside the waveform view in the row. */
    ui::View* typeLabel() const override;

private:
    EditorWaveView* target_ = nullptr; // not owned
};

/** The editor's operations under the names the panel uses. Neither owns the other; the panel made
    by makeEditorNavigationPanel keeps its bridge for as long as it lives. */
class EditorNavigationBridge final : public NavigationPanelDelegate {
public:
    explicit EditorNavigationBridge(DocumentController& editor) : editor_(editor) {}

    NavigationWaveView* navigationTargetWaveView() override;
    NavigationWaveView* navigationWaveView(EditorWaveView* view) override;
    /** The editor's view once it is loaded (never loads it). */
    ui::View* navigationHostView() override;
    void setAudioActive(bool active) override;
    void playFromLocation(std::uint32_t location) override;
    void updatePlayPosition(std::uint32_t position) override;
    void setSelectedTrack(const void* track) override;
    void reflectWaveViewSelectionRange(NavigationWaveView* view) override;
    void popupActionMenuForWaveView(NavigationWaveView* view) override;
    void hostPlay() override;

private:
    static EditorWaveView* editorViewOf(NavigationWaveView* view);

    DocumentController& editor_;
    /** The target row, and a row the editor tells the panel about: separate, so that telling
        never changes the view the panel is working on. */
    EditorNavigationWaveView target_, told_;
};

/** A DocumentNavigationAccessibilityUI over the editor, its players and its scrubber. */
std::shared_ptr<EditorNavigationPanel> makeEditorNavigationPanel(DocumentController& editor);
