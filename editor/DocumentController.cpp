/*
 * Runs the life of one project's editing screen, from opening the document to closing it.
 * Construction loads the document and settles what happens to unused audio; loading the view then
 * arranges the table, play head and backdrop, and each appearance readies the audio graph and
 * wires the play button. The document's opened marker links the sessions: it is set on opening and
 * on return to the foreground, and cleared on backgrounding, termination and release, so finding
 * it at the next opening means an unclean end. Saving happens when the editor leaves the top of
 * the navigation stack or the application goes away. Release undoes it all in a fixed order,
 * cutting callbacks before the objects they reach.
 */
#include "editor/DocumentController.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "core/storage/OrvelWaveSequence.h"
#include "display/GradientView.h"
#include "display/InPlaceTextEditor.h"
#include "editor/EditorNavigationBridge.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/accessibility/Accessibility.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/touch/Recognizers.h"

#include <filesystem>

namespace {

std::function<bool()> gScreenReaderProbe;
std::function<std::shared_ptr<EditorNavigationPanel>(DocumentController*)> gPanelFactory;
std::function<bool()> gClipboardProbe;
// Read once, when an editor is created, so a later change does not affect editors that already
// exist.
bool gMultitasking = true;

fnd::UserDefaults& defaults() { return fnd::UserDefaults::standardUserDefaults(); }

/** A boolean setting with its own default when absent. */
bool boolSetting(const char* key, bool absent) {
    // The object is looked up first to tell a stored false from a missing key: with `absent` true,
    // a stored false gives false and a missing key gives true.
    const fnd::Value v = defaults().objectForKey(key);
    return v.isNull() ? absent : defaults().boolForKey(key);
}

// As with the boolean form, a stored 0 stays 0: a scrubbing volume turned right down does not come
// back as the default 0.5.
float floatSetting(const char* key, float absent) {
    const fnd::Value v = defaults().objectForKey(key);
    return v.isNull() ? absent : defaults().floatForKey(key);
}

} // namespace

void DocumentController::setScreenReaderProbe(std::function<bool()> probe) { gScreenReaderProbe = std::move(probe); }
void DocumentController::setNavigationPanelFactory(
    std::function<std::shared_ptr<EditorNavigationPanel>(DocumentController*)> factory) {
    gPanelFactory = std::move(factory);
}
void DocumentController::setMultitaskingSupported(bool supported) { gMultitasking = supported; }
void DocumentController::setClipboardProbe(std::function<bool()> probe) { gClipboardProbe = std::move(probe); }
// Without a probe the answer is false; the first test also keeps an empty std::function from being
// called, which would throw.
bool DocumentController::clipboardHasSequence() { return gClipboardProbe && gClipboardProbe(); }

// ---------------------------------------------------------------------------------------------
// Creation

DocumentController::DocumentController(std::string interfaceName, std::optional<std::string> documentName)
    : ui::ViewController(std::move(interfaceName)) {
    // A missing name and an empty one are treated alike: both start a new project under an unused
    // name.
    std::string name = documentName && !documentName->empty() ? *documentName : Document::unusedDocumentName();
    commonInit(name);
}

