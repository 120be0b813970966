#pragma once
// The editing screen of one open project. The tablet and phone editors derive from it and only
// present things; everything the editor decides lives here, spread over several files:
//   DocumentController.cpp            fields, creation, release, appearing, saving, memory warnings
//   DocumentController_Transport.cpp  the audio graph on the engine host, play/pause/stop, the poll
//   DocumentController_Table.cpp      the track table, its rows and the document's callbacks
//
// The editor owns its document, its players, the scrubber and the preview worker. It is the
// document's owner and hears of track insertions and removals through DocumentOwner. Main
// thread only: user actions, notifications, timers and delayed performs all arrive there.

#include "core/model/DocumentOwner.h"
#include "core/storage/WaveSequenceAccess.h"
#include "core/tasks/BackgroundWorker.h"
#include "core/tasks/ImportTask.h"
#include "core/tasks/MixdownTask.h"
#include "core/tasks/ProgressMonitorOperation.h"
#include "effects/screens/FilterBrowserController.h"
#include "effects/screens/VelmoraFilterController.h"
#include "editor/EditorPorts.h"
#include "editor/EditorServices.h"
#include "editor/WaveCell.h"
#include "platform/foundation/Range.h"
#include "platform/media/MediaItem.h"
#include "platform/foundation/Threading.h"
#include "platform/foundation/Value.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/touch/GestureRecognizer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Document;
class GradientView;
class InPlaceTextEditor;
class NotifyingUndoManager;
class OrvelSequencePlayer;
class OrvelSequenceScrubber;
class VelmoraDialView;
class VelmoraFilter;
class VelmoraTrack;
class CookFilterTask;
class ImportAssetTask;
class ProgressMonitorView;
class TaskPresenter;
struct SelectionRelocationData;

namespace fnd {
class Timer;
}
namespace ui {
class ActionSheet;
class BarButtonItem;
class Button;
class ImageView;
class UndoManager;
} // namespace ui

