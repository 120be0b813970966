#include "core/tasks/ImportTask.h"

#include "core/model/Document.h"
#include "core/storage/OrvelExtAudioFile.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "core/tasks/TaskPresenter.h"
#include "platform/audio/files/AudioFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SafeComponent.h"
#include "platform/foundation/Threading.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

fnd::FileManager &files() { return fnd::FileManager::defaultManager(); }

/** The source's base name as a wave file name: one safe component with the extension "wav". */
std::string wavNameFor(const std::string &sourcePath) {
    std::string base = fnd::deletingPathExtension(fnd::lastPathComponent(sourcePath));
    // Room for " [nn].wav" within one name.
    auto safe = fnd::safeComponent(base, 240);
    return (safe ? *safe : std::string("Untitled")) + ".wav";
}

/** Whether replacing the file would change samples under a live wave or a track. */
bool fileInUse(const Document &document, const std::string &shortName, const std::string &path) {
    if (!files().entryExists(path)) return false;
    if (OrvelWaveDatabase::sharedInstance().lookupWaveForPath(path)) return true;
    return document.wavesInUse().count(shortName) != 0;
}

/** Turns `count` 16-bit samples at the start of `bytes` into floats (each × 1/32,767) in the
    same buffer. In runs from the end: a run is read whole before it is written, and its floats
    land at or past where its own samples began, over samples already converted, so nothing
    unread is overwritten. Byte copies keep the two views of the buffer legal. */
void widenInPlace(unsigned char *bytes, std::size_t count) {
    constexpr std::size_t kRun = 64;
    std::int16_t in[kRun];
    float out[kRun];
    for (std::size_t end = count; end > 0;) {
        const std::size_t n = std::min(kRun, end);
        const std::size_t first = end - n;
        std::memcpy(in, bytes + 2 * first, 2 * n);
        for (std::size_t i = 0; i < n; ++i) out[i] = float(in[i]) * (1.0f / 32767.0f);
        std::memcpy(bytes + 4 * first, out, 4 * n);
        end = first;
    }
}

/** Writes converted buffers into the destination on a thread of its own while the caller
    decodes the next: one buffer is filled while the other is written. The first failed write
    stops the writing; later buffers are refused. Without a thread it writes at once. */
class WriteBehind {
public:
    WriteBehind(OrvelExtAudioFile *file, std::size_t bufferBytes) : file_(file), pending_(bufferBytes) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            fnd::Log("Import: writing on the decoding thread");
        }
    }
    ~WriteBehind() { finish(); }
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    /** Takes `frames` frames of `buffer` for writing once the previous buffer is written, and
        gives back a buffer of the same size to fill. False, taking nothing, once a write failed. */
    bool submit(std::vector<unsigned char> &buffer, UInt32 frames) {
        if (!thread_.joinable()) {
            if (failed_) return false;
            failed_ = !write(buffer.data(), frames);
            return !failed_;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !hasPending_; });
        if (failed_) return false;
        pending_.swap(buffer);
        pendingFrames_ = frames;
        hasPending_ = true;
        changed_.notify_all();
        return true;
    }

    /** Waits for the last buffer; answers whether every write succeeded. */
    bool finish() {
        if (thread_.joinable()) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return !hasPending_; });
                stop_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        return !failed_;
    }

private:
    bool write(const unsigned char *data, UInt32 frames) {
        return fnd::checkStatus(OrvelExtAudioFileWrite(file_, data, frames));
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return hasPending_ || stop_; });
            if (!hasPending_) return;
            // The buffer is this thread's until hasPending_ is cleared.
            lock.unlock();
            const bool ok = !failed_ && write(pending_.data(), pendingFrames_);
            lock.lock();
            if (!ok) failed_ = true;
            hasPending_ = false;
            changed_.notify_all();
        }
    }

    OrvelExtAudioFile *const file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<unsigned char> pending_;
    UInt32 pendingFrames_ = 0;
    bool hasPending_ = false, stop_ = false, failed_ = false;
    std::thread thread_;
};

} // namespace

std::shared_ptr<ImportTask> ImportTask::initFromPath(std::string sourcePath,
                                                     std::shared_ptr<Document> document,
                                                     ImportTaskDelegate *delegate, ui::View *confirmationView,
                                                     TaskPresenter *presenter) {
    if (!document) return nullptr;
    auto task =
        std::make_shared<ImportTask>(Key{}, std::move(sourcePath), std::move(document), delegate, presenter);
    task->begin(confirmationView);
    return task;
}

ImportTask::ImportTask(Key, std::string sourcePath, std::shared_ptr<Document> document,
                       ImportTaskDelegate *delegate, TaskPresenter *presenter)
    : sourcePath_(std::move(sourcePath)), document_(std::move(document)), delegate_(delegate),
      presenter_(presenter) {
    setDestination(wavNameFor(sourcePath_));
    if (delegate) container_ = delegate->importTaskContainerView(this);
}

std::shared_ptr<ImportTask> ImportTask::importFileFromPath(std::string sourcePath,
                                                           std::shared_ptr<Document> document,
                                                           ImportTaskDelegate *delegate,
                                                           ui::View *confirmationView,
                                                           TaskPresenter *presenter) {
    return initFromPath(std::move(sourcePath), std::move(document), delegate, confirmationView, presenter);
}

