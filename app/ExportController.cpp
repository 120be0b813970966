/*
 * Exports one or more projects as wave, MPEG-4 or ringtone files. The choices in selections_ come
 * from the user defaults or from a project's own options, and give the description and estimated
 * size. doExport and quickExport check the cloud sign-in and hand the run to the delegate; start
 * then does the work on the caller's thread or a new one, mixing each project chunk by chunk into
 * its file. Progress and cancelling cross threads as atomics, the message, failure text and paths
 * under lock_, and audio interruptions through the states of suspendLock_. Progress ends at 1 for
 * success and -1 for failure or cancel.
 */
#include "app/ExportController.h"

#include "app/cloud/Dropbox.h"
#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelExtAudioFile.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/tasks/OrvelTrackMixer.h"
#include "display/Drawing.h"
#include "platform/audio/files/AudioFormat.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/dsp/vDSP.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/alerts/AlertView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

constexpr const char* kFormatKey = "export.format";
constexpr const char* kQualityKey = "export.quality";
constexpr const char* kDestinationKey = "export.destination";
constexpr const char* kSharingKey = "sharing.configuration";
// In section order, the same order as selections_, so one index serves both.
const char* const kSectionKeys[3] = {kFormatKey, kQualityKey, kDestinationKey};

// Indexed by quality; the order must match kCompressedQualities, which names these rates in the
// description.
constexpr std::uint32_t kBitRates[3] = {160000, 128000, 64000};

fnd::UserDefaults& defaults() { return fnd::UserDefaults::standardUserDefaults(); }

// Anything but an integer from 0 to count - 1 becomes 0, not the nearest choice: with a count of
// 4, both 4 and -1 give 0. The results are used as array indexes, so this range must hold.
std::int32_t clampChoice(const fnd::Value& v, std::int32_t count) {
    auto n = v.integer();
    if (!n || *n < 0 || *n >= count) return 0;
    return std::int32_t(*n);
}

/** The details of a project held in memory (also one made in memory and never loaded). */
fnd::Value liveDetails(const Document& document) {
    bool stereo = false;
    std::uint32_t longest = 0;
    for (const auto& track : document.tracks()) {
        stereo = stereo || track->type() == VelmoraTrackStereo;
        // Tracks sound together, so the longest one, not the sum, gives the project's length.
        longest = std::max(longest, track->sampleCount());
    }
    // The keys match those read from a stored version's details, so the rest of the code need not
    // know which source was used.
    return fnd::Value::dictionary({{"stereo", stereo}, {"frames", longest}, {"tracks", document.trackCount()}});
}

fnd::Value emptyDictionary() { return fnd::Value(fnd::Value::Dictionary{}); }

} // namespace

// QuickExportOptions ------------------------------------------------------------------------------

fnd::Value QuickExportOptions::dictionary() const {
    fnd::Value sharing = sharingConfiguration.dictionary() ? sharingConfiguration : emptyDictionary();
    return fnd::Value::dictionary({{kFormatKey, format},
                                   {kQualityKey, quality},
                                   {kDestinationKey, destination},
                                   {kSharingKey, sharing}});
}

QuickExportOptions QuickExportOptions::fromDictionary(const fnd::Value& options) {
    QuickExportOptions o;
    o.format = clampChoice(options[kFormatKey], 3);
    o.quality = clampChoice(options[kQualityKey], 3);
    o.destination = clampChoice(options[kDestinationKey], 4);
    if (options[kSharingKey].dictionary()) o.sharingConfiguration = options[kSharingKey];
    return o;
}

std::optional<QuickExportOptions> QuickExportOptions::readFromProject(const std::string& projectFolder) {
    auto value = fnd::PropertyList::valueWithContentsOfFile(projectFolder + "/" + kFileName);
    // A file that is missing or holds no dictionary gives no options at all, while a bad value
    // inside a dictionary just falls back to its default choice.
    if (!value || !value->dictionary()) return std::nullopt;
    return fromDictionary(*value);
}