class DocumentController : public ui::ViewController,
                           public DocumentOwner,
                           public ui::TableViewDataSource,
                           public ui::TableViewDelegate,
                           public ui::AlertViewDelegate,
                           public ui::GestureRecognizerDelegate,
                           public BackgroundWorkerDelegate,
                           public FilterBrowserDelegate,
                           public FilterPreviewPlaybackController,
                           public ui::ActionSheetDelegate,
                           public ui::TextFieldDelegate,
                           public ProgressMonitorDelegate,
                           public MixdownTaskDelegate,
                           public ImportTaskDelegate {
public:
    using PlayerPtr = std::shared_ptr<OrvelSequencePlayer>;
    using Sequence = std::shared_ptr<const WaveSequenceAccess>;

    static constexpr std::uint32_t kRecoverTag = fnd::fourCC("rcov");
    static constexpr std::uint32_t kMaxTracks = 32;
    static constexpr std::uint32_t kMixerBuses = 34;
    static constexpr std::uint32_t kPassThroughBus = 32;
    static constexpr std::uint32_t kScrubberBus = 33;
    static constexpr double kSidebarWidth = 128;

    /** The editor of the named project, or of a new one under the first unused name when
        `documentName` is empty. Loads the project, offers or collects leftover audio and marks it
        opened; the view is built on first use. */
    DocumentController(std::string interfaceName, std::optional<std::string> documentName);
    /** The release steps: rows stop polling, the worker shuts down, the audio graph is torn down,
        then the document reloads its saved state, collects its garbage and is closed. */
    ~DocumentController() override;

    // View controller
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;

    // Life
    virtual void saveAndExit();
    virtual void presentOverlay(std::shared_ptr<ui::ViewController> screen, ui::View* anchor) {
        (void)screen;
        (void)anchor;
    }
    virtual void dismissOverlay() {}
    /** Opens the recording screen from `sender` once the microphone may be used; the forms present it. */
    virtual void recordNewTrack(ui::View* sender) { (void)sender; }
    /** Closes the recording screen. */
    virtual void dismissRecording() {}
    void zoomOutFull();
    /** Every row shows the viewing window [start, stop); the reporting row already does. */
    virtual void waveViewViewingFrom(EditorWaveView* reporter, std::int64_t start, std::int64_t stop,
                                     std::uint32_t update);
    NotifyingUndoManager& undoManager();
    void becameActiveAgain();
    void notifyBackgrounded();
    void notifyTerminated();
    void inputAvailabilityChanged();

    // Alerts (the recovery offer)
    void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int index) override;
    /** Adds one track per leftover wave file that opens as a wave, named after the file. */
    void recoverLeftovers();

    // Audio graph
    bool audioActive() const { return audioActive_; }
    void setAudioActive(bool active);
    void readyAudio();
    void unreadyAudio();
    std::uint8_t playerTrackCount() const;
    void setPlayerTrackCount(std::uint8_t count);
    void setPlayer(OrvelSequencePlayer* player, std::uint32_t bus, Sequence sequence, WaveCell* meters);
    float getMixerOutputPeakLeft() const;
    float getMixerOutputPeakRight() const;
    /** Whether the graph's one-time set-up (34 buses, input enabled) has been done in this process. */
    static bool audioGraphSetUp();

    // Transport
    void playFromLocation(std::uint32_t location);
    void play();
    void playFrom();
    void pause();
    void stop();
    void rewind();
    void toggleLoop();
    void playPausePressed();
    void playPauseTapped();
    void playPauseHeld();
    void updateUIForPlayState(bool playing);
    void updatePlayPosition(std::uint32_t position);
    void audioActivityMonitor(fnd::Timer& timer);

    // Preview state used by the transport; filled by the selection and filter commands.
    /** The moved result while a selection is being moved; otherwise the selection's slice, except
        while the browser creates a new track (nothing to preview against); null without either. */
    virtual Sequence getSequence() const;

    // Table
    std::int32_t numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    std::int32_t tableViewNumberOfRowsInSection(ui::TableView& table, std::int32_t section) override;
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<ui::TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(ui::TableView&,
                                                                                     const ui::IndexPath&) override {
        return ui::TableViewCellEditingStyle::None;
    }
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView& table,
                                                                   const ui::IndexPath& path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    /** The visible track row of that index, or null. */
    WaveCell* waveCellAtRow(std::int32_t row) const;
    void configureImportCell(ui::TableViewCell& cell);
    void configureTrackCell(WaveCell& cell);
    void configureTrackCell(WaveCell& cell, const std::shared_ptr<VelmoraTrack>& track);
    void enumerateWaveCells(const std::function<void(WaveCell&)>& fn);
    EditorWaveView* editorWaveViewForTrack(const VelmoraTrack* track);
    void updateWaveLengthsExcept(const VelmoraTrack* track);
    void scheduleWaveLengthUpdate();
    void checkWaveLengthUpdate();
    void updateTrackCount();
    /** Keeps the selection of the target row in the preview fields; the selection commands fill it in. */
    virtual void reflectWaveViewSelectionRange(EditorWaveView* view);
    virtual void backgroundTapped();


    // Filter commands — begin (DocumentController_Filters.cpp)
    /** The filter browser for a mode: a new browser with this editor as its delegate. */
    virtual std::shared_ptr<ui::ViewController> filterBrowser(std::int32_t mode);
    /** Opens the filter browser from `sender`, or closes it when it is open; the forms present it. */
    virtual void showFilters(std::int32_t mode, ui::View* sender) {
        (void)mode;
        (void)sender;
    }
    /** Ends the preview state of a filter; the forms also close the browser. */
    virtual void dismissFilterBrowser();
    virtual bool popoverActive() const { return false; }
    void more();
    void generate();
    void generateNewTrack(ui::View* sender);
    void filterBrowserApplyFilter(FilterBrowserController& browser, VelmoraFilter& filter,
                                  const FilterOptionsDictionary* options) override;
    void updatePreviewOfFilter(VelmoraFilter* filter, const FilterOptionsDictionary* options,
                               bool playWhenDone) override;
    Sequence getSequence() override { return std::as_const(*this).getSequence(); }
    void cookPreviewSliceInBackground(bool useNow, bool playWhenDone);
    void filterPreviewTogglePlaying() override;
    /** The end of an apply under the overlay (the progress hub passes a completed task): the
        result replaces the task's range of its track as one undo step named after the filter and
        is selected; the toolbar comes back whether or not there was a result. */
    void cookFilterTaskCompleted(CookFilterTask& task);
    std::int32_t previewMode() const { return previewMode_; }
    bool fullyCooked() const { return fullyCooked_; }
    /** What player 0 plays for the selection: the slice, or a finished render of it. */
    const Sequence& cookedPreviewSlice() const { return cookedPreviewSlice_; }
    // Filter commands — end

    // Track operations — begin (DocumentController_Tracks.cpp)
    void setTrackGain(VelmoraTrack* track, float gain);
    virtual void trackMixerGainChanged(VelmoraDialView* dial);
    virtual void trackMixerMuteToggled(VelmoraTrack* track);
    void splitStereoTrack(VelmoraTrack* track);
    void mergeStereoTrack(VelmoraTrack* track);
    virtual void monoStereoSwiped(VelmoraTrack* track);
    /** The row's gear button: the track's menu (a second tap only closes it). */
    void gearClicked(ui::View* gear);
    /** Adds a titled button to the menu being built and keeps its code by the button's index. */
    void addGearButton(const std::string& title, std::int32_t code);
    /** The menu's chosen button (never its cancel button): delete, convert, split or merge, rename. */
    void gearSheetDidDismissWithButtonIndex(int index);
    /** The rename screen's Done: the target row's track takes the screen's name. */
    void renameTrackControllerFinished(class RenameTrackController& screen);
    /** Add-track row buttons by tag: 0 record, 1 paste, 2 create, 3 import, 4 cloud. */
    virtual void newTrackButton(int tag);
    void importNewTrack(ui::View* sender);
    // Track operations — end

    // Import, export and mix-down — begin (DocumentController_Import.cpp)
    static constexpr std::uint32_t kVeryLongTag = fnd::fourCC("vlng");
    static constexpr std::uint32_t kQuickExportTag = fnd::fourCC("qexp");
    static constexpr std::uint32_t kDropboxSheetTag = fnd::fourCC("dbox");
    static constexpr std::uint32_t kDoneTag = fnd::fourCC("done");
    static constexpr std::uint32_t kFetchOverlayTag = fnd::fourCC("prog");
    static constexpr std::uint32_t kMixdownTag = fnd::fourCC("dmix");
    static constexpr std::uint32_t kStereoTag = fnd::fourCC("ster");
    static constexpr std::uint32_t kMonoTag = fnd::fourCC("mono");
    static constexpr std::uint32_t kPasteMixTag = fnd::fourCC("past");

    /** What the 'vlng' question keeps for its "Import". */
    struct PendingImport {
        std::string path;
        bool forcibly = false;
        std::optional<std::weak_ptr<ui::View>> confirmView;
    };
    /** The length check (nothing for a missing file; refused over 7,200 s; a question over
        900 s), then importFileAtPath. */
    void checkAndImportFileAtPath(const std::string& path, bool forcibly, ui::View* confirmView);
    void checkAndImportFileAtPath(const std::string& path);
    void checkAndForciblyImportFileAtPath(const std::string& path);
    /** Starts the import task into the project; forcibly replaces a file of the name that nothing
        uses, otherwise a confirmation view is asked first. */
    virtual void importFileAtPath(const std::string& path, bool forcibly, ui::View* confirmView);
    /** A handed-over file: a project never saved takes the file's name first. */
    void importFileURL(const std::string& url);
    /** The import screen's choices. */
    void importControllerRequestsImportOf(ui::ViewController* screen, const std::string& path);
    void importControllerHasNoFiles();
    void importControllerWantsMusicImport();
    /** The music-library picker's answers. */
    void mediaPickerDidPickMediaItems(const std::vector<media::MediaItem>& items);
    void mediaPickerDidCancel();
    void performAssetImport(const media::MediaItem& item);
    /** The picker shown, or null. */
    ui::ViewController* mediaPicker() const { return mediaPicker_.get(); }

    ui::View* importTaskContainerView(ImportTask* task) override;
    void importTaskWillImport(ImportTask* task, const std::string& sourcePath, const std::string& shortName,
                              const std::string& destPath) override;
    void importTaskDidImport(ImportTask* task, const std::string& sourcePath, const std::string& shortName,
                             const std::string& destPath) override;

    void signOutOfDropbox();
    /** Folders, and files of an importable extension (compared in lower case). */
    bool dropboxBrowserShouldDisplayItem(const fnd::Value& item) const;
    void dropboxBrowserPickedRemoteItem(ui::ViewController* browser, const fnd::Value& item);
    void dropboxFetcherFetched(const fnd::Value& item, const std::string& localPath);
    void dropboxFetcherFailedToFetch(const fnd::Value& item, const EditorServices::CloudFailure& error);
    /** The documents-folder path of a remote item's name; empty when the name is not one safe
        component. */
    static std::string localPathForRemoteItem(const fnd::Value& item);

    /** An export is to start: the screen closes and the run goes under a cancellable overlay. */
    void exportControllerExporting(std::shared_ptr<ProgressMonitorOperation> run);
    /** Shows the export screen; nothing in the base. */
    virtual void presentExportController(std::shared_ptr<ui::ViewController> screen) { (void)screen; }
    void sendFileToDropbox(const std::string& path);
    /** The open-in menu went: it is let go 2 s later. */
    void documentInteractionControllerDidDismissOptionsMenu();
    /** The document for the tasks, which share it; the editor keeps it alive. */
    std::shared_ptr<Document> sharedDocument() const;
    /** The overlay of the operation last run by this editor, while it lives. */
    std::shared_ptr<ProgressMonitorView> lastProgressMonitor() const { return lastMonitor_.lock(); }

    void enterMixdownMode();
    void exitMixdownMode(ui::BarButtonItem* sender);
    void mixdownTaskFinished(const std::shared_ptr<MixdownTask>& task,
                             const std::vector<std::shared_ptr<VelmoraTrack>>& tracks,
                             const std::shared_ptr<const OrvelWaveSequence>& result) override;
    void quickExport();
    /** The cloud browser from `sender`. */
    void importFromDropbox(ui::View* sender);
    /** The sheet tagged 'dbox' (the overwrite question), whatever button was pressed. */
    void dropboxSheetDidDismissWithButtonIndex(int index);
    /** A new import screen for the project; its choices come to this editor. */
    std::shared_ptr<ui::ViewController> importBrowserController();
    /** The progress hub. */
    void progressMonitorOperation(ProgressMonitorView* monitor, ProgressMonitorOperation* operation,
                                  bool completed) override;
    // Import, export and mix-down — end

    // Chrome — begin (DocumentController_Chrome.cpp)
    static constexpr std::uint32_t kCommandSheetTag = fnd::fourCC("cmnd");
    static constexpr std::uint32_t kWarningTag = fnd::fourCC("warn");
    static constexpr std::uint32_t kWarningMessageTag = fnd::fourCC("mesg");
    static constexpr std::uint32_t kProjectTitleTag = fnd::fourCC("proj");
    static constexpr std::uint32_t kTrackNameTag = fnd::fourCC("gear");
    static constexpr double kMinimumFreeMebibytes = 300;

    /** What opens a sheet: a bar button item or a view, each with a tag. */
    struct Sender {
        Sender(ui::BarButtonItem* i) : item(i) {}
        Sender(ui::View* v) : view(v) {}
        ui::BarButtonItem* item = nullptr;
        ui::View* view = nullptr;
        std::int64_t tag() const;
    };

    /** The time bar: shown exactly while it takes touches; "timebar.visible" says which. */
    void showOverviewBar();
    void hideOverviewBar();
    void hideOverviewBarAnimated();
    void updateOverviewBar();
    void toggleOverviewBar();

    /** Closes an open sheet; true when it had the sender's tag (a second tap only closes). */
    bool ensureSingleSheet(Sender sender);
    /** The command sheet from the sender (a second tap on the same opener only closes it). */
    virtual void specialAction(Sender sender);
    void viewAction(Sender sender);
    virtual void titleTapped(Sender sender);
    void actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet, int index) override;
    void commandSheetDidDismissWithButtonIndex(int index);
    /** The open sheet, or null. */
    ui::ActionSheet* commandSheet() const { return commandSheet_.get(); }

    /** Shows a transient message over the editor ("Rewind"). */
    virtual void transientTextNotification(const std::string& text);
    /** The end of the transient message's fade: the bubble leaves. */
    void animationDidStop(ui::View* context);

    /** Tucks or untucks the row controls; the gesture's view is the sidebar handle or its arrow. */
    void sidebarShowHideSwiped(ui::GestureRecognizer& gesture);
    /** The same from the handle (or from nothing when no handle was made). */
    void sidebarShowHideFrom(ui::View* container);
    void toggleSidebar();
    /** Moves the row's controls by `offset` (±128); the row set-up calls it to match the tucked state. */
    void applyTuckage(double offset, WaveCell& cell, bool animated);
    /** The waveform view of an untucked row becomes 128 narrower. */
    void finishUntucking(WaveCell& cell);

    /** A replaced toolbar needs the row controls: the sidebar is untucked until restoreToolbar. */
    virtual void storeAndSetLeft(ui::BarButtonItemPtr left, const std::string& title, ui::BarButtonItemPtr right);
    virtual void restoreToolbar();
    virtual void disableToolbar();
    virtual void enableToolbar();
    /** The control that shows the project's name; none in the base. */
    virtual ui::View* titleControl() const { return nullptr; }
    virtual void resizeTitleControl() {}

    void showHelp();
    /** Rows twice the default height when on; the setting "zoom.vertical" keeps it. */
    void setVerticalZoom(bool on);
    /** The cloud-download overlays over the editor's view lose their delegate and leave. */
    void removeProgressMonitors();

    /** Renames the project in place over `target` (the title control). */
    void inplaceEditTitle(ui::View* target);
    void inplaceRenamedProject(InPlaceTextEditor& editor);
    void inplaceRenameCancelled(InPlaceTextEditor& editor);
    void inplaceRenamedTrack(InPlaceTextEditor& editor);
    bool textFieldShouldChangeCharactersInRange(ui::TextField& field, fnd::Range range,
                                                const std::string& replacement) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    /** The open project-title editor, or null. */
    InPlaceTextEditor* titleEditor() const { return chromeLinks_.titleEditor.lock().get(); }

    /** The sliding banner: one at a time; another key waits until the shown one has left. */
    void asyncWarning(const std::string& message, const std::string& key);
    /** The banner, left alone when it has `key`, otherwise sent away; null when none is shown. */
    MyTaggedToolbar* dismissAsyncWarningExceptKey(const std::optional<std::string>& key);
    void dismissAsyncWarning();
    /** [message, key]. */
    void retriggerAsyncWarning(const std::vector<std::string>& warning);
    /** The free-space check: the banner under 300 MiB. */
    virtual void checkFreeSpace();
    /** The free bytes of the home folder's file system (statvfs; none when it cannot be read); tests
        give their own. An empty function restores the real reading. */
    static void setFreeSpaceProbe(std::function<std::optional<double>()> probe);

    /** The timeline's view, which moves with the sidebar; the screens give it. */
    void setTimelineView(const std::shared_ptr<ui::View>& view) { timelineView_ = view; }
    // Chrome — end

    // Row recognisers
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
    void resumeScroll();

    // Document owner
    void documentInsertedTrack(Document* document, VelmoraTrack* track, std::uint32_t index) override;
    void documentDeletedTrack(Document* document, VelmoraTrack* track, std::uint32_t index) override;
    void refreshViewsFor(VelmoraTrack* track) override;
    TrackWaveView* waveViewForTrack(VelmoraTrack* track) override;
    void forceTableReloadFor(VelmoraTrack* track) override;

    // Background worker
    void backgroundWorkerTask(BackgroundWorker* worker, const std::shared_ptr<BackgroundWorkerTask>& task,
                              bool finished) override;

    // Properties
    Document* document() const { return document_.get(); }
    ui::TableView* table() const { return table_.get(); }
    void setTable(std::shared_ptr<ui::TableView> table);
    EditorWaveView* targetWaveView() const { return targetWaveView_; }
    bool isRecording() const { return isRecording_.load(); }
    void setIsRecording(bool on) { isRecording_.store(on); }
    bool filterOptionsActive() const { return false; }
    const fnd::Value& previewOptions() const { return previewOptions_; }
    void setPreviewOptions(fnd::Value options) { previewOptions_ = std::move(options); }
    VelmoraFilter* previewFilter() const { return previewFilter_; }
    void setPreviewFilter(VelmoraFilter* filter) { previewFilter_ = filter; }
    bool autoLooping() const { return autoLooping_; }
    bool liveScrubbing() const { return liveScrubbing_; }
    OrvelSequenceScrubber* scrubber() const { return scrubber_.get(); }
    const std::optional<std::vector<PlayerPtr>>& playerUnits() const { return playerUnits_; }
    std::uint32_t currentViewStartIndex() const { return currentViewStartIndex_; }
    std::uint32_t currentViewStopIndex() const { return currentViewStopIndex_; }
    std::int32_t defaultRowHeight() const { return defaultRowHeight_; }
    const std::set<std::shared_ptr<VelmoraTrack>>& markedTracks() const { return markedTracks_; }
    ui::View* importBar() const { return importBar_.get(); }
    ui::Button* recordButton() const { return recordButton_.get(); }
    ui::Button* clipboardButton() const { return clipboardButton_.get(); }
    ui::ImageView* playHead() const { return playHead_.get(); }
    ui::View* sidebarWidget() const { return sidebarWidget_.get(); }
    ui::AlertView* recoveryAlert() const { return recoveryAlert_.get(); }
    EditorNavigationPanel* access() const { return access_.get(); }

    // What the screens give the editor (the tablet and phone editors, tests).
    void setPlayPauseButton(EditorPlayButton* button);
    void setMixMeters(std::shared_ptr<EditorMeter> left, std::shared_ptr<EditorMeter> right);
    void setTimeline(EditorTimeBar* timeline) { timeline_ = timeline; }
    void setDoneButton(std::shared_ptr<ui::BarButtonItem> button) { doneButton_ = std::move(button); }
    void setRowFactory(EditorRowFactory factory) { rowFactory_ = std::move(factory); }
    /** Whether a screen reader runs, and how its panel is made; tests give their own. Empty
        functions restore the accessibility layer's answer and the navigation panel over this
        editor. */
    static void setScreenReaderProbe(std::function<bool()> probe);
    static void setNavigationPanelFactory(
        std::function<std::shared_ptr<EditorNavigationPanel>(DocumentController*)> factory);
    /** Whether the device sends the background notification (multitasking). */
    static void setMultitaskingSupported(bool supported);
    /** Whether the internal clipboard holds a sequence (the application delegate answers it). */
    static void setClipboardProbe(std::function<bool()> probe);
    static bool clipboardHasSequence();

    // Edit commands (selection, clipboard, moving) — begin
    using ClipSequence = std::shared_ptr<const OrvelWaveSequence>;
    /** Where the application keeps its clipboard (shared by every editor); until one is given the
        editor keeps a process-wide one of its own. */
    static void setClipboardStore(std::function<ClipSequence()> get, std::function<void(ClipSequence)> set);
    static ClipSequence getClipboard();
    /** Replaces the clipboard; the add-track row's paste button follows it. */
    void setClipboard(ClipSequence sequence);
    /** Row events, forwarded by the rows' waveform views. */
    void waveViewSelectedFrom(EditorWaveView* view);
    void waveViewInteractions(EditorWaveView* view, bool began);
    void waveViewDeselected(EditorWaveView* view);
    void waveViewSelectionTappedAt(EditorWaveView* view);
    /** 2 start edge, 4 end edge, 6 whole range, 8 floating copy; anything else ends the bubble. */
    void waveViewSelectionGrabUpdate(EditorWaveView* view, std::uint32_t grab);
    std::uint32_t waveViewDocumentLength(EditorWaveView* view) const;
    void setSelectedTrack(VelmoraTrack* track);
    /** "m:ss.mmm" below an hour, "hh:mm:ss.mmm" from there. */
    static std::string frameIndexToTimeString(std::int32_t frame);
    /** The selection read-out while an edge or the range is dragged (a PopupBubbleView). */
    ui::View* bubble() const { return bubble_.get(); }
    void updateBubbleForWaveView(EditorWaveView* view, std::uint32_t grab);
    void popupActionMenuForWaveView(EditorWaveView* view);
    bool canPerformAction(const std::string& action, const void* sender) const override;
    bool performAction(const std::string& action, const void* sender) override;
    void myCut();
    void myCopy();
    void myPaste();
    void myDelete();
    void trim();
    /** Remaps the sequence into this project and puts it over the target's selection; false
        (and an alert) when its audio cannot be brought into the project. */
    bool pasteSequence(ClipSequence sequence, const std::string& reason);
    void undo();
    /** A lifted selection of `parent` is being dragged so that it would start at `frame`. */
    void waveViewRelocated(EditorWaveView* parent, std::int64_t frame);
    /** The lifted selection was let go at `frame`: the move becomes one undoable change. */
    void waveViewRelocationEnded(EditorWaveView* parent, std::int64_t frame);
    SelectionRelocationData* relocationData() const { return relocationData_.get(); }
    // Edit commands (selection, clipboard, moving) — end

