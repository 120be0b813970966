/*
 * Sends one local file to the remote storage, with the request and its answers handled on the main
 * run loop. start() posts doIt() there and either returns or, on another thread, sleeps until the
 * answer comes. The upload callbacks record the result through markFinished(), which wakes the
 * sleeper, and then tell the delegate. finished_ and confirmed_ are shared between the threads and
 * guarded by blocker_.
 */
#include "app/DropboxUploader.h"

#include "app/cloud/Dropbox.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <filesystem>

std::shared_ptr<DropboxUploader> DropboxUploader::uploadLocalPath(std::string localPath, std::string remotePath,
                                                                  DropboxUploaderDelegate* delegate) {
    return std::make_shared<DropboxUploader>(std::move(localPath), std::move(remotePath), delegate);
}

DropboxUploader::DropboxUploader(std::string localPath, std::string remotePath, DropboxUploaderDelegate* delegate)
    : localPath_(std::move(localPath)), remotePath_(std::move(remotePath)), delegate_(delegate) {
    message_ = fnd::format(fnd::L("Sending: %@"), std::filesystem::path(localPath_).filename().string());
}

DropboxUploader::~DropboxUploader() = default;

void DropboxUploader::start(bool async) {
    // Stored before the post, since the failure callback reads it to decide how to report
    // progress.
    async_.store(async);
    // The uploader stays alive until its request has been made.
    auto self = shared_from_this();
    fnd::RunLoop::main().post([self] { self->doIt(); });
    if (async) return;
    // The request has been posted by now, so the upload still goes ahead; only the wait is
    // skipped.
    if (fnd::Thread::isMainThread()) {
        // Waiting here would keep the main loop from making the request and hearing its answer.
        fnd::Log("Uploader: a blocking start on the main thread is refused");
        return;
    }
    fnd::Log("Blocking");
    // finished_ is tested under the lock and again after each wake-up. An answer that came before
    // the lock was taken ends the loop without waiting, and a stray wake-up just waits again.
    blocker_.lock();
    while (!finished_) blocker_.wait();
    blocker_.unlock();
    fnd::Log("Blocking Done");
}

void DropboxUploader::doIt() {
    // A second start posts doIt() again, but the existing client keeps the file from being sent
    // twice.
    if (client_) return;
    client_ = std::make_unique<cloud::CloudRequestClient>(Dropbox::sharedSession(), this);
    const std::filesystem::path remote(remotePath_);
    // "/Mixes/Song.wav" splits into the folder "/Mixes" and the name "Song.wav"; a bare "Song.wav"
    // has no parent and goes to "/".
    std::string folder = remote.parent_path().string();
    if (folder.empty()) folder = "/";
    const std::string name = remote.filename().string();
    fnd::Log("Uploading %@ from %@ to %@", name, localPath_, folder);
    client_->uploadFile(name, folder, localPath_);
}

// Returns a copy made under the lock, as the main thread may be writing the string. It is empty
// before the answer and after a failure.
std::string DropboxUploader::confirmedPath() const {
    blocker_.lock();
    std::string path = confirmed_;
    blocker_.unlock();
    return path;
}

// True after a failure as well, so it does not by itself mean the file was uploaded.
bool DropboxUploader::finished() const {
    blocker_.lock();
    const bool f = finished_;
    blocker_.unlock();
    return f;
}

void DropboxUploader::clientUploadProgress(cloud::CloudRequestClient&, double progress, const std::string&,
                                           const std::string&) {
    // Only the service's confirmation reaches 1.0.
    progress_.store(float(std::clamp(progress, 0.0, 0.99)), std::memory_order_relaxed);
}

void DropboxUploader::clientUploadedFile(cloud::CloudRequestClient&, const std::string& remotePath,
                                         const std::string&, const cloud::CloudItemPtr& item) {
    fnd::Log("Done");
    progress_.store(1.0f, std::memory_order_relaxed);
    // The path in the returned item is preferred to the one reported with the callback, which is
    // used when there is no item.
    markFinished(Outcome::Uploaded, item ? item->path : remotePath);
    if (delegate_) delegate_->dropboxUploaderUploaded(this, localPath_);
}

void DropboxUploader::clientUploadFileFailedWithError(cloud::CloudRequestClient&, const cloud::CloudError& error) {
    // The description never carries a token.
    fnd::Log("Error %@", error.description);
    // After a blocking start, progress keeps its last value and the failure shows in the outcome
    // instead.
    if (async_.load()) progress_.store(-1.0f, std::memory_order_relaxed);
    markFinished(Outcome::Failed, {});
    if (delegate_) delegate_->dropboxUploaderFailedToUpload(this, localPath_, error);
}

void DropboxUploader::markFinished(Outcome outcome, std::string confirmed) {
    // The outcome is stored before finished_ turns true, so a thread that sees the end also sees
    // the right outcome. Setting the flag and signalling under the lock keeps a waiter from
    // testing the old value and then missing the signal.
    outcome_.store(outcome);
    blocker_.lock();
    finished_ = true;
    confirmed_ = std::move(confirmed);
    blocker_.signal();
    blocker_.unlock();
}