bool QuickExportOptions::writeToProject(const std::string& projectFolder) const {
    return fnd::PropertyList::writeToFile(dictionary(), projectFolder + "/" + kFileName);
}

// Set-up --------------------------------------------------------------------------------------------

std::shared_ptr<ExportController> ExportController::initWithDocuments(std::vector<DocumentPtr> documents,
                                                                      ExportControllerDelegate* delegate) {
    // Runs must be owned by a shared_ptr, since start, performExport and the sign-in alert all
    // call shared_from_this.
    return std::make_shared<ExportController>(Key{}, std::move(documents), delegate);
}

ExportController::ExportController(Key, std::vector<DocumentPtr> documents, ExportControllerDelegate* delegate)
    : documents_(std::move(documents)), delegate_(delegate) {
    for (int s = 0; s < 3; ++s)
        selections_[s] = clampChoice(defaults().objectForKey(kSectionKeys[s]), s == 2 ? 4 : 3);
    setSharingConfiguration(defaults().objectForKey(kSharingKey));
    for (const DocumentPtr& document : documents_) {
        std::optional<fnd::Value> details;
        // Tracks already at hand are measured directly. Otherwise the details of the last listed
        // version are used, which spares loading the project just to show an estimate.
        if (document && (document->inMemory() || document->trackCount() > 0)) {
            details = liveDetails(*document);
        } else if (document) {
            auto versions = document->versions();
            if (!versions.empty()) {
                fnd::Value d = document->getVersion(versions.back()["name"].stringValue(), true);
                // Details without a frame count are treated as none: the project adds nothing to
                // the estimate and performExport leaves it out.
                if (d["frames"].isNumber()) details = d;
            }
        }
        if (!details) fnd::Log("Unable to retrieve details of %@", document ? document->path() : std::string("(null)"));
        else if ((*details)["frames"].doubleValue() / 44100.0 > kRingtoneLimitSeconds) canRingtone_ = false;
        // Added even when empty, so that details_[i] belongs to documents_[i].
        details_.push_back(std::move(details));
    }
    // One project that is too long rules out ringtones for the whole batch, and the choice falls
    // back to MPEG-4. The user defaults keep the stored ringtone choice.
    if (selections_[0] == 2 && !canRingtone_) selections_[0] = 1;
    updateDescription();
}

ExportController::~ExportController() {
    if (auto* alert = static_cast<ui::AlertView*>(alert_.get())) alert->setDelegate(nullptr);
}

const std::vector<std::string>& ExportController::formatTitles() {
    static const std::vector<std::string> t{"Wave file (uncompressed)", "MPEG-4 audio file (compressed)",
                                            "Ringtone (compressed)"};
    return t;
}
const std::vector<std::string>& ExportController::qualityTitles() {
    static const std::vector<std::string> t{"High Quality", "Medium Quality", "Low Quality"};
    return t;
}
const std::vector<std::string>& ExportController::destinationTitles() {
    static const std::vector<std::string> t{"No Further Action", "Send to Dropbox", "Open in Other Application",
                                            "Share"};
    return t;
}

std::string ExportController::title() const {
    return fnd::L(documents_.size() == 1 ? "Export Project" : "Export Projects");
}

bool ExportController::configNeedsDropbox() const { return needsCloud(postExportAction()); }

bool ExportController::optionsSpecifyRingtone(const fnd::Value& options) {
    return options[kFormatKey].integer().value_or(0) == 2;
}

// Reads the user defaults, not the configuration of a particular run, which quickExport may have
// replaced.
std::int32_t ExportController::postExportShareMethod() {
    return std::int32_t(defaults().objectForKey(kSharingKey)["share.service"].integerValue());
}

void ExportController::setSharingConfiguration(const fnd::Value& configuration) {
    sharingConfig_ = configuration.dictionary() ? configuration : emptyDictionary();
}

// Also stores the configuration as the user's default. setSharingConfiguration alone changes just
// this run, which is what quickExport needs for a project's own settings.
void ExportController::sharingConfigurationChanged(const fnd::Value& configuration) {
    setSharingConfiguration(configuration);
    defaults().setObject(sharingConfig_, kSharingKey);
}

