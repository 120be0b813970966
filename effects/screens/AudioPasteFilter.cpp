/*
 * Turns audio pasted on a screen into a project wave and gives that wave as the filter's result. A
 * paste is moved out of the screen's private folder, recorded as pending, imported, checked by
 * opening it, and then applied by pressing the screen's own button. The pending record is the
 * state shared between the main thread and the apply's thread, so it is read and written under the
 * lock. Its "imported" key marks the point from which an apply may use it. A failure after the
 * move drops the record, deletes the moved file and shows an alert.
 */
#include "effects/screens/AudioPasteFilter.h"

#include "core/model/Document.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/tasks/TaskPresenter.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SafeComponent.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <cstdlib>

namespace {

fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

// Names the scheduled progress check. Scheduling and cancelling must use the same key, or a
// stopped check would still fire.
constexpr const char* kWatchSelector = "watchImport";

} // namespace

void AudioPasteController::setFilterOptions(const FilterOptionsDictionary& options) {
    // Options without a dictionary are ignored and the earlier ones stay.
    if (options.dictionary() != nullptr) options_ = options;
}

ACPPaste::ACPPaste() = default;

// The scheduled check captures this object, and the import and the screen hold it as their
// delegate. All three are cut off here, since the import and the screen are shared objects that
// may outlive the filter.
ACPPaste::~ACPPaste() {
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    if (import_) import_->setDelegate(nullptr);
    if (auto screen = ctl_.lock()) screen->setDelegate(nullptr);
    if (!pasteFolder_.empty()) files().removeItem(pasteFolder_);
}

std::string ACPPaste::localizedName() const { return fnd::L("AudioPaste"); }
std::string ACPPaste::localizedSection() const { return fnd::L("AudioCopy & Paste"); }
std::string ACPPaste::localizedDescription() const { return fnd::L("AudioPaste the selection"); }
std::optional<std::string> ACPPaste::localizedFullDescription() const {
    return fnd::L("AudioPaste pastes audio from a pasteboard shared with other applications, allowing you to "
                  "easily add audio from other apps to your project.");
}

fnd::Value ACPPaste::lastPaste() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastPaste_;
}

std::shared_ptr<VelmoraFilterControllerProtocol> ACPPaste::viewController() {
    // A private folder of its own per screen, so the fixed name lives nowhere shared.
    if (!pasteFolder_.empty()) files().removeItem(pasteFolder_);
    pasteFolder_.clear();
    // The mkdtemp call replaces the six X characters in place, so the string must be writable, and
    // afterwards it holds the real folder name.
    std::string pattern = fnd::appendingPathComponent(fnd::Folders::temporary(), "paste-XXXXXX");
    if (!::mkdtemp(pattern.data())) {
        fnd::Log("AudioPaste: no private folder for the paste");
        return nullptr;
    }
    pasteFolder_ = pattern;
    const std::string destination = fnd::appendingPathComponent(pasteFolder_, kPasteFileName);
    if (files().entryExists(destination)) files().removeItem(destination);

    // An earlier screen may still be alive. Without its delegate, a late paste there no longer
    // reaches this filter, whose private folder is now another one.
    if (auto old = ctl_.lock()) old->setDelegate(nullptr);
    auto screen = ui::ViewController::make<AudioPasteController>(destination, pasteboard_);
    screen->view()->setTintColor(ui::Color(kTint[0], kTint[1], kTint[2], kTint[3]));
    screen->setDoneButtonHidden(true);
    screen->setDelegate(this);
    // Only a weak reference is kept: the caller owns the screen, and once it is gone the lookups
    // through ctl_ give null.
    ctl_ = screen;
    return screen;
}

