// Filter preview and application: the editor opens the filter browser, renders previews of the
// chosen filter over the selection on its preview worker (player 0 plays them), applies the
// filter under a blocking overlay, and in the create mode runs a generator into a new track.
// Main thread only; the renders run on the preview worker and on the apply task's thread.

#include "editor/DocumentController.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "core/engine/Tamburet.h"
#include "core/model/Document.h"
#include "core/model/NotifyingUndoManager.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWaveSequence.h"
#include "display/ProgressMonitorView.h"
#include "display/WaveView2.h"
#include "editor/EditorDisplayPorts.h"
#include "effects/framework/CookTasks.h"
#include "effects/framework/FilterDatabase.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace {

/** The registry's own reference to a filter. A filter of another registry (a test's) is kept
    alive by whoever lists it. */
std::shared_ptr<VelmoraFilter> ownedFilter(VelmoraFilter& filter) {
    std::shared_ptr<VelmoraFilter> listed = FilterDatabase::sharedDatabase().filterNamed(filter.className());
    if (listed.get() == &filter) return listed;
    return std::shared_ptr<VelmoraFilter>(std::shared_ptr<VelmoraFilter>(), &filter);
}

} // namespace

/** The editor's play button as a preview drives it: progress ring and busy spinner. A task may
    outlive the editor, so the button is looked up through the editor on every call. */
class DocumentController::PreviewButton final : public PreviewProgressButton {
public:
    explicit PreviewButton(DocumentController* editor) : editor_(editor) {}
    void detach() { editor_ = nullptr; }

    float progress() const override {
        if (MagicPlayButton* b = magic()) return b->progress();
        if (PreviewProgressButton* p = port()) return p->progress();
        return last_;
    }
    void setProgress(float progress) override {
        last_ = progress;
        if (EditorPlayButton* b = button()) b->setProgress(progress);
    }
    void setBusy(bool busy) override {
        if (MagicPlayButton* b = magic())
            b->setBusy(busy);
        else if (PreviewProgressButton* p = port())
            p->setBusy(busy);
    }

private:
    EditorPlayButton* button() const { return editor_ ? editor_->playPauseButton_ : nullptr; }
    MagicPlayButton* magic() const {
        auto* p = dynamic_cast<PlayButtonPort*>(button());
        return p ? p->button() : nullptr;
    }
    /** A button that answers the preview's calls itself. */
    PreviewProgressButton* port() const { return dynamic_cast<PreviewProgressButton*>(button()); }

    DocumentController* editor_;
    float last_ = 0;
};

struct DocumentController::FilterLinks {
    explicit FilterLinks(DocumentController* editor)
        : owner(editor), previewButton(std::make_shared<PreviewButton>(editor)) {}
    ~FilterLinks() {
        previewButton->detach();
        for (const auto& weak : browsers)
            if (auto browser = weak.lock(); browser && browser->delegate() == owner) browser->setDelegate(nullptr);
    }
    DocumentController* owner;
    std::shared_ptr<PreviewButton> previewButton;
    std::vector<std::weak_ptr<FilterBrowserController>> browsers;
};

DocumentController::FilterLinks& DocumentController::filterLinks() {
    if (!filterLinks_) filterLinks_ = std::make_shared<FilterLinks>(this);
    return *filterLinks_;
}