// Called from the constructor, so virtual calls made here reach this class's versions, not those
// of a derived editor. The opened marker must be read before markAsOpened sets it again, otherwise
// every opening would look like the aftermath of an unclean close.
void DocumentController::commonInit(const std::string& name) {
    // The flag is shared by all rows, and the destructor of an earlier editor leaves it true.
    WaveCell::setTearingDown(false);
    cellClass_ = [](const std::string& identifier, const ui::Rect& frame) {
        return std::make_shared<WaveCell>(identifier, frame);
    };

    document_ = std::make_unique<Document>(name);
    document_->setOwner(this);
    document_->load();

    // A marker left behind means the project was not closed cleanly: offer its unused audio
    // back. Without one, unused audio is garbage (the document keeps it when its state is in doubt).
    leftovers_ = document_->locateLeftovers();
    // A marked project with no leftovers gets neither the question nor a collection.
    if (document_->isOpened()) {
        if (!leftovers_.empty()) {
            // The answer arrives later in alertViewDidDismissWithButtonIndex; until then the paths
            // wait in leftovers_, and the field lets the destructor detach the alert.
            recoveryAlert_ = ui::AlertView::make(
                fnd::L("Recover Audio Files?"),
                fnd::L("Some leftover audio has been found. The files can be recovered and added to your project, "
                       "so you can listen and decide which to keep.\r\nIf you discard them, they will be "
                       "permanently lost."),
                this, fnd::L("Discard"), {fnd::L("Recover")});
            recoveryAlert_->setTag(kRecoverTag);
            recoveryAlert_->show();
        }
    } else {
        document_->garbageCollect();
    }
    document_->markAsOpened();

    // The viewing window starts as the whole project. For an empty one that is 0 to 0, which
    // recoverLeftovers later takes as the sign that nothing was on view.
    currentViewStartIndex_ = 0;
    currentViewStopIndex_ = document_->length();
    restrictViewChanges_ = false;
    firstEver_ = true;
    monitoring_ = false;
    liveScrubbing_ = boolSetting("scrubbing.selections", true);
    scrubber_ = std::make_unique<OrvelSequenceScrubber>(nullptr);
    autoLooping_ = boolSetting("playback.looping", false);
    scrubber_->setGain(floatSetting("scrubbing.volume", 0.5f));
    previewWorker_ = BackgroundWorker::create();
    previewWorker_->setDelegate(this);
    previewMode_ = 0;
    selectedTrackIndex_ = -1;

    // The handlers capture a bare `this`, so the destructor has to remove them all with
    // removeObserver(this).
    auto& centre = fnd::NotificationCenter::defaultCenter();
    centre.addObserver(this, kApplicationDidBecomeActiveNotification, nullptr,
                       [this](const fnd::Notification&) { becameActiveAgain(); });
    // Without multitasking there is no background save, and the termination handler does that
    // work.
    if (gMultitasking)
        centre.addObserver(this, kApplicationDidEnterBackgroundNotification, nullptr,
                           [this](const fnd::Notification&) { notifyBackgrounded(); });
    centre.addObserver(this, kApplicationWillTerminateNotification, nullptr,
                       [this](const fnd::Notification&) { notifyTerminated(); });
    centre.addObserver(this, kInputAvailabilityNotification, nullptr,
                       [this](const fnd::Notification&) { inputAvailabilityChanged(); });
}

// Callbacks are cut first, then playback and the audio graph go, then the views, and the document
// last, because the earlier steps may still use it.
DocumentController::~DocumentController() {
    WaveCell::setTearingDown(true);
    // Nothing scheduled may reach the editor once it has gone.
    fnd::cancelPreviousPerformRequests(this);
    // The timers are held weakly, so those already gone are skipped.
    for (auto& t : pollTimers_)
        if (auto timer = t.lock()) timer->invalidate();
    pollTimers_.clear();

    // Rows can outlive the editor for a while. Their meters are switched off and lose their level
    // sources before unreadyAudio takes the graph down; a row may lack either meter.
    enumerateWaveCells([](WaveCell& cell) {
        for (EditorMeter* m : {cell.meterLeft(), cell.meterRight()})
            if (m) {
                m->setActive(false);
                m->setMonitor({}, {});
            }
    });
    markedTracks_.clear();
    if (bubble_) {
        bubble_->removeFromSuperview();
        bubble_.reset();
    }
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // The delegate goes first, so a task that ends during the shutdown cannot call into a
    // half-destroyed editor.
    if (previewWorker_) {
        previewWorker_->setDelegate(nullptr);
        previewWorker_->shutdown();
        previewWorker_.reset();
    }
    removeProgressMonitors();
    // With the delegate gone, the dismissal does not come back as an answer. The files count as
    // discarded and fall to the collection at the end of this destructor.
    if (recoveryAlert_) {
        recoveryAlert_->setDelegate(nullptr);
        if (recoveryAlert_->isVisible()) recoveryAlert_->dismissWithClickedButtonIndex(recoveryAlert_->cancelButtonIndex(), false);
        recoveryAlert_.reset();
    }
    if (commandSheet_) {
        commandSheet_->setDelegate(nullptr);
        commandSheet_.reset();
    }
    // Passing null cuts the table's data source and delegate, and the next call clears the
    // button's actions; both objects may live on in the view tree.
    setTable(nullptr);
    setPlayPauseButton(nullptr);
    stop();
    previewSlice_.reset();
    cookedPreviewSlice_.reset();
    unreadyAudio();
    // The scrubber is disconnected by unreadyAudio; its record goes to the deferred release.
    scrubber_.reset();
    playHead_.reset();
    access_.reset();
    overviewBar_.reset();
    peakMixLeft_.reset();
    peakMixRight_.reset();
    timeBarSide_.reset();
    timeline_ = nullptr;
    loopButton_.reset();
    sidebarWidget_.reset();
    importShadow_.reset();

    // Only the saved state counts as in use: reload it, then collect what it does not name.
    document_->setOwner(nullptr);
    // Unloading drops unsaved changes, so audio that only those changes used is collected too. The
    // owner was cleared above so that the reload reports nothing to this dying object.
    document_->unload();
    document_->load();
    document_->garbageCollect();
    // Closed only after the collection: if the process died midway, the marker would remain and
    // the next opening would look for leftovers again.
    document_->markAsClosed();
    document_.reset();
}