std::int32_t ExportController::selectRow(std::int32_t section, std::int32_t row) {
    // The result is the row that is selected afterwards, which may differ from the one asked for;
    // -1 marks an unknown section. A refused row leaves both the selection and the defaults as
    // they were.
    if (section < 0 || section > 2) return -1;
    const std::int32_t count = std::int32_t(section == 0   ? formatTitles().size()
                                            : section == 1 ? qualityTitles().size()
                                                           : destinationTitles().size());
    if (row < 0 || row >= count) return selections_[section];
    if (section == 0 && row == 2 && !canRingtone_) return selections_[section];  // the grey row
    const std::int32_t previous = selections_[section];
    selections_[section] = row;
    defaults().setInteger(row, kSectionKeys[section]);
    updateDescription();
    if (section == 2 && needsCloud(row) && !Dropbox::isSignedIn()) {
        // Signed out, the choice goes back to the previous row, or to row 0 if the previous row
        // needs the cloud too. The defaults are put back as well, so the refused destination is
        // not remembered.
        const std::int32_t back = needsCloud(previous) ? 0 : previous;
        selections_[section] = back;
        defaults().setInteger(back, kSectionKeys[section]);
        updateDescription();
        showNotSignedIn(fnd::L("Before you can select Dropbox as a destination, you need to sign in."));
    }
    // Worked out after the possible step back, so it reflects the destination that really holds.
    destConfigRequired_ = selections_[2] == PostExportActionShare;
    return selections_[section];
}

ExportController::RowText ExportController::rowText(std::int32_t section, std::int32_t row) const {
    RowText r;
    switch (section) {
    case 0:
        r.title = fnd::L(formatTitles().at(std::size_t(row)));
        if (row == 2 && !canRingtone_) r.detail = fnd::L("Track is too long"), r.enabled = false;
        break;
    case 1: r.title = fnd::L(qualityTitles().at(std::size_t(row))); break;
    case 2:
        r.title = fnd::L(destinationTitles().at(std::size_t(row)));
        if (row == 3) {
            fnd::Value stored = defaults().objectForKey(kSharingKey);
            if (!stored.dictionary()) {
                r.detail = fnd::L("Not Set Up");
            } else {
                const std::int64_t method = stored["share.service"].integerValue();
                const char* name = method == 0 ? "Email" : method == 3 ? "Twitter" : "Pasteboard";
                r.detail = fnd::format(fnd::L("%@ & %@"), fnd::L("Dropbox"), fnd::L(name));
            }
        }
        break;
    default: {
        // The sharing set-up row has no entry in selections_, so this case returns before the
        // check mark is looked up.
        const bool required = selections_[2] == PostExportActionShare;
        r.title = fnd::L(required ? "Set Up Sharing" : "Set Up Not Required");
        r.enabled = required;
        return r;
    }
    }
    r.checked = selections_[section] == row;
    return r;
}

// Description ----------------------------------------------------------------------------------------

std::string ExportController::applyValues(const fnd::Value& values, const std::string& text) {
    std::string out = text;
    const fnd::Value::Dictionary* d = values.dictionary();
    if (!d) return out;
    for (const auto& [key, value] : *d) {
        const std::string token = "${" + key + "}";
        const std::string replacement = value.stringValue();
        // The search goes on after the inserted text, so a value that contains its own token
        // cannot loop for ever. Keys are handled one after another over the whole text, so a token
        // brought in by one value can still be replaced by a later key.
        for (std::size_t at = out.find(token); at != std::string::npos;
             at = out.find(token, at + replacement.size()))
            out.replace(at, token.size(), replacement);
    }
    return out;
}