WaveCell* DocumentController::targetRow() const {
    WaveCell* row = nullptr;
    if (!targetWaveView_) return nullptr;
    const_cast<DocumentController*>(this)->enumerateWaveCells([&](WaveCell& cell) {
        if (cell.waveView().get() == targetWaveView_) row = &cell;
    });
    return row;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing the browser

std::shared_ptr<ui::ViewController> DocumentController::filterBrowser(std::int32_t mode) {
    auto browser = std::make_shared<FilterBrowserController>();
    browser->setBrowserMode(mode);
    browser->setDelegate(this);
    FilterLinks& links = filterLinks();
    std::erase_if(links.browsers, [](const std::weak_ptr<FilterBrowserController>& b) { return b.expired(); });
    links.browsers.push_back(browser);
    return browser;
}

void DocumentController::dismissFilterBrowser() {
    previewFilter_ = nullptr;
    previewOptions_ = fnd::Value();
    previewMode_ = 0;
}

namespace {
/** The target row's selection overlay (or, without one, the row's view): where the browser opens. */
ui::View* selectionAnchor(EditorWaveView* target) {
    if (!target) return nullptr;
    const auto view = target->view();
    auto* wave = dynamic_cast<WaveView2*>(view.get());
    return wave && wave->selectionView() ? static_cast<ui::View*>(wave->selectionView()) : view.get();
}
} // namespace

void DocumentController::more() { showFilters(0, selectionAnchor(targetWaveView_)); }

void DocumentController::generate() { showFilters(1, selectionAnchor(targetWaveView_)); }

void DocumentController::generateNewTrack(ui::View* sender) {
    previewMode_ = 1;
    showFilters(2, sender);
}

// ---------------------------------------------------------------------------------------------
// Previews

DocumentController::Sequence DocumentController::getSequence() const {
    // While a selection is being moved, playback and the screens get the moved result.
    if (relocationData_) return targetWaveView_ ? targetWaveView_->wave() : nullptr;
    return previewMode_ == 0 ? previewSlice_ : nullptr;
}

void DocumentController::updatePreviewOfFilter(VelmoraFilter* filter, const FilterOptionsDictionary* options,
                                               bool playWhenDone) {
    previewFilter_ = filter;
    previewOptions_ = options ? *options : fnd::Value();
    cookPreviewSliceInBackground(false, playWhenDone);
}

void DocumentController::cookPreviewSliceInBackground(bool useNow, bool playWhenDone) {
    if (previewWorker_) previewWorker_->cancelAllTasks();
    fullyCooked_ = false;
    Sequence sequence = getSequence();
    // Until a render arrives, player 0 plays the plain slice.
    if (useNow || !previewFilter_) cookedPreviewSlice_ = sequence;
    if (!previewFilter_ || !sequence || !previewWorker_) return;
    auto task = CookPreviewTask::cookPreviewOf(sequence, ownedFilter(*previewFilter_), previewOptions_,
                                               filterLinks().previewButton, document_->audioFilePath(""));
    task->setAutoplayFlag(playWhenDone);
    previewWorker_->addTask(task);
}

void DocumentController::backgroundWorkerTask(BackgroundWorker*, const std::shared_ptr<BackgroundWorkerTask>& task,
                                              bool finished) {
    auto preview = std::dynamic_pointer_cast<CookPreviewTask>(task);
    if (!finished || !preview) return;
    // A render of something no longer previewed (the selection went, the browser closed, a move
    // began) is dropped as a cancelled one is; so is a run that gave no audio.
    if (!previewFilter_ || preview->filter().get() != previewFilter_ || preview->sequence() != getSequence()) return;
    FilterResult result = preview->resultSequence();
    if (!result) return;
    cookedPreviewSlice_ = result;
    fullyCooked_ = true;
    const bool autoplay = preview->autoplayFlag();
    if (!playerUnits_ || playerUnits_->empty()) {
        if (autoplay) play();
        return;
    }
    OrvelSequencePlayer* player0 = (*playerUnits_)[0].get();
    const std::uint32_t position = player0->playPosition();
    const bool wasActive = audioActive_;
    Tamburet* host = Tamburet::sharedInstance();
    // The switch happens in silence; playback goes on at the same place with the render.
    if (wasActive) host->stop();
    setPlayer(player0, 0, cookedPreviewSlice_, targetRow());
    player0->setLooping(autoLooping_);
    updatePlayPosition(position);
    if (!wasActive) {
        // Asked to play when done: through the transport, so the button and the poll follow.
        if (autoplay) play();
        return;
    }
    if (autoplay) player0->play();
    host->play();
}

void DocumentController::filterPreviewTogglePlaying() {
    playPausePressed();
    rewind();
    playPauseTapped();
}

// ---------------------------------------------------------------------------------------------
// Applying

void DocumentController::filterBrowserApplyFilter(FilterBrowserController& browser, VelmoraFilter& filter,
                                                  const FilterOptionsDictionary* options) {
    // Closing the browser below lets it go: it stays alive until the end of this turn, since it
    // is still answering the user, and its release switches the preview off only after the apply.
    const std::int32_t mode = browser.browserMode();
    if (auto keep = browser.weak_from_this().lock()) fnd::RunLoop::main().post([keep] {});
    const std::shared_ptr<VelmoraFilter> applied = ownedFilter(filter);
    if (previewWorker_) previewWorker_->cancelAllTasks();
    const FilterOptionsDictionary finalOptions = FilterOptionsForFinalRender(options ? *options : fnd::Value());
    const std::string name = applied->localizedName();

    if (mode == 2) {
        applyGeneratorAsNewTrack(applied, finalOptions);
        return;
    }

    EditorWaveView* target = targetWaveView_;
    VelmoraTrack* track = trackOf(target);
    if (!target || !track) return;
    const fnd::Range selection = target->selection();
    if (selection.location == fnd::NSNotFound) return;

    if (selection == previewRange_ && options && *options == previewOptions_ && applied.get() == previewFilter_) {
        fnd::Log("Settings unchanged");
        auto cooked = std::dynamic_pointer_cast<const OrvelWaveSequence>(cookedPreviewSlice_);
        if (cooked && cookedPreviewSlice_ != previewSlice_ && fullyCooked_) {
            fnd::Log("Can use?");
            dismissFilterBrowser();
            if (!track->replaceSliceFrom(selection.location, selection.length, cooked)) {
                fnd::Log("Filter result not applied: the track refused it");
                return;
            }
            // The render is now the selection itself; the browser's release may have reset it.
            previewSlice_ = cooked;
            cookedPreviewSlice_ = cooked;
            fullyCooked_ = false;
            previewRange_ = {selection.location, cooked->sampleCount()};
            target->setNeedsDisplay();
            target->setSelection(previewRange_);
            fnd::Log("Bypass-filtered (%@)", name);
            document_->undoManager().setActionName(name);
            if (scrubber_) scrubber_->setSequence(target->wave());
            updateWaveLengthsExcept(track);
            return;
        }
    }

    dismissFilterBrowser();
    auto task = CookFilterTask::cook(track->sliceFrom(selection.location, selection.length), applied, finalOptions,
                                     document_->audioFilePath(""));
    task->setTrack(track->shared_from_this());
    task->setRange(selection);
    disableToolbar();
    // The registry has one object per filter: no preview may run beside the final render.
    if (previewWorker_) {
        previewWorker_->cancelAllTasks();
        previewWorker_->waitForAllTasks();
    }
    runUnderProgress(task, view(), ProgressMonitorBlocking, name, this);
}

void DocumentController::applyGeneratorAsNewTrack(const std::shared_ptr<VelmoraFilter>& filter,
                                                  const FilterOptionsDictionary& options) {
    dismissFilterBrowser();
    document_->ensureDocumentExists();
    // The generator may still be rendering a preview of an effect mode: one run at a time.
    if (previewWorker_) previewWorker_->waitForAllTasks();
    if (targetWaveView_ && targetWaveView_->selection().location != fnd::NSNotFound)
        targetWaveView_->setSelection({fnd::NSNotFound, 0});
    FilterResult result = FilterRun(*filter, nullptr, options, nullptr, document_->audioFilePath(""));
    if (!result) return;
    const std::string name = filter->localizedName();
    document_->addTrack(VelmoraTrack::trackWithOwner(document_.get(), result, name));
    if (currentViewStartIndex_ == currentViewStopIndex_) waveViewViewingFrom(nullptr, 0, document_->length(), 0);
    document_->undoManager().setActionName(name);
}

void DocumentController::cookFilterTaskCompleted(CookFilterTask& task) {
    FilterResult result = task.resultSequence();
    std::shared_ptr<VelmoraTrack> track = task.track();
    const fnd::Range range = task.range();
    const std::shared_ptr<VelmoraFilter> filter = task.filter();
    // A track that has left the project meanwhile takes nothing.
    const bool inProject = track && document_->indexOfTrack(track.get()) != fnd::NSNotFound;
    if (!result || !inProject || range.location == fnd::NSNotFound ||
        !track->replaceSliceFrom(range.location, range.length, result)) {
        enableToolbar();
        return;
    }
    const std::string name = filter ? filter->localizedName() : std::string();
    previewSlice_ = result;
    previewRange_ = {range.location, result->sampleCount()};
    cookedPreviewSlice_.reset();
    fullyCooked_ = false;
    EditorWaveView* row = editorWaveViewForTrack(track.get());
    if (row) {
        row->setNeedsDisplay();
        row->setSelection(previewRange_);
    }
    fnd::Log("Filtered (%@)", name);
    document_->undoManager().setActionName(name);
    if (scrubber_) scrubber_->setSequence(row ? row->wave() : track->sequence());
    updateWaveLengthsExcept(track.get());
    enableToolbar();
    if (filter)
        fnd::performSelector(this, "postUpdateCallback:", 1.0, [this, filter] { filter->postUpdateCallback(this); });
}
