/*
 * Copies the asset's file byte for byte to the output URL on a detached thread and reports the
 * outcome through status_, progress_ and error_. exportAsynchronously moves the session from
 * Unknown to Waiting and starts run, which picks the two paths, calls copy and stores the final
 * status before it calls the completion. The strings are guarded by lock_, while status, progress
 * and the cancel flag are atomics, so a caller can poll or cancel during the copy. The output URL
 * has to be set before the export starts, because run reads it once.
 */
#include "platform/media/PassThroughExportSession.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Threading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace media {

std::shared_ptr<AssetExportSession> PassThroughExportSession::make(const URLAsset &asset,
                                                                   const std::string &preset) {
    if (preset != AssetExportPresetPassthrough) return nullptr;
    // The session must be owned by a shared_ptr, since exportAsynchronously calls
    // shared_from_this.
    return std::make_shared<PassThroughExportSession>(Key{}, asset);
}

void PassThroughExportSession::install() { AssetExportSession::setFactory(&PassThroughExportSession::make); }

PassThroughExportSession::PassThroughExportSession(Key, URLAsset asset) : asset_(std::move(asset)) {}

void PassThroughExportSession::setOutputFileType(std::string type) {
    std::lock_guard<std::mutex> guard(lock_);
    outputFileType_ = std::move(type);
}

std::string PassThroughExportSession::outputFileType() const {
    std::lock_guard<std::mutex> guard(lock_);
    return outputFileType_;
}

void PassThroughExportSession::setOutputURL(std::string url) {
    std::lock_guard<std::mutex> guard(lock_);
    outputURL_ = std::move(url);
}

std::string PassThroughExportSession::outputURL() const {
    std::lock_guard<std::mutex> guard(lock_);
    return outputURL_;
}

std::string PassThroughExportSession::errorDescription() const {
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
}

void PassThroughExportSession::cancel() {
    // The flag reaches a session that is Waiting or Exporting, where the exchange below fails and
    // leaves the status to run. A finished session keeps its final status.
    cancelRequested_.store(true);
    // Not yet started: it is cancelled now; a running copy notices at its next chunk.
    AssetExportSessionStatus expected = AssetExportSessionStatusUnknown;
    status_.compare_exchange_strong(expected, AssetExportSessionStatusCancelled);
}

// Sets only the text. Callers store the Failed status afterwards, so whoever sees Failed also
// finds the message.
void PassThroughExportSession::fail(std::string message) {
    fnd::Log("Export: %@", message);
    std::lock_guard<std::mutex> guard(lock_);
    error_ = std::move(message);
}

void PassThroughExportSession::exportAsynchronously(std::function<void()> completion) {
    AssetExportSessionStatus expected = AssetExportSessionStatusUnknown;
    // A failed exchange writes the status it found into expected, which is how the branch tells a
    // cancelled session from one already started.
    if (!status_.compare_exchange_strong(expected, AssetExportSessionStatusWaiting)) {
        // Cancelled before it began, or started twice: the completion still comes, once.
        if (expected == AssetExportSessionStatusCancelled && completion)
            fnd::Thread::detachNewThread(std::move(completion));
        return;
    }
    // The thread's closure holds this pointer, so the session lives until run returns even if the
    // caller drops its own.
    auto self = shared_from_this();
    if (!fnd::Thread::detachNewThread(
            [self, completion = std::move(completion)] { self->run(completion); })) {
        fail(fnd::L("The export could not be started."));
        status_.store(AssetExportSessionStatusFailed);
        if (completion) completion();
    }
}

void PassThroughExportSession::run(const std::function<void()> &completion) {
    status_.store(AssetExportSessionStatusExporting);
    const std::string to = pathOfFileURL(outputURL());
    AssetExportSessionStatus result;
    if (to.empty()) {
        fail(fnd::L("The export has no destination file."));
        result = AssetExportSessionStatusFailed;
    } else if (asset_.path().empty()) {
        fail(fnd::L("The item has no file to read."));
        result = AssetExportSessionStatusFailed;
    } else {
        result = copy(asset_.path(), to);
    }
    // Only a completed copy reaches 1.0, and it is stored before the status, so a reader that sees
    // Completed also sees full progress.
    if (result == AssetExportSessionStatusCompleted) progress_.store(1.0f, std::memory_order_relaxed);
    status_.store(result);
    if (completion) completion();
}

AssetExportSessionStatus PassThroughExportSession::copy(const std::string &from, const std::string &to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A folder can be opened for reading too, so the type is checked on the open descriptor. This
    // comes before the output is created, and a bad source therefore leaves nothing behind.
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(fnd::format(fnd::L("The file \"%@\" cannot be read."), fnd::lastPathComponent(from)));
        if (in >= 0) ::close(in);
        return AssetExportSessionStatusFailed;
    }
    const fnd::FileManager &files = fnd::FileManager::defaultManager();
    const int out = files.createExclusive(to);
    if (out < 0) {
        fail(fnd::format(fnd::L("The file \"%@\" cannot be created: %@."), fnd::lastPathComponent(to),
                         std::string(std::strerror(errno))));
        ::close(in);
        return AssetExportSessionStatusFailed;
    }
    std::vector<char> buffer(kChunkBytes);
    const double total = double(st.st_size);
    double done = 0;
    AssetExportSessionStatus result = AssetExportSessionStatusCompleted;
    for (;;) {
        // Tested once per chunk, so a cancel takes effect after at most one more chunk is written.
        if (cancelRequested_.load()) {
            result = AssetExportSessionStatusCancelled;
            break;
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fail(fnd::format(fnd::L("Reading \"%@\" failed: %@."), fnd::lastPathComponent(from),
                             std::string(std::strerror(errno))));
            result = AssetExportSessionStatusFailed;
            break;
        }
        if (got == 0) break;
        ssize_t written = 0;
        while (written < got) {
            // A write may take less than asked: with got at 1000 and 600 written, the next turn
            // sends 400 from offset 600.
            const ssize_t n = ::write(out, buffer.data() + written, std::size_t(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += n;
        }
        if (written < got) {
            fail(fnd::format(fnd::L("Writing \"%@\" failed: %@."), fnd::lastPathComponent(to),
                             std::string(std::strerror(errno))));
            result = AssetExportSessionStatusFailed;
            break;
        }
        done += double(got);
        // In a file of three full chunks the first gives 0.333 and the last is held at 0.999, as
        // the sync is still to come. An empty file skips the division.
        if (total > 0) progress_.store(float(std::min(0.999, done / total)), std::memory_order_relaxed);
    }
    // The sync brings out disk errors that the writes did not report, before the copy counts as
    // completed.
    if (result == AssetExportSessionStatusCompleted && ::fsync(out) != 0) {
        fail(fnd::format(fnd::L("Writing \"%@\" failed: %@."), fnd::lastPathComponent(to),
                         std::string(std::strerror(errno))));
        result = AssetExportSessionStatusFailed;
    }
    ::close(out);
    ::close(in);
    if (result != AssetExportSessionStatusCompleted) files.removeItem(to);
    return result;
}

} // namespace media