// For waves, samples are counted per channel and multiplied by bytes per 44100 Hz sample. Low
// quality costs 1 byte because it writes 2-byte samples at half the rate. Ten seconds of stereo
// are 882,000 samples, so 1,764,000 bytes at medium quality. For compressed files, ten seconds at
// 128,000 bits per second give 160,000 bytes, plus the fixed 57,000, so 217,000. The fixed part is
// added once for the batch, not per file.
std::uint64_t ExportController::estimatedBytes() const {
    double samples = 0, seconds = 0;
    for (const auto& details : details_) {
        if (!details) continue;
        const double frames = (*details)["frames"].doubleValue();
        samples += frames * ((*details)["stereo"].boolValue() ? 2 : 1);
        seconds += frames / 44100.0;
    }
    if (format() == 0) {
        static constexpr int kBytes[3] = {4, 2, 1};
        return std::uint64_t(samples * kBytes[quality()]);
    }
    const double rate = kBitRates[quality()];
    return std::uint64_t(std::floor(seconds * rate * 0.125)) + (rate == 64000 ? 47000 : 57000);
}

// Must follow a change of selection, since it rebuilds the text from the current choices. A single
// stereo project as a medium MPEG-4 file reads "Stereo 128kbs .m4a file", then the size and
// "(approx.)". The text also becomes the operation's message until the run replaces it.
void ExportController::updateDescription() {
    bool stereo = false;
    for (const auto& details : details_)
        if (details && (*details)["stereo"].boolValue()) stereo = true;
    static const char* const kFormats[3] = {".wav", ".m4a", ".m4r"};
    static const char* const kWaveQualities[3] = {"44k 32-bit", "44k 16-bit", "22k 16-bit"};
    static const char* const kCompressedQualities[3] = {"160kbs", "128kbs", "64kbs"};
    fnd::Value values = fnd::Value::dictionary(
        {{"format", kFormats[format()]},
         {"quality", format() == 0 ? kWaveQualities[quality()] : kCompressedQualities[quality()]},
         {"approx", format() == 0 ? "" : " (approx.)"},
         {"size", ByteSizeString(estimatedBytes())},
         {"mono", fnd::L(stereo ? "Stereo" : "Mono")},
         {"count", std::int64_t(documents_.size())}});
    const char* templ = documents_.size() == 1 ? "${mono} ${quality} ${format} file \u2192 ${size}${approx}"
                                               : "${count} x ${quality} ${format} files \u2192 ${size}${approx}";
    description_ = applyValues(values, templ);
    setMessage(description_);
}

// Starting -----------------------------------------------------------------------------------------

class ExportAlertDelegate : public ui::AlertViewDelegate {
public:
    // While the alert is up, the controller holds the alert, the alert holds this delegate, and
    // the delegate holds the controller. Dismissal breaks that ring by moving out both hold_ and
    // alert_.
    explicit ExportAlertDelegate(std::shared_ptr<ExportController> hold) : hold_(std::move(hold)) {}
    void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int index) override {
        // The extra hold on the screen ends with the alert.
        auto self = std::move(hold_);
        if (self) {
            (void)alert;
            self->alertDismissed(index);
        }
    }

private:
    std::shared_ptr<ExportController> hold_;
};

void ExportController::showNotSignedIn(const std::string& message) {
    auto delegate = std::make_shared<ExportAlertDelegate>(shared_from_this());
    auto alert = ui::AlertView::make(fnd::L("Not Signed In"), message, delegate.get(), fnd::L("Cancel"),
                                     {fnd::L("Sign In")});
    // The alert was given just a raw delegate pointer, so its user object owns the delegate for as
    // long as the alert exists.
    alert->setUserObject(std::shared_ptr<ui::AlertViewDelegate>(delegate));
    alert_ = alert;
    alert->show();
}

void ExportController::alertDismissed(int buttonIndex) {
    auto* alert = static_cast<ui::AlertView*>(alert_.get());
    // Must be read before alert_ is moved away on the next line.
    const bool signIn = alert && buttonIndex != alert->cancelButtonIndex();
    auto keep = std::move(alert_);  // the alert's delegate lives in its user object until here
    if (signIn) Dropbox::session().linkFromController(this);
    // The posted block carries a reference to the alert into a later turn of the main loop.
    // Without it, the alert and its delegate could be destroyed while their own dismissal callback
    // is still running.
    fnd::RunLoop::main().post([keep] {});
}

