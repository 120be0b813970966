#pragma once
// Uploads one local file to a remote path (folder and name), replacing a remote file of that
// name. The request is made on the main thread; a blocking start waits on the uploader's
// condition until the answer, success or failure, has set the finished flag under its lock, so
// an answer that comes before the wait begins is never lost. The request client's stall timeout
// turns a transfer that hears nothing into a failure, so a waiting batch always goes on.

#include "core/tasks/ProgressMonitorOperation.h"
#include "platform/cloud/CloudClient.h"
#include "platform/foundation/Threading.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class DropboxUploader;

class DropboxUploaderDelegate {
public:
    virtual ~DropboxUploaderDelegate() = default;
    virtual void dropboxUploaderUploaded(DropboxUploader* uploader, const std::string& localPath) {
        (void)uploader, (void)localPath;
    }
    virtual void dropboxUploaderFailedToUpload(DropboxUploader* uploader, const std::string& localPath,
                                               const cloud::CloudError& error) {
        (void)uploader, (void)localPath, (void)error;
    }
};

class DropboxUploader : public ProgressMonitorOperation,
                        public cloud::CloudRequestClientDelegate,
                        public std::enable_shared_from_this<DropboxUploader> {
public:
    enum class Outcome { Pending, Uploaded, Failed };

    static std::shared_ptr<DropboxUploader> uploadLocalPath(std::string localPath, std::string remotePath,
                                                            DropboxUploaderDelegate* delegate = nullptr);
    DropboxUploader(std::string localPath, std::string remotePath, DropboxUploaderDelegate* delegate);
    ~DropboxUploader() override;

    /** Queues doIt on the main thread. async returns at once; otherwise waits for the answer,
        which must not be done on the main thread (it answers the request). */
    void start(bool async) override;
    float progress() const override { return progress_.load(std::memory_order_relaxed); }
    std::optional<std::string> message() const override { return message_; }

    /** Main thread: makes the request. */
    void doIt();

    const std::string& localPath() const { return localPath_; }
    const std::string& remotePath() const { return remotePath_; }
    /** The path the service confirmed ("" until then). */
    std::string confirmedPath() const;
    Outcome outcome() const { return outcome_.load(); }
    bool finished() const;

    void clientUploadedFile(cloud::CloudRequestClient& client, const std::string& remotePath,
                            const std::string& localPath, const cloud::CloudItemPtr& item) override;
    void clientUploadProgress(cloud::CloudRequestClient& client, double progress, const std::string& remotePath,
                              const std::string& localPath) override;
    void clientUploadFileFailedWithError(cloud::CloudRequestClient& client, const cloud::CloudError& error) override;

private:
    void markFinished(Outcome outcome, std::string confirmed);

    std::string localPath_, remotePath_;
    std::atomic<float> progress_{0.0f};
    std::string message_;
    DropboxUploaderDelegate* delegate_;
    std::unique_ptr<cloud::CloudRequestClient> client_;
    mutable fnd::Condition blocker_;
    bool finished_ = false;  // guarded by blocker_
    std::string confirmed_;  // guarded by blocker_
    std::atomic<bool> async_{false};
    std::atomic<Outcome> outcome_{Outcome::Pending};
};
