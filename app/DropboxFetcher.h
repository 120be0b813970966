#pragma once
// Downloads one remote file into a local path under a progress overlay and records it in the
// download cache. The file arrives in a temporary file beside the destination and replaces it
// only once complete, so a failed or stalled download never leaves a partial file under the
// user's name. The request client's stall timeout ends a download that hears nothing. Main thread.

#include "core/tasks/ProgressMonitorOperation.h"
#include "platform/cloud/CloudClient.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class DropboxFetcher;

class DropboxFetcherDelegate {
public:
    virtual ~DropboxFetcherDelegate() = default;
    virtual void dropboxFetcherFetched(DropboxFetcher* fetcher, const cloud::CloudItemPtr& item,
                                       const std::string& localPath) = 0;
    virtual void dropboxFetcherFailedToFetch(DropboxFetcher* fetcher, const cloud::CloudItemPtr& item,
                                             const cloud::CloudError& error) = 0;
};

class DropboxFetcher : public ProgressMonitorOperation, public cloud::CloudRequestClientDelegate {
public:
    static std::shared_ptr<DropboxFetcher> fetchRemoteItem(cloud::CloudItemPtr item, std::string localPath,
                                                           DropboxFetcherDelegate* delegate);
    DropboxFetcher(std::string localPath, cloud::CloudItemPtr item, DropboxFetcherDelegate* delegate);
    ~DropboxFetcher() override;

    /** Always asynchronous: the answer comes on the main run loop. */
    void start(bool async) override;
    float progress() const override { return progress_.load(std::memory_order_relaxed); }
    std::optional<std::string> message() const override { return message_; }

    const std::string& localPath() const { return localPath_; }
    const cloud::CloudItemPtr& remoteItem() const { return remoteItem_; }
    /** The temporary file being filled ("" before the start and after the answer). */
    const std::string& temporaryPath() const { return temporaryPath_; }
    DropboxFetcherDelegate* delegate() const { return delegate_; }
    /** Cleared by a delegate that goes first. */
    void setDelegate(DropboxFetcherDelegate* delegate) { delegate_ = delegate; }

    void clientLoadedFile(cloud::CloudRequestClient& client, const std::string& localPath,
                          const cloud::CloudItemPtr& item) override;
    void clientLoadProgress(cloud::CloudRequestClient& client, double progress, const std::string& localPath) override;
    void clientLoadFileFailedWithError(cloud::CloudRequestClient& client, const cloud::CloudError& error) override;

private:
    void fail(const cloud::CloudError& error);

    std::string localPath_;
    cloud::CloudItemPtr remoteItem_;
    std::atomic<float> progress_{0.0f};
    std::string message_;
    DropboxFetcherDelegate* delegate_;
    std::unique_ptr<cloud::CloudRequestClient> client_;
    std::string temporaryPath_;
};