bool ExportController::doExport() {
    if (configNeedsDropbox() && !Dropbox::isSignedIn()) {
        showNotSignedIn(fnd::L("This project is set to export to Dropbox, but you are not signed in."));
        return false;
    }
    cancelled_.store(false, std::memory_order_relaxed);
    progress_.store(0.0f, std::memory_order_relaxed);
    // True means that the run was handed over, not that anything has been written: the work begins
    // when start is called.
    if (delegate_) delegate_->exportControllerExporting(this);
    return true;
}

bool ExportController::quickExport(const QuickExportOptions& options) {
    // The project's choices apply to this run and are not stored as the user's defaults. They
    // index arrays without a further check, so they must be in range, as fromDictionary makes
    // them.
    selections_[0] = options.format;
    selections_[1] = options.quality;
    selections_[2] = options.destination;
    setSharingConfiguration(options.sharingConfiguration);
    if (selections_[0] == 2 && !canRingtone_) {
        // The editor asks before it gets here; a run never writes a ringtone that is too long.
        fnd::Log("Export: a ringtone is limited to %.0f s", kRingtoneLimitSeconds);
        return false;
    }
    updateDescription();
    // doExport makes the same test; it is made here first so that the message can tell how to
    // change the project's destination.
    if (configNeedsDropbox() && !Dropbox::isSignedIn()) {
        showNotSignedIn(fnd::L("This project is set to export to Dropbox, but you are not signed in. You can "
                               "change the destination by returning to the My Documents screen to export the "
                               "project."));
        return false;
    }
    return doExport();
}

// The run ------------------------------------------------------------------------------------------------

void ExportController::start(bool async) {
    // Clears a cancel requested before the start, so cancel counts from here on.
    cancelled_.store(false, std::memory_order_relaxed);
    progress_.store(0.0f, std::memory_order_relaxed);
    if (!async) {
        performExport();
        return;
    }
    // The detached thread holds the run, which therefore outlives its other owners until
    // performExport returns.
    auto self = shared_from_this();
    if (!fnd::Thread::detachNewThread([self] { self->performExport(); })) {
        std::lock_guard<std::mutex> guard(lock_);
        failure_ = "no thread for the export";
        // Without a thread, performExport will not set an end value, so the failure must be shown
        // in the progress here.
        progress_.store(-1.0f, std::memory_order_relaxed);
    }
}

// Just raises the flag. The chunk loops and the wait for an interruption look at it, so the work
// stops at the next such point, not at once.
void ExportController::cancel() { cancelled_.store(true, std::memory_order_relaxed); }

std::optional<std::string> ExportController::message() const {
    std::lock_guard<std::mutex> guard(lock_);
    return message_;
}

void ExportController::setMessage(std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    message_ = std::move(text);
}

std::vector<std::string> ExportController::exportedFilePaths() const {
    std::lock_guard<std::mutex> guard(lock_);
    return paths_;
}

std::string ExportController::failureReason() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failure_;
}

const char* ExportController::extension() const {
    // Ringtones are written with the same file type and encoding as MPEG-4 files; the extension
    // alone differs.
    return format() == 0 ? "wav" : format() == 1 ? "m4a" : "m4r";
}

std::string ExportController::exportPathFor(const Document& document) const {
    return Document::documentFolder() + "/" + document.name() + "." + extension();
}

void ExportController::audioSessionInterruptionBegan() {
    // The lock's condition goes from Normal to Interrupted here, to InterruptionEnded when the
    // interruption is over, and back to Normal when the exporting thread has taken note. The lock
    // is held just for the change, so this callback does not wait for the export.
    suspendLock_.lock();
    suspendLock_.unlockWithCondition(Interrupted);
}