// Only detaches the old table, and only when it is really replaced. The new one gets its data
// source and delegate in viewDidLoad.
void DocumentController::setTable(std::shared_ptr<ui::TableView> table) {
    if (table_ && table_ != table) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
    table_ = std::move(table);
}

void DocumentController::setPlayPauseButton(EditorPlayButton* button) {
    // The old button's actions capture this editor. The new button has none until viewWillAppear,
    // and setting the same button again clears its actions until then too.
    if (playPauseButton_) playPauseButton_->setActions({}, {}, {});
    playPauseButton_ = button;
}

// viewDidLoad connects the meters to the mixer, and only when both are present, so they should be
// given before the view loads.
void DocumentController::setMixMeters(std::shared_ptr<EditorMeter> left, std::shared_ptr<EditorMeter> right) {
    peakMixLeft_ = std::move(left);
    peakMixRight_ = std::move(right);
}

NotifyingUndoManager& DocumentController::undoManager() { return document_->undoManager(); }

// ---------------------------------------------------------------------------------------------
// The view

void DocumentController::loadView() {
    if (!interfaceName().empty()) ui::ViewController::loadView();
    // An interface that brought a view but no table is not enough: the built-in layout below then
    // replaces it.
    if (isViewLoaded() && table_) return;
    // Without an interface of its own the editor builds the parts its screens would give it.
    const ui::Rect screen{0, 0, 1024, 768};
    auto root = std::make_shared<CanRespondView>(screen);
    auto table = ui::TableView::make(ui::Rect{0, 44, screen.width(), screen.height() - 44});
    table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    table->setRowHeight(96);
    root->addSubview(table);
    // The tags on this view and the next are how viewDidLoad finds them, whether they come from
    // here or from an interface.
    auto backdrop = ui::View::make(ui::Rect{0, 0, screen.width(), screen.height()});
    backdrop->setTag(rowtag::backdrop);
    root->addSubview(backdrop);
    auto top = ui::View::make(ui::Rect{0, 0, screen.width(), 40});
    top->setTag(rowtag::topView);
    root->addSubview(top);
    loopButton_ = std::make_shared<ui::Button>(ui::Rect{0, 0, 44, 44});
    root->addSubview(loopButton_);
    setTable(table);
    setView(root);
}