// An item named "Kick.wav" with date D gives "Kick D.wav", then "Kick D [2].wav" and "Kick D
// [3].wav" while those names are taken.
std::string ACPPaste::pasteFileName(const std::string& itemName, const std::string& date,
                                    const std::string& temporaryFolder, const std::string& audioFolder) {
    std::string base = fnd::safeComponent(itemName, 100).value_or("");
    // Only these two spellings are cut, so "Kick.Wav" keeps its ending inside the new name. A base
    // of just ".wav" is cut to nothing and gets the default name below, as does a name that could
    // not be made safe.
    if (base.size() >= 4 && (base.ends_with(".wav") || base.ends_with(".WAV"))) base.resize(base.size() - 4);
    if (base.empty()) base = fnd::L("Pasted Audio");
    base = fnd::format("%@ %@", base, date);
    // The date has whole seconds: two pastes within one must not meet, in either folder.
    std::string name = base + ".wav";
    // Both folders are checked because the file waits in the first and is then imported into the
    // project.
    for (int n = 2; files().entryExists(fnd::appendingPathComponent(temporaryFolder, name)) ||
                    files().entryExists(fnd::appendingPathComponent(audioFolder, name));
         ++n)
        name = fnd::format("%@ [%d].wav", base, n);
    return name;
}

void ACPPaste::pasteScreenDidPaste(pasteboard::AudioPasteViewController&, const pasteboard::AudioPasteItem&,
                                   const std::string& path, const std::string& name, const fnd::Value&) {
    {
        // The previous paste is forgotten before anything can fail, so an apply after a failed
        // paste does not return the older audio.
        std::lock_guard<std::mutex> guard(lock_);
        lastPaste_ = fnd::Value();
    }
    if (!document_) {
        files().removeItem(path);
        alert(fnd::L("AudioPaste"), fnd::L("Audio can be pasted only into an open project."));
        return;
    }
    const std::string temporary = Document::temporaryFolder();
    const std::string fileName =
        pasteFileName(name, fnd::Date::now().description(), temporary, document_->audioFilePath(""));
    const std::string moved = fnd::appendingPathComponent(temporary, fileName);
    // The move takes the file out of the private folder, which is deleted when the next screen is
    // made or the filter is destroyed.
    if (!files().moveItem(path, moved)) {
        files().removeItem(path);
        alert(fnd::L("AudioPaste Failed"), fnd::L("The pasted audio could not be saved."));
        return;
    }
    {
        // Recorded before the import starts, because both the success and the failure path look
        // the paste up here. There is no "imported" key yet, so an apply in the meantime returns
        // null.
        std::lock_guard<std::mutex> guard(lock_);
        lastPaste_ = fnd::Value::dictionary({{"name", fileName}, {"path", moved}, {"oldPath", path}});
    }
    // An earlier import must not report its result against the paste just recorded.
    if (import_) import_->setDelegate(nullptr);
    // The editor owns the document and outlives the paste screen and its import.
    std::shared_ptr<Document> unowned(std::shared_ptr<Document>(), document_);
    // The pointer passed here comes from the aliasing constructor over an empty owner: it points
    // at the document but has no share in its lifetime, so releasing it deletes nothing.
    import_ = ImportTask::forciblyImportFileFromPath(moved, unowned, this, presenter_);
    if (!import_) {
        importFailed(fnd::L("The pasted audio could not be imported."));
        return;
    }
    watchImport();
}

// Looks at the import's progress every 0.1 s until it ends. A negative value means failure, and at
// 1 the checks stop, leaving the rest to importTaskDidImport.
void ACPPaste::watchImport() {
    // A source that cannot be read ends the import without a didImport call: its progress tells.
    if (!import_) return;
    const float progress = import_->progress();
    if (progress < 0) {
        importFailed(fnd::L("The pasted audio could not be imported."));
        return;
    }
    if (progress >= 1.0f) return;
    // Each check schedules at most one successor, so the checks do not pile up. The common modes
    // keep them running while the user scrolls.
    fnd::RunLoop::main().performSelector(this, kWatchSelector, 0.1, [this] { watchImport(); },
                                         fnd::RunLoopMode::Common);
}

