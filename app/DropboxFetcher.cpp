/*
 * Carries one download from request to stored file. start() opens the client and fills a temporary
 * file; the client's answer either moves that file over the destination, records it in the cache
 * and tells the delegate, or ends in fail(), which cleans up and reports. Progress runs from 0 to
 * 0.99 during the transfer, then becomes 1.0 on success or -1.0 on failure.
 */
#include "app/DropboxFetcher.h"

#include "app/cloud/Dropbox.h"
#include "app/cloud/DropboxDownloadCache.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"

#include <filesystem>

namespace {
fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }
} // namespace

// Only builds the fetcher; the transfer begins with start().
std::shared_ptr<DropboxFetcher> DropboxFetcher::fetchRemoteItem(cloud::CloudItemPtr item, std::string localPath,
                                                                DropboxFetcherDelegate* delegate) {
    return std::make_shared<DropboxFetcher>(std::move(localPath), std::move(item), delegate);
}

DropboxFetcher::DropboxFetcher(std::string localPath, cloud::CloudItemPtr item, DropboxFetcherDelegate* delegate)
    : localPath_(std::move(localPath)), remoteItem_(std::move(item)), delegate_(delegate) {
    message_ = fnd::format(fnd::L("Fetching: %@"), remoteItem_ ? lastComponent(remoteItem_->path) : std::string());
}

DropboxFetcher::~DropboxFetcher() {
    // Reset by hand because members are destroyed in reverse order: temporaryPath_ would otherwise
    // go before the client that may still call back.
    client_.reset();  // no answer after this
    if (!temporaryPath_.empty()) files().removeItem(temporaryPath_);
}

void DropboxFetcher::start(bool async) {
    (void)async;
    if (client_) return;  // one transfer per fetcher
    // Set before the item is checked, so a fetcher that failed for want of an item cannot be
    // started again either.
    client_ = std::make_unique<cloud::CloudRequestClient>(Dropbox::sharedSession(), this);
    if (!remoteItem_) {
        fail(cloud::CloudError::make(cloud::CloudError::NotFound, fnd::L("Nothing to fetch."), ""));
        return;
    }
    // Beside the destination, so the final rename stays on one filesystem.
    const std::filesystem::path dest(localPath_);
    // For "/songs/Take.wav" this gives something like "/songs/.Take.wav.123.download". The random
    // number keeps two downloads to the same destination from sharing a file.
    temporaryPath_ = (dest.parent_path() / fnd::format(".%@.%u.download", dest.filename().string(),
                                                       unsigned(fnd::Random::next())))
                         .string();
    client_->loadFile(remoteItem_->path, temporaryPath_);
}

void DropboxFetcher::clientLoadProgress(cloud::CloudRequestClient&, double progress, const std::string&) {
    // Only the stored file reaches 1.0.
    progress_.store(float(std::clamp(progress, 0.0, 0.99)), std::memory_order_relaxed);
}

void DropboxFetcher::clientLoadedFile(cloud::CloudRequestClient&, const std::string&, const cloud::CloudItemPtr& item) {
    // Taking the path out of the member leaves fail() and the destructor nothing to remove, so
    // from here this method must deal with the file itself.
    const std::string temporary = std::exchange(temporaryPath_, std::string());
    if (!files().replaceItem(temporary, localPath_)) {
        files().removeItem(temporary);
        fail(cloud::CloudError::make(cloud::CloudError::IOFailure, fnd::L("The file could not be stored."),
                                     remoteItem_->path));
        return;
    }
    // The item that came with the answer is preferred for the cache record; the requested one
    // stands in when there is none. The delegate gets the requested item in either case.
    const cloud::CloudItem& recorded = item ? *item : *remoteItem_;
    if (auto cache = DropboxDownloadCache::sharedInstance()) cache->setLocalPath(localPath_, recorded);
    progress_.store(1.0f, std::memory_order_relaxed);
    if (delegate_) delegate_->dropboxFetcherFetched(this, remoteItem_, localPath_);
}

void DropboxFetcher::clientLoadFileFailedWithError(cloud::CloudRequestClient&, const cloud::CloudError& error) {
    fail(error);
}

void DropboxFetcher::fail(const cloud::CloudError& error) {
    if (!temporaryPath_.empty()) files().removeItem(std::exchange(temporaryPath_, std::string()));
    fnd::Log("Fetch failed: %@", error.description);
    progress_.store(-1.0f, std::memory_order_relaxed);
    // Called last, when the temporary file is gone and progress already shows the failure. The
    // item is null if the fetcher was made without one.
    if (delegate_) delegate_->dropboxFetcherFailedToFetch(this, remoteItem_, error);
}