// Without a table the set-up stops early and none of the rest is wired.
void DocumentController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    if (ui::NavigationController* nav = navigationController()) nav->setInteractivePopEnabled(false);
    if (!table_) return;

    // The default is taken before the zoom is applied: a 96-point row gives a default of 96 and a
    // zoomed height of 192. Read afterwards, the doubled height would become the base for later
    // zooming.
    defaultRowHeight_ = std::int32_t(table_->rowHeight());
    if (boolSetting("zoom.vertical", false)) table_->setRowHeight(2.0 * defaultRowHeight_);

    if (peakMixLeft_ && peakMixRight_) {
        std::weak_ptr<const void> self = weak_from_this();
        peakMixLeft_->setMonitor(self, [this] { return getMixerOutputPeakLeft(); });
        peakMixRight_->setMonitor(self, [this] { return getMixerOutputPeakRight(); });
        peakMixLeft_->setActive(false);
        peakMixRight_->setActive(false);
    }
    if (loopButton_) {
        loopButton_->setSelected(autoLooping_);
        loopButton_->addTarget(this, "toggleLoop:", ui::ControlEventTouchUpInside, [this](ui::Control*) { toggleLoop(); });
    }
    if (overviewBar_) {
        const Gradient g(Colour(1.0f, 1.0f), Colour(0.7f, 1.0f));
        overviewBar_->setGradient(&g);
        overviewBar_->setBottomRight({0, overviewBar_->frame().height()});
        updateOverviewBar();
    }
    if (timeline_ && timeBarSide_) {
        // The timeline moves left and widens by the same 128 points, so its right edge stays put:
        // x 128 and width 896 become x 0 and width 1024, both ending at 1024.
        if (boolSetting("sidebar.tucked", false)) {
            ui::Rect side = timeBarSide_->frame();
            side.origin.x -= kSidebarWidth;
            timeBarSide_->setFrame(side);
            if (auto line = timelineView_.lock()) {
                ui::Rect r = line->frame();
                r.origin.x -= kSidebarWidth;
                r.size.width += kSidebarWidth;
                line->setFrame(r);
            }
        }
        timeline_->setViewFrom(currentViewStartIndex_, currentViewStopIndex_, document_->length());
    }

    ui::View* root = view();
    // viewWithTag gives a plain pointer, so the owning pointer is found among the siblings and
    // kept before removal; otherwise leaving the superview could destroy the view.
    if (ui::View* v = root->viewWithTag(rowtag::backdrop)) {
        for (const auto& sub : v->superview()->subviews())
            if (sub.get() == v) backdropView_ = sub;
        v->removeFromSuperview();
    }
    // Both conditions must hold: a 480-point screen at scale 1 counts as low resolution, but not
    // at scale 2, nor does a 768-point screen at scale 1.
    lowResolution_ = ui::Screen::bounds().height() < 500 && ui::Screen::scale() <= 1;

    // Starts invisible. As a subview of the table it scrolls with the rows.
    playHead_ = std::make_shared<ui::ImageView>(ui::Image::imageNamed("PlayHead.png"));
    playHead_->setAlpha(0);
    playHead_->setContentMode(ui::ContentMode::ScaleToFill);
    table_->addSubview(playHead_);

    auto background = std::make_shared<ui::ImageView>(
        ui::Image::imageNamed(lowResolution_ ? "wooden backdrop lorez.jpg" : "wooden backdrop.jpg"));
    if (backdropView_) background->addSubview(backdropView_);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addTarget(this, "backgroundTapped", [this](ui::GestureRecognizer&) { backgroundTapped(); });
    ui::addGestureRecognizer(*background, tap);
    // The tap recogniser can fire only while the view takes touches, which image views commonly do
    // not by default.
    background->setUserInteractionEnabled(true);
    table_->setBackgroundView(background);

    if (ui::View* v = root->viewWithTag(rowtag::topView)) {
        for (const auto& sub : v->superview()->subviews())
            if (sub.get() == v) topView_ = sub;
        v->removeFromSuperview();
        ui::Rect f = topView_->frame();
        // Puts the view just above row 0: at 40 points high it spans -40 to 0 and shows only when
        // the table is pulled down.
        f.origin.y = -f.height();
        topView_->setFrame(f);
        topView_->setAlpha(document_->trackCount() > 0 ? 0.5 : 0.0);
        table_->addSubview(topView_);
    }
    table_->setTableFooterView(ui::View::make(ui::Rect{0, 0, 10, 30}));
    if (screenReaderRunning()) makeNavigationPanel();

    // Attached last, so that no row is asked for before the row height and the surrounding views
    // are in place.
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    table_->reloadData();
}

bool DocumentController::screenReaderRunning() const {
    return gScreenReaderProbe ? gScreenReaderProbe() : ui::Accessibility::isVoiceOverRunning();
}

void DocumentController::makeNavigationPanel() {
    access_ = gPanelFactory ? gPanelFactory(this) : makeEditorNavigationPanel(*this);
}

void DocumentController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The graph is built while the session is active, which is then released again.
    setAudioActive(true);
    readyAudio();
    setAudioActive(false);
    // Only the first appearance zooms out; coming back from another screen keeps the user's zoom.
    // viewDidAppear clears the flag.
    if (firstEver_) zoomOutFull();
    // Wired on each appearance rather than once at loading, as a button may be given or replaced
    // after the view has loaded.
    if (playPauseButton_)
        playPauseButton_->setActions([this] { playPausePressed(); }, [this] { playPauseTapped(); },
                                     [this] { playPauseHeld(); });
}

void DocumentController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (table_) table_->flashScrollIndicators();
    if (isViewLoaded()) view()->becomeFirstResponder();
    // Runs half a second later with a bare `this`; the destructor cancels it if the editor goes
    // first.
    fnd::performSelector(this, "updateWaveLengthsExcept:", 0.5, [this] { updateWaveLengthsExcept(nullptr); });
    firstEver_ = false;
}

void DocumentController::zoomOutFull() {
    dismissOverlay();
    // A null reporter means no row is skipped. An empty project keeps its window as it is.
    if (document_->trackCount() > 0) waveViewViewingFrom(nullptr, 0, document_->length(), 0);
}