protected:
    void commonInit(const std::string& name);
    void readSettings();
    void applyRowSettings();
    bool screenReaderRunning() const;
    void makeNavigationPanel();
    void placePlayHead(std::uint32_t position, double* x, double* top, double* width, double* height) const;
    std::int32_t trackIndexOfCell(const WaveCell& cell) const;
    void fadeTrackAreaViews(bool visible);

    // Fields, in the order of the editor's data model.
    std::shared_ptr<ui::TableView> table_;              // 1
    EditorPlayButton* playPauseButton_ = nullptr;       // 2 (not owned)
    std::unique_ptr<Document> document_;                // 3
    std::function<std::shared_ptr<WaveCell>(const std::string&, const ui::Rect&)> cellClass_; // 4
    bool liveScrubbing_ = true;                         // 5
    std::unique_ptr<OrvelSequenceScrubber> scrubber_;   // 6
    EditorWaveView* targetWaveView_ = nullptr;          // 7 (not owned)
    bool audioActive_ = false;                          // 8
    bool wasPlaying_ = false;                           // 9
    std::uint8_t selectionPending_ = 0;                 // 10
    std::shared_ptr<ui::View> importBar_;               // 11
    std::shared_ptr<ui::Button> recordButton_, clipboardButton_, importButton_, dropboxButton_; // 12-15
    std::shared_ptr<ui::ActionSheet> commandSheet_;     // 16
    std::shared_ptr<ui::ImageView> sidebarWidget_;      // 17
    std::shared_ptr<ui::ImageView> playHead_;           // 18
    std::shared_ptr<GradientView> overviewBar_;         // 19
    std::shared_ptr<EditorMeter> peakMixLeft_, peakMixRight_; // 20, 21
    EditorTimeBar* timeline_ = nullptr;                 // 22 (not owned)
    std::shared_ptr<ui::View> timeBarSide_;             // 23
    std::shared_ptr<ui::Button> loopButton_;            // 24
    std::shared_ptr<ui::BarButtonItem> doneButton_;     // 25
    std::int32_t defaultRowHeight_ = 0;                 // 26
    std::set<std::shared_ptr<VelmoraTrack>> markedTracks_; // 27
    std::optional<std::vector<PlayerPtr>> playerUnits_; // 28 (none while the graph is not readied)
    Sequence previewSlice_;                             // 29
    Sequence cookedPreviewSlice_;                       // 30
    fnd::Value previewOptions_;                         // 31
    VelmoraFilter* previewFilter_ = nullptr;            // 32 (the registry owns filters)
    fnd::Range previewRange_{fnd::NSNotFound, 0};       // 33
    std::shared_ptr<BackgroundWorker> previewWorker_;   // 34
    std::int32_t previewMode_ = 0;                      // 35
    bool fullyCooked_ = false;                          // 36
    std::int32_t selectedTrackIndex_ = -1;              // 37
    std::shared_ptr<ui::View> bubble_;                  // 38
    std::uint32_t lastGrab_ = 0;                        // 39
    bool lengthUpdateScheduled_ = false;                // 40
    std::uint32_t currentViewStartIndex_ = 0;           // 41
    std::uint32_t currentViewStopIndex_ = 0;            // 42
    bool restrictViewChanges_ = false;                  // 43
    std::array<std::int32_t, 10> gearButtons_{};        // 44
    fnd::Value pendingItem_;                            // 45
    bool wasTucked_ = false;                            // 46
    bool firstEver_ = true;                             // 47
    bool autoLooping_ = false;                          // 48
    bool monitoring_ = false;                           // 49
    bool isSharing_ = false;                            // 50
    std::atomic<bool> isRecording_{false};              // 51
    std::shared_ptr<SelectionRelocationData> relocationData_; // 52
    std::shared_ptr<EditorNavigationPanel> access_;     // 53

    // Kept from the interface: the views tagged 1010 (behind the table) and 1011 (above row 0).
    std::shared_ptr<ui::View> backdropView_, topView_;
    /** The add-track row's shadow (tag 1012), kept while the row is out of sight. */
    std::shared_ptr<ui::View> importShadow_;
    std::shared_ptr<ui::AlertView> recoveryAlert_;
    std::vector<std::string> leftovers_;
    EditorRowFactory rowFactory_ = EditorRowFactory::standard();
    bool lowResolution_ = false;
    /** What the play button shows: the background save waits while it shows playing. */
    bool buttonShowsPlaying_ = false;
    /** The poll timers scheduled by playback, invalidated when the editor goes. */
    std::vector<std::weak_ptr<fnd::Timer>> pollTimers_;
    /** The second of playback whose read-ahead was last asked for. */
    std::uint32_t prefetchSecond_ = UINT32_MAX;

    // Filter commands — fields begin
    class PreviewButton;
    struct FilterLinks;
    /** The play button as previews drive it, and the browsers this editor made: both may outlive
        the editor, and are cut loose from it when it goes. Made on first use. */
    std::shared_ptr<FilterLinks> filterLinks_;
    FilterLinks& filterLinks();
    /** The row of the target waveform view, or null. */
    WaveCell* targetRow() const;
    void applyGeneratorAsNewTrack(const std::shared_ptr<VelmoraFilter>& filter, const FilterOptionsDictionary& options);
    // Filter commands — fields end
    // Track operations — fields begin
    /** The visible row of the track, or null. */
    WaveCell* rowOfTrack(const VelmoraTrack* track) const;
    VelmoraDialView* dialOfTrack(const VelmoraTrack* track) const;
    /** Lets go of a lifted selection's floating copy; its move ends when the copy has gone. */
    void dismissFloatingCopy();
    // Track operations — fields end
    // Import, export and mix-down — fields begin
    std::shared_ptr<ui::ViewController> mediaPicker_;
    std::weak_ptr<ProgressMonitorView> lastMonitor_;
    /** The open-in menu, kept from its showing until 2 s after it goes. */
    std::shared_ptr<void> openInController_;
    /** Tasks, overlays and alerts that report to this editor; they forget it when it goes. */
    struct ReportingToEditor {
        std::vector<std::weak_ptr<ImportTask>> imports;
        std::vector<std::weak_ptr<ImportAssetTask>> assetImports;
        std::vector<std::weak_ptr<MixdownTask>> mixes;
        std::vector<std::weak_ptr<ProgressMonitorView>> monitors;
        std::vector<std::weak_ptr<ui::AlertView>> alerts;
        ~ReportingToEditor();
    } reporting_;
    /** Runs an operation under an overlay in `container` that reports to `delegate`. */
    std::shared_ptr<ProgressMonitorView> runUnderProgress(std::shared_ptr<ProgressMonitorOperation> operation,
                                                          ui::View* container, ProgressMonitorStyle style,
                                                          const std::string& message, ProgressMonitorDelegate* delegate);
    std::shared_ptr<ui::AlertView> showImportAlert(const std::string& title, const std::string& message,
                                                   ui::AlertViewDelegate* delegate, const std::string& cancel,
                                                   std::vector<std::string> others = {});
    void fetchRemoteItem(const fnd::Value& item, const std::string& localPath);
    // Import, export and mix-down — fields end
    // Chrome — fields begin
    std::weak_ptr<ui::View> timelineView_;
    /** Sheets still closing and the title editor, which may outlive the editor by a moment:
        when the editor goes they stop reporting to it. */
    struct ChromeLinks {
        std::vector<std::weak_ptr<ui::ActionSheet>> closingSheets;
        std::weak_ptr<InPlaceTextEditor> titleEditor;
        const void* owner = nullptr;
        ~ChromeLinks();
    } chromeLinks_;
    // Chrome — fields end
};