// Completes a paste: it drops the source, checks the new wave, marks the paste as imported and
// presses the button. The mark must come before the button, because the apply that follows refuses
// a paste without it.
void ACPPaste::importTaskDidImport(ImportTask* task, const std::string& sourcePath, const std::string& shortName,
                                   const std::string& destPath) {
    fnd::Log("[%@] imported %@ to %@", fnd::format("ImportTask %p", static_cast<const void*>(task)), sourcePath,
             destPath);
    files().removeItem(sourcePath);
    fnd::RunLoop::main().cancelPreviousPerformRequests(this, kWatchSelector);
    if (task && task->writeFailed()) {
        importFailed(fnd::L("Only part of the pasted audio could be imported."));
        return;
    }
    // Opened here only as a test, so an unreadable or empty wave is reported now and not during
    // the apply, which opens the file again by name.
    const auto wave = OrvelWave3::waveWithContentsOfFile(shortName, fnd::deletingLastPathComponent(destPath));
    if (!wave || wave->sampleCount() == 0) {
        importFailed(fnd::L("The pasted audio could not be imported."));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The paste may have been taken or dropped during the import; then there is nothing left
        // to apply.
        if (!lastPaste_.dictionary()) return;
        // The import may have chosen another name (one in use is never overwritten).
        lastPaste_ = fnd::Value::dictionary({{"name", shortName},
                                             {"path", lastPaste_["path"]},
                                             {"oldPath", lastPaste_["oldPath"]},
                                             {"imported", destPath}});
    }
    auto screen = ctl_.lock();
    ui::BarButtonItemPtr button = screen ? screen->navigationItem().rightBarButtonItem() : nullptr;
    // The lock is already released here, as the button leads to an apply that takes it as well. If
    // the screen has gone, the paste stays pending and only a log line is written.
    if (!button || !button->sendAction()) fnd::Log("AudioPaste: no button to apply the paste with");
}

// Cancels the check first, so one failure is not reported twice. The path is taken and the record
// cleared under the lock, while the file removal and the alert happen outside it. Without a record
// there is no file to remove, but the alert is still shown.
void ACPPaste::importFailed(const std::string& why) {
    fnd::RunLoop::main().cancelPreviousPerformRequests(this, kWatchSelector);
    std::string moved;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (lastPaste_.dictionary() != nullptr) moved = lastPaste_["path"].stringValue();
        lastPaste_ = fnd::Value();
    }
    if (!moved.empty()) files().removeItem(moved);
    alert(fnd::L("AudioPaste Failed"), why);
}

void ACPPaste::alert(const std::string& title, const std::string& message) {
    fnd::Log("%@: %@", title, message);
    if (presenter_)
        presenter_->showAlert(title, message, fnd::L("OK"));
    else
        ui::AlertView::make(title, message, nullptr, fnd::L("OK"))->show();
}

// Works on a copy of the record, so the main thread may change the original during the run.
// Without a paste the input goes back; with an imported one the input is ignored and the pasted
// wave replaces it.
FilterResult ACPPaste::applyToSequence(const FilterInput& sequence, const FilterOptionsDictionary& options,
                                       ProgressProtocol* progressTarget, const std::string& folder) {
    if (progressTarget && progressTarget->cancelled()) return nullptr;
    fnd::Value paste;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copying and clearing under one lock lets a single final render take the paste. A second
        // one finds no record and returns its input.
        paste = lastPaste_;
        // Only the apply for good uses the paste up; a preview of it keeps it for the apply.
        if (paste.dictionary() != nullptr && FilterOptionBool(options, kFilterOptionIsFinalRender)) lastPaste_ = fnd::Value();
    }
    if (!paste.dictionary()) {
        if (progressTarget) progressTarget->setProgress(1.0f);
        if (!sequence) return nullptr;
        if (auto same = std::dynamic_pointer_cast<const OrvelWaveSequence>(sequence)) return same;
        // Stereo stays stereo, and any other channel count is rendered as one channel.
        auto wave = sequence->flattenInto(folder, sequence->audioDescription()->mChannelsPerFrame == 2 ? 2 : 1);
        return wave ? OrvelWaveSequence::sequenceWithWave(std::move(wave)) : nullptr;
    }
    if (paste["imported"].isNull()) {
        fnd::Log("AudioPaste: the paste is not imported yet");
        return nullptr;
    }
    const std::string name = paste["name"].stringValue();
    // The record's name has no folder, so the folder given must be the one the import wrote into.
    auto wave = OrvelWave3::waveWithContentsOfFile(name, folder);
    if (!wave || wave->sampleCount() == 0) {
        fnd::Log("AudioPaste: %@ does not open in %@", name, folder);
        return nullptr;
    }
    if (progressTarget) progressTarget->setProgress(1.0f);
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

VELMORA_REGISTER_FILTER(ACPPaste)