void DocumentController::waveViewViewingFrom(EditorWaveView* reporter, std::int64_t start, std::int64_t stop,
                                             std::uint32_t update) {
    // The stored window starts at 0 or later and never ends before it starts: -500 to 1000 is kept
    // as 0 to 1000, and 2000 to 1500 becomes the empty 2000 to 2000. The rows get the values as
    // passed, the timeline the stored ones.
    currentViewStartIndex_ = std::uint32_t(std::max<std::int64_t>(0, start));
    currentViewStopIndex_ = std::uint32_t(std::max<std::int64_t>(start, stop));
    enumerateWaveCells([&](WaveCell& cell) {
        if (auto wv = cell.waveView(); wv && wv.get() != reporter) wv->setViewFrom(start, stop, update);
    });
    if (timeline_) timeline_->setViewFrom(currentViewStartIndex_, currentViewStopIndex_, document_->length());
}

// Clears away whatever is open over the editor before it is left. The document itself is written
// by viewWillDisappear, once the editor is no longer on top of the stack.
void DocumentController::saveAndExit() {
    updateUIForPlayState(false);
    dismissOverlay();
    if (commandSheet_) {
        // The delegate is cleared first so that closing the sheet is not reported as a choice.
        commandSheet_->setDelegate(nullptr);
        commandSheet_->dismissWithClickedButtonIndex(commandSheet_->cancelButtonIndex(), true);
        commandSheet_.reset();
    }
    fnd::NotificationCenter::defaultCenter().postNotificationName(kInPlaceEditorDismissNotification, this);
}

void DocumentController::viewWillDisappear(bool animated) {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kInPlaceEditorDismissNotification, this);
    if (audioActive_) stop();
    // The stack changes before will-disappear: popped, the editor has left it; covered by a pushed
    // screen, it is no longer on top. A screen presented over it changes neither.
    ui::NavigationController* nav = navigationController();
    // Saving matters here because the destructor reloads the saved state and collects audio it
    // does not name. Without a navigation controller, only the background and termination handlers
    // save.
    if (nav && nav->topViewController() != this && document_->modified()) {
        fnd::Log("Saving document");
        document_->save();
    }
    ui::ViewController::viewWillDisappear(animated);
}

// ---------------------------------------------------------------------------------------------
// Application events

void DocumentController::didReceiveMemoryWarning() {
    ui::ViewController::didReceiveMemoryWarning();
    enumerateWaveCells([](WaveCell& cell) {
        if (auto wv = cell.waveView()) wv->didReceiveMemoryWarning();
    });
    // Keep what the project uses and whatever a player or the scrubber holds right now.
    std::set<std::string> keep = document_->wavesInUse();
    // A sequence counts either as a list of waves on disk or as a single wave; null or any other
    // kind adds nothing.
    auto addSequence = [&keep](const std::shared_ptr<const WaveSequenceAccess>& s) {
        if (auto seq = std::dynamic_pointer_cast<const OrvelWaveSequence>(s))
            for (const auto& wave : seq->onDiskSourceList()) keep.insert(wave->filename());
        else if (auto wave = std::dynamic_pointer_cast<const OrvelWave3>(s))
            keep.insert(wave->filename());
    };
    if (playerUnits_)
        for (const auto& p : *playerUnits_) addSequence(p->sequence());
    if (scrubber_) addSequence(scrubber_->sequence());
    addSequence(previewSlice_);
    addSequence(cookedPreviewSlice_);
    // Has to follow all the gathering above: a file missing from the set would be unmapped while a
    // player or preview still reads it.
    OrvelWaveDatabase::sharedInstance().unmapWavesExcept(keep);
}

void DocumentController::readSettings() {
    liveScrubbing_ = boolSetting("scrubbing.selections", true);
    if (scrubber_) scrubber_->setGain(floatSetting("scrubbing.volume", 0.5f));
}

void DocumentController::applyRowSettings() {
    const bool selectVisible = boolSetting("gestures.select-visible", false);
    const bool zoom = boolSetting("gestures.zoom", false);
    const bool snap = boolSetting("scrubbing.snap-to-zeroes", true);
    enumerateWaveCells([&](WaveCell& cell) {
        if (auto wv = cell.waveView()) {
            wv->setDoubleTapToSelect(selectVisible);
            wv->setDoubleTapToZoom(zoom);
            wv->setSnapToZeroes(snap);
        }
    });
}