void ExportController::audioSessionInterruptionEnded(bool shouldResume) {
    (void)shouldResume;
    suspendLock_.lock();
    // The session is made active while the lock is still held, so the exporting thread cannot wake
    // and write before that.
    aud::AudioSession::sharedInstance().setActive(true);
    suspendLock_.unlockWithCondition(InterruptionEnded);
}

bool ExportController::waitForInterruptionToEnd() {
    // False means that no interruption has been seen since the last call. One that came and went
    // between two writes is still noticed, because its end stays in the condition until this
    // method sets it back to Normal. True also covers a wait ended by cancelling.
    if (suspendLock_.condition() == Normal) return false;
    // Slices, so that Cancel ends a wait for an interruption that never ends.
    while (!cancelled()) {
        if (suspendLock_.lockWhenCondition(InterruptionEnded, 0.25)) {
            suspendLock_.unlockWithCondition(Normal);
            return true;
        }
    }
    return true;
}

void ExportController::performExport() {
    auto self = shared_from_this();
    AppDelegateShared* app = AppDelegateShared::get();
    // Registered before the first chunk so that no interruption of the work is missed, and removed
    // again after the loop.
    if (app) app->registerInterruptionListener(self);
    // The session belongs to the main thread.
    fnd::RunLoop::main().post([] { aud::AudioSession::sharedInstance().setActive(true); });
    {
        std::lock_guard<std::mutex> guard(lock_);
        failure_.clear();
    }

    // A snapshot of the choices to be written into each project. exportDocument also reads
    // format() and quality() directly, so the selections must not change while a run is going.
    const QuickExportOptions options{format(), quality(), postExportAction(), sharingConfig_};
    double total = 0, done = 0;
    for (const auto& details : details_)
        if (details) total += (*details)["frames"].doubleValue();

    std::vector<std::string> paths;
    bool failed = false;
    for (std::size_t i = 0; i < documents_.size() && !failed; ++i) {
        if (cancelled()) break;
        // A project without details has its own empty slot and is left out.
        if (!details_[i] || !documents_[i]) continue;
        currentDocument_ = i;
        if (!exportDocument(*documents_[i], *details_[i], options, total, done)) {
            failed = true;
            break;
        }
        // exportDocument also returns true after a cancel, so the flag is tested again before a
        // partly written file could be listed.
        if (!cancelled()) paths.push_back(exportPathFor(*documents_[i]));
    }

    const bool ended = cancelled() || failed;
    // The paths are published together after a complete batch; a failed or cancelled run leaves
    // paths_ untouched.
    if (!ended) {
        std::lock_guard<std::mutex> guard(lock_);
        paths_ = paths;
    }
    if (app) app->unregisterInterruptionListener(this);
    fnd::RunLoop::main().post([] { aud::AudioSession::sharedInstance().setActive(false); });
    if (failed) {
        // Copied into the block, so the alert does not depend on the run still being alive. A
        // cancel shows no alert.
        const std::string reason = failureReason();
        fnd::RunLoop::main().post([reason] {
            ui::AlertView::make(fnd::L("Export Failed"), reason, nullptr, fnd::L("OK"))->show();
        });
    }
    // Set last, after the paths or the failure text have been stored.
    progress_.store(ended ? -1.0f : 1.0f, std::memory_order_relaxed);
}