std::shared_ptr<ImportTask> ImportTask::forciblyImportFileFromPath(std::string sourcePath,
                                                                   std::shared_ptr<Document> document,
                                                                   ImportTaskDelegate *delegate,
                                                                   TaskPresenter *presenter) {
    return initFromPath(std::move(sourcePath), std::move(document), delegate, nullptr, presenter);
}

double ImportTask::getFileDuration(const std::string &path) {
    auto file = OrvelExtAudioFileOpen(path);
    const double seconds = OrvelExtAudioFileDuration(file.get());
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

ImportLengthVerdict ImportTask::lengthVerdict(double seconds) {
    if (seconds > kRefuseAbove) return ImportLengthVerdict::Refuse;
    if (seconds > kAskAbove) return ImportLengthVerdict::Ask;
    return ImportLengthVerdict::Import;
}

std::shared_ptr<ImportTask> ImportTask::checkAndImportFileAtPath(const std::string &path,
                                                                 std::shared_ptr<Document> document,
                                                                 ImportTaskDelegate *delegate, bool forcibly,
                                                                 ui::View *confirmationView,
                                                                 TaskPresenter *presenter) {
    auto attributes = files().attributes(path);
    if (!attributes || !attributes->isRegularFile || !document) return nullptr;
    const double seconds = getFileDuration(path);
    const std::string text =
        presenter ? presenter->durationDescription(seconds) : fnd::format("%.1f s", seconds);
    fnd::Log("Testing: %f [%@]", seconds, text);
    const std::string name = fnd::deletingPathExtension(fnd::lastPathComponent(path));
    auto importNow = [path, document, delegate, forcibly, confirmationView, presenter] {
        return forcibly ? forciblyImportFileFromPath(path, document, delegate, presenter)
                        : importFileFromPath(path, document, delegate, confirmationView, presenter);
    };
    switch (lengthVerdict(seconds)) {
    case ImportLengthVerdict::Refuse:
        if (presenter)
            presenter->showAlert(
                fnd::L("Audio too long"),
                fnd::format(fnd::L("The file \"%@\" is %@ long. Velmora cannot import tracks that long."),
                            name, text),
                fnd::L("Cancel"));
        return nullptr;
    case ImportLengthVerdict::Ask:
        if (presenter)
            presenter->askUser(
                fnd::L("Audio very long"),
                fnd::format(fnd::L("The file \"%@\" is very long: %@. This may cause problems. Do you "
                                   "wish to continue?"),
                            name, text),
                fnd::L("Cancel"), fnd::L("Import"), [importNow](bool confirmed) {
                    if (confirmed) importNow();
                });
        return nullptr;
    case ImportLengthVerdict::Import:
        break;
    }
    return importNow();
}

std::string ImportTask::shortName() const {
    std::lock_guard<std::mutex> guard(nameLock_);
    return shortName_;
}

std::string ImportTask::destPath() const {
    std::lock_guard<std::mutex> guard(nameLock_);
    return destPath_;
}

void ImportTask::setDestination(std::string shortName) {
    std::string path = document_->audioFilePath(shortName);
    std::lock_guard<std::mutex> guard(nameLock_);
    shortName_ = std::move(shortName);
    destPath_ = std::move(path);
}

void ImportTask::begin(ui::View *confirmationView) {
    if (files().entryExists(destPath())) {
        if (confirmationView && presenter_.load()) {
            confirmOverwrite(confirmationView);
            return;
        }
        if (confirmationView)
            // No one to ask: keep the existing file and import beside it.
            setDestination(unusedItemName(shortName()));
        else
            avoidFilesInUse();
    }
    preconfirmImport();
    performImport();
}

void ImportTask::avoidFilesInUse() {
    const std::string name = shortName();
    if (fileInUse(*document_, name, destPath())) {
        fnd::Log("Import: %@ is in use; importing beside it", name);
        setDestination(unusedItemName(name));
    }
}

void ImportTask::confirmOverwrite(ui::View *view) {
    keepAlive_ = shared_from_this();
    const std::string base = fnd::deletingPathExtension(shortName());
    std::weak_ptr<ImportTask> weak = keepAlive_;
    presenter_.load()->showActionSheet(
        view,
        fnd::format("A file named \"%@\" already exists in this project. Would you like to reuse it?", base),
        fnd::L("Cancel"), {fnd::L("Use existing file"), fnd::L("Import new file")}, [weak](int index) {
            if (auto task = weak.lock()) task->actionSheetDidDismissWithButtonIndex(index);
        });
}

std::string ImportTask::unusedItemName(const std::string &fileName) const {
    const std::string base = fnd::deletingPathExtension(fileName);
    const std::string extension = fnd::pathExtension(fileName);
    for (int n = 2;; ++n) {
        std::string name = fnd::format("%@ [%d]", base, n);
        if (!extension.empty()) name = fnd::appendingPathExtension(name, extension);
        if (!files().entryExists(document_->audioFilePath(name))) return name;
    }
}

void ImportTask::actionSheetDidDismissWithButtonIndex(int index) {
    auto self = std::move(keepAlive_);
    switch (index) {
    case 1: // Use existing file
        preconfirmImport();
        importComplete();
        progress_.store(1.0f, std::memory_order_relaxed);
        break;
    case 2: // Import new file
        setDestination(unusedItemName(shortName()));
        preconfirmImport();
        performImport();
        break;
    default:
        break;
    }
}

void ImportTask::importComplete() {
    if (ImportTaskDelegate *d = delegate())
        d->importTaskDidImport(this, sourcePath_, shortName(), destPath());
}

void ImportTask::preconfirmImport() {
    if (ImportTaskDelegate *d = delegate())
        d->importTaskWillImport(this, sourcePath_, shortName(), destPath());
}

void ImportTask::performImport() {
    document_->ensureDocumentExists();
    if (TaskPresenter *presenter = presenter_.load())
        presenter->runUnderProgress(shared_from_this(), container_, ProgressMonitorBlocking,
                                    fnd::L("Importing..."), nullptr);
    else
        start(true);
}

void ImportTask::start(bool async) {
    if (!async) {
        performTranscode();
        return;
    }
    auto self = shared_from_this();
    if (!fnd::Thread::detachNewThread([self] { self->performTranscode(); })) {
        progress_.store(-1.0f, std::memory_order_relaxed);
        alert(fnd::L("Import Failed"), fnd::L("The import could not be started."));
    }
}

void ImportTask::alert(std::string title, std::string message) const {
    fnd::Log("%@: %@", title, message);
    if (!presenter_.load()) return;
    // The presenter is read on the main thread, where it clears itself before it goes.
    fnd::performOnMainThread(
        [self = shared_from_this(), title = std::move(title), message = std::move(message)] {
            if (TaskPresenter *presenter = self->presenter_.load()) presenter->showAlert(title, message, fnd::L("OK"));
        },
        false);
}

float ImportTask::progressFor(double done, double total) {
    if (!(total > 0)) return 0.0f;
    const double left = std::max(0.0, total - done);
    return float(std::clamp(1.0 - 0.99 * left / total, 0.0, 0.99));
}

void ImportTask::performTranscode() {
    writeFailed_.store(false);
    const std::string dest = destPath();
    const std::string name = fnd::deletingPathExtension(fnd::lastPathComponent(sourcePath_));
    bool created = false;
    {
        auto source = OrvelExtAudioFileOpen(sourcePath_);
        const std::uint32_t fileChannels = source->file ? source->fileFormat.mChannelsPerFrame : 0;
        const double fileRate = source->fileFormat.mSampleRate;
        if (!fileChannels || !(fileRate > 0)) {
            progress_.store(-1.0f, std::memory_order_relaxed);
            alert(fnd::L("Import Failed"), fnd::format(fnd::L("The file \"%@\" could not be read."), name));
            return;
        }
        // The rest of the system knows one or two channels; the reader mixes more down.
        const std::uint32_t c = std::min<std::uint32_t>(fileChannels, 2);
        const StreamDescription waveFormat = StreamDescription::workingFormat(c);
        auto destination = OrvelExtAudioFileCreate(dest, kAudioFileWAVEType, &waveFormat);
        if (!destination->file) {
            progress_.store(-1.0f, std::memory_order_relaxed);
            alert(fnd::L("Import Failed"),
                  fnd::format(fnd::L("The file \"%@\" could not be written into the project."), name));
            return;
        }
        created = true;

        StreamDescription client = StreamDescription::int16Format(44100.0, c);
        OrvelExtAudioFileSetClientFormat(source.get(), &client);

        // The length is counted in the file's frames and is only an estimate for compressed
        // files: the loop reads until the reader runs dry, and the total only drives progress.
        const double total = std::ceil(double(OrvelExtAudioFileLength64(source.get())) * 44100.0 / fileRate);
        std::vector<unsigned char> buffer(kBufferBytes);
        const UInt32 framesPerRead = UInt32(kBufferBytes / (4 * c));
        double done = 0;
        {
            // Each buffer is written while the next one is decoded.
            WriteBehind writer(destination.get(), kBufferBytes);
            for (;;) {
                const UInt32 frames = OrvelExtAudioFileRead(source.get(), buffer.data(), framesPerRead);
                if (!frames) break;
                widenInPlace(buffer.data(), std::size_t(frames) * c);
                if (!writer.submit(buffer, frames)) break;
                done += frames;
                progress_.store(progressFor(done, total), std::memory_order_relaxed);
            }
            if (!writer.finish()) writeFailed_.store(true);
        }
        // Both files close here, the WAV file complete.
    }
    if (!created) return;
    auto self = shared_from_this();
    fnd::performOnMainThread([self] { self->importComplete(); }, true);
    if (writeFailed_.load())
        alert(fnd::L("Import Incomplete"),
              fnd::format(fnd::L("Only part of \"%@\" could be imported: the project's disk may be full."),
                          name));
    progress_.store(1.0f, std::memory_order_relaxed);
}