// Settings may have changed while the application was away, and a screen reader may have been
// switched on or off, so both are looked at again and the panel is made or dropped to match.
void DocumentController::becameActiveAgain() {
    defaults().synchronize();
    readSettings();
    applyRowSettings();
    const bool running = screenReaderRunning();
    if (access_ && !running) access_.reset();
    else if (!access_ && running) makeNavigationPanel();
    // Undoes the markAsClosed of notifyBackgrounded. Without it, a crash from here on would pass
    // for a clean close and the next opening would collect the unsaved audio instead of offering
    // it.
    document_->markAsOpened();
    fnd::performSelector(this, "checkFreeSpace", 1.0, [this] { checkFreeSpace(); });
}

void DocumentController::notifyBackgrounded() {
    // Audio goes on in the background, and the project stays marked as open.
    if (isRecording() || buttonShowsPlaying_) return;
    stop();
    if (document_->modified()) {
        fnd::Log("Autosaving document [bg]");
        document_->save();
    }
    // Follows the save, because a suspended application may be ended without further notice. It is
    // done for an unmodified project too.
    document_->markAsClosed();
}

// Unlike the background handler, this does not wait for recording or playback, since the process
// is about to end.
void DocumentController::notifyTerminated() {
    if (document_->modified()) {
        fnd::Log("Autosaving document [term]");
        document_->save();
    }
    document_->markAsClosed();
}

void DocumentController::inputAvailabilityChanged() {
    // The button may not exist yet, in which case there is nothing to update.
    if (recordButton_) recordButton_->setEnabled(aud::AudioSession::sharedInstance().inputAvailable());
}

// ---------------------------------------------------------------------------------------------
// The recovery offer

void DocumentController::alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int index) {
    if (alert.tag() == kVeryLongTag) {
        // This form of any_cast gives null instead of throwing when the alert carries something
        // else. The result points into the alert, so the request is copied before the import
        // starts.
        const auto* kept = std::any_cast<PendingImport>(&alert.userObject());
        if (index == alert.cancelButtonIndex() || !kept) return;
        const PendingImport pending = *kept;
        // The outer optional separates two cases: no view was given, and confirm stays null, or
        // one was given but has since gone, and lock() returns null.
        std::shared_ptr<ui::View> shown = pending.confirmView ? pending.confirmView->lock() : nullptr;
        ui::View* confirm = shown.get();
        // A confirmation view that has gone in the meantime is replaced by the editor's own.
        if (pending.confirmView && !confirm && isViewLoaded()) confirm = view();
        importFileAtPath(pending.path, pending.forcibly, confirm);
        return;
    }
    if (alert.tag() == kQuickExportTag) {
        if (index != alert.cancelButtonIndex()) presentExportController(EditorServices::shared().makeExportScreen(*this));
        return;
    }
    if (alert.tag() != kRecoverTag) return;
    // Discard keeps the files until the editor is released, when garbage collection takes them.
    if (index != alert.cancelButtonIndex()) recoverLeftovers();
    // The alert is still running this callback, so its last reference is handed to the run loop
    // rather than dropped here, which could destroy it in mid-call.
    if (recoveryAlert_.get() == &alert) fnd::RunLoop::main().releaseAtEndOfTurn(std::move(recoveryAlert_));
}

void DocumentController::recoverLeftovers() {
    // Noted before any track is added. Only an empty window is zoomed out afterwards; otherwise
    // the user's current view is kept.
    const bool wasEmpty = currentViewStopIndex_ <= currentViewStartIndex_;
    const std::string folder = document_->audioFilePath("");
    for (const std::string& path : leftovers_) {
        const std::filesystem::path p(path);
        // The folder is shared with the desktop: anything may lie there. Only real waves come back.
        auto wave = OrvelWave3::waveWithContentsOfFile(p.filename().string(), folder);
        if (!wave) {
            fnd::Log("Not recovering %@: not a wave", p.filename().string());
            continue;
        }
        auto sequence = OrvelWaveSequence::sequenceWithWave(wave);
        if (!sequence) continue;
        // The track is named without the extension: "take 3.wav" becomes "take 3".
        document_->addTrack(VelmoraTrack::trackWithOwner(document_.get(), sequence, p.stem().string()));
    }
    // Emptied even when some files were skipped, so a second call cannot add the same tracks
    // again.
    leftovers_.clear();
    if (wasEmpty && document_->trackCount() > 0) zoomOutFull();
}