bool ExportController::exportDocument(Document& document, const fnd::Value& details,
                                      const QuickExportOptions& options, double total, double& done) {
    const std::string name = document.name();
    // Stores the choices with the project, where a later quick export reads them back. Failing to
    // do so is logged and does not stop the audio export.
    if (document.existsOnDisk() && !options.writeToProject(document.path()))
        fnd::Log("Export: could not write %@ of %@", QuickExportOptions::kFileName, name);
    setMessage(fnd::L("Opening: ") + name);

    // A project that is in memory or already has tracks is used as it is and is not unloaded
    // afterwards, since others may be using it.
    const bool loadedHere = !document.inMemory() && document.trackCount() == 0;
    if (loadedHere && !document.load()) {
        std::lock_guard<std::mutex> guard(lock_);
        failure_ = fnd::format(fnd::L("The project \u201c%@\u201d could not be read."), name);
        return false;
    }
    // Unloads on each way out, including the failures below. It is declared before the file and
    // the mixer, so it is destroyed after them and the tracks outlast their use.
    struct Unload {
        Document& d;
        bool on;
        ~Unload() { if (on) d.unload(); }
    } unload{document, loadedHere};

    // What the loaded project holds decides the length, the channels and the mixer's slots; the
    // details only sized the estimate.
    std::uint32_t frames = 0;
    bool stereo = false;
    for (const auto& track : document.tracks()) {
        frames = std::max(frames, track->sampleCount());
        stereo = stereo || track->type() == VelmoraTrackStereo;
    }
    (void)details;
    const std::uint32_t channels = stereo ? 2 : 1;

    // Tested again on the loaded tracks, because the length that set canRingtone_ came from the
    // details and may differ.
    if (format() == 2 && double(frames) / 44100.0 > kRingtoneLimitSeconds) {
        std::lock_guard<std::mutex> guard(lock_);
        failure_ = fnd::L("This project is longer than 30 seconds, and so can't be exported as a ringtone.");
        return false;
    }

    StreamDescription fileFormat, clientFormat;
    AudioFileTypeID type = kAudioFileWAVEType;
    std::uint32_t bitRate = 0;
    // High quality waves keep the mixer's float samples, so they skip both the peak analysis and
    // the conversion to 16-bit integers.
    const bool floatOutput = format() == 0 && quality() == 0;
    if (format() == 0) {
        if (floatOutput) fileFormat = StreamDescription::workingFormat(channels);
        else fileFormat = StreamDescription::int16Format(quality() == 2 ? 22050.0 : 44100.0, channels);
        // Chunks are handed over at 44100 Hz even when the file is 22050 Hz: the low quality file
        // is resampled as it is written, and `n` still counts frames at 44100.
        clientFormat = floatOutput ? fileFormat : StreamDescription::int16Format(44100.0, channels);
    } else {
        type = kAudioFileM4AType;
        AudioStreamBasicDescription aac{};
        aac.mFormatID = kAudioFormatMPEG4AAC;
        aac.mChannelsPerFrame = channels;
        UInt32 size = sizeof(aac);
        // Only the format and channel count are set beforehand; the audio library fills in other
        // fields of the description from them.
        fnd::checkStatus(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &aac));
        fileFormat = StreamDescription(aac);
        clientFormat = StreamDescription::int16Format(44100.0, channels);
        bitRate = kBitRates[quality()];
    }

    const std::string path = exportPathFor(document);
    auto file = OrvelExtAudioFileCreate(path, type, &fileFormat);
    if (!file || !file->file) {
        std::lock_guard<std::mutex> guard(lock_);
        failure_ = fnd::format(fnd::L("The file \u201c%@\u201d could not be created."),
                               std::filesystem::path(path).filename().string());
        return false;
    }
    OrvelExtAudioFileSetClientFormat(file.get(), &clientFormat);
    if (bitRate) OrvelExtAudioFileSetBitRate(file.get(), bitRate);
    // Tells whether encoding can go on after an audio interruption. If not, an interruption
    // cancels the run instead of continuing the file.
    const bool canResume = OrvelExtAudioFileCanResume(file.get());

    const auto& tracks = document.tracks();
    OrvelTrackMixer mixer(std::uint32_t(tracks.size()), stereo, kChunkFrames, document.audioFilePath(""), 1.0f);
    // Both passes mix through this function, so the peak is measured on the same signal that is
    // written. The frame count is set per call because the last chunk may be shorter.
    auto mixChunk = [&](std::uint32_t p, std::uint32_t n) {
        mixer.setFrameCount(n);
        for (std::uint32_t t = 0; t < tracks.size(); ++t)
            mixer.setTrack(t, tracks[t]->sliceFrom(p, kChunkFrames), tracks[t]->gain());
        return mixer.mix();
    };

    // Scales full level, 1.0, to the largest 16-bit value. Mixes that stay within 1.0 keep this
    // gain and are not made louder. A peak of 1.6 lowers it to about 20479, so the loudest sample
    // lands on 32767 instead of overflowing the integer conversion.
    float gain = 32767.0f;
    if (!floatOutput) {
        setMessage(fnd::L("Analysing: ") + name);
        float peak = 0;
        for (std::uint32_t p = 0; p < frames && !cancelled(); p += kChunkFrames) {
            const std::uint32_t n = std::min(kChunkFrames, frames - p);
            float chunkPeak = 0;
            // The mix is interleaved, so a chunk holds frames times channels values. The magnitude
            // is taken, so negative peaks count as well.
            vDSP_maxmgv(mixChunk(p, n), 1, &chunkPeak, vDSP_Length(n) * channels);
            peak = std::max(peak, chunkPeak);
        }
        if (peak > 1.0f) gain = 32767.0f / peak;
    }

    setMessage(fnd::L("Exporting: ") + name);
    // Both buffers stay empty for float output, where the mixer's own buffer is written directly.
    std::vector<float> scaled(floatOutput ? 0 : std::size_t(kChunkFrames) * channels);
    std::vector<short> integers(floatOutput ? 0 : std::size_t(kChunkFrames) * channels);
    for (std::uint32_t p = 0; p < frames && !cancelled(); p += kChunkFrames) {
        const std::uint32_t n = std::min(kChunkFrames, frames - p);
        const float* mixed = mixChunk(p, n);
        const void* buffer = mixed;
        if (!floatOutput) {
            const vDSP_Length count = vDSP_Length(n) * channels;
            vDSP_vsmul(mixed, 1, &gain, scaled.data(), 1, count);
            vDSP_vfix16(scaled.data(), 1, integers.data(), 1, count);
            buffer = integers.data();
        }
        // Called before the write, with the document's index and the chunk's first frame.
        if (chunkObserver_) chunkObserver_(currentDocument_, p);
        // Counted afresh for each chunk, so scattered failures that recover do not add up over a
        // long export.
        int failures = 0;
        for (;;) {
            // Waits out an interruption before each attempt. If the encoder cannot resume after
            // it, the run is cancelled before more data goes into the file.
            if (waitForInterruptionToEnd() && !canResume) cancel();
            if (cancelled()) break;
            const OSStatus status = OrvelExtAudioFileWrite(file.get(), buffer, n);
            if (status == noErr) break;
            if (status == kExtAudioFileError_CodecUnavailableInputConsumed) {
                // The file has taken this chunk already, so the loop is left without sending it
                // again; a repeat would double the audio.
                waitForInterruptionToEnd();
                if (!canResume) cancel();
                break;
            }
            if (status == kExtAudioFileError_CodecUnavailableInputNotConsumed) {
                // The chunk was not taken, so after the wait control falls through to the retry
                // count and the same buffer is written again.
                waitForInterruptionToEnd();
                if (!canResume) {
                    cancel();
                    break;
                }
            }
            // A full disk or a lost folder fails the same way every time: give up after a few.
            if (++failures > kWriteRetries) {
                fnd::checkStatus(status);
                std::lock_guard<std::mutex> guard(lock_);
                failure_ = fnd::format(fnd::L("The file \u201c%@\u201d could not be written (error %d)."),
                                       std::filesystem::path(path).filename().string(), int(status));
                return false;
            }
        }
        if (cancelled()) break;
        // Advances after the chunk is dealt with, and just in this pass, so the bar stands still
        // while a project is being analysed.
        done += n;
        // Held below 1 because that value announces the end of the whole run, which performExport
        // alone may do. The cap also covers a loaded project longer than its details said, where
        // done exceeds total. With 441,000 of 882,000 frames done, progress is 0.5.
        if (total > 0) progress_.store(float(std::min(0.999, done / total)), std::memory_order_relaxed);
    }
    return true;  // the file closes as `file` goes, also after a cancel: the part written stays
}
