#pragma once

// The cloud-storage client: a shared session over one backend, and request clients whose
// answers go to a delegate.
//
// Every answer and every progress report arrives on the main run loop in a later turn, never
// inside the call that made the request, whatever the backend does; a client destroyed (or
// cancelled) before an answer gets none. A request that hears nothing from its backend for
// stallTimeout() seconds of the main loop's clock ends as a Timeout failure, and what the
// backend says after that is dropped. Main thread only.

#include "platform/cloud/CloudTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cloud {

/** Where requests are carried out. A backend may answer inside the call or later, from any
    thread; the request client moves every answer to the main run loop. */
class CloudBackend {
public:
    using Progress = std::function<void(double)>;
    /** A listing, or unchanged (the item null, unchanged true), or an error. */
    struct MetadataAnswer {
        CloudItemPtr item;
        bool unchanged = false;
        std::optional<CloudError> error;
    };
    struct TransferAnswer {
        CloudItemPtr item;  // the remote file
        std::optional<CloudError> error;
    };
    struct AccountAnswer {
        std::optional<AccountInfo> info;
        std::optional<CloudError> error;
    };
    /** Set by the client; a backend polls it between chunks and stops early. */
    using Cancelled = std::shared_ptr<const std::atomic<bool>>;

    virtual ~CloudBackend() = default;
    virtual bool isLinked() const = 0;
    /** Starts linking an account; true when it is linked afterwards. */
    virtual bool link() = 0;
    virtual void unlinkAll() = 0;
    /** Takes a URL returned by the service's sign-in; false for every other URL. */
    virtual bool handleOpenURL(const std::string& url) {
        (void)url;
        return false;
    }

    virtual void loadMetadata(const std::string& path, const std::string* hash,
                              std::function<void(MetadataAnswer)> done) = 0;
    /** Downloads into localPath, replacing it only once the whole file has arrived. */
    virtual void loadFile(const std::string& path, const std::string& localPath, Progress progress,
                          Cancelled cancelled, std::function<void(TransferAnswer)> done) = 0;
    /** Uploads a local file as folder/name, replacing a remote file of that name. */
    virtual void uploadFile(const std::string& name, const std::string& folder, const std::string& localPath,
                            Progress progress, Cancelled cancelled, std::function<void(TransferAnswer)> done) = 0;
    virtual void loadAccountInfo(std::function<void(AccountAnswer)> done) = 0;
};

class CloudRequestClient;

/** The answers of a request client; every operation is optional. */
class CloudRequestClientDelegate {
public:
    virtual ~CloudRequestClientDelegate() = default;
    virtual void clientLoadedMetadata(CloudRequestClient& client, const CloudItemPtr& item) { (void)client, (void)item; }
    virtual void clientMetadataUnchangedAtPath(CloudRequestClient& client, const std::string& path) {
        (void)client, (void)path;
    }
    virtual void clientLoadMetadataFailedWithError(CloudRequestClient& client, const CloudError& error) {
        (void)client, (void)error;
    }
    virtual void clientLoadedFile(CloudRequestClient& client, const std::string& localPath, const CloudItemPtr& item) {
        (void)client, (void)localPath, (void)item;
    }
    virtual void clientLoadProgress(CloudRequestClient& client, double progress, const std::string& localPath) {
        (void)client, (void)progress, (void)localPath;
    }
    virtual void clientLoadFileFailedWithError(CloudRequestClient& client, const CloudError& error) {
        (void)client, (void)error;
    }
    virtual void clientUploadedFile(CloudRequestClient& client, const std::string& remotePath,
                                    const std::string& localPath, const CloudItemPtr& item) {
        (void)client, (void)remotePath, (void)localPath, (void)item;
    }
    virtual void clientUploadProgress(CloudRequestClient& client, double progress, const std::string& remotePath,
                                      const std::string& localPath) {
        (void)client, (void)progress, (void)remotePath, (void)localPath;
    }
    virtual void clientUploadFileFailedWithError(CloudRequestClient& client, const CloudError& error) {
        (void)client, (void)error;
    }
    virtual void clientLoadedAccountInfo(CloudRequestClient& client, const AccountInfo& info) {
        (void)client, (void)info;
    }
    virtual void clientLoadAccountInfoFailedWithError(CloudRequestClient& client, const CloudError& error) {
        (void)client, (void)error;
    }
};

/** The application's link to the storage: its credentials, the access root and the backend. */
class CloudSession {
public:
    enum class Root { WholeStorage, AppFolder };

    CloudSession(std::string appKey, std::string appSecret, Root root, std::shared_ptr<CloudBackend> backend);

    /** The backend named by the setting "cloud.backend": "fake" an empty in-memory store,
        otherwise ("local" or unset) the folder of "cloud.local.root", else ~/Dropbox when that
        folder exists, else an unlinked local backend. */
    static std::shared_ptr<CloudBackend> backendFromSettings();

    static std::shared_ptr<CloudSession> sharedSession();
    static void setSharedSession(std::shared_ptr<CloudSession> session);

    bool isLinked() const { return backend_->isLinked(); }
    void unlinkAll() { backend_->unlinkAll(); }
    bool handleOpenURL(const std::string& url) { return backend_->handleOpenURL(url); }
    /** Starts sign-in from a screen (the local backend links its configured folder at once). */
    bool linkFromController(const void* controller);

    Root root() const { return root_; }
    CloudBackend& backend() { return *backend_; }
    /** The application key, for a backend that signs in; never logged or shown. */
    const std::string& appKey() const { return appKey_; }
    const std::string& appSecret() const { return appSecret_; }

private:
    std::string appKey_, appSecret_;
    Root root_;
    std::shared_ptr<CloudBackend> backend_;
};

class CloudRequestClient {
public:
    /** The delegate is not owned; it must outlive the client or clear itself with setDelegate. */
    CloudRequestClient(std::shared_ptr<CloudSession> session, CloudRequestClientDelegate* delegate);
    /** Cancels every pending request: no answer reaches the delegate afterwards. */
    ~CloudRequestClient();
    CloudRequestClient(const CloudRequestClient&) = delete;
    CloudRequestClient& operator=(const CloudRequestClient&) = delete;

    void setDelegate(CloudRequestClientDelegate* delegate) { delegate_ = delegate; }
    CloudRequestClientDelegate* delegate() const { return delegate_; }

    void loadMetadata(const std::string& path);
    /** The answer is clientMetadataUnchangedAtPath when the listing still has this hash. */
    void loadMetadata(const std::string& path, const std::string& hash);
    void loadFile(const std::string& path, const std::string& intoPath);
    /** Replaces a remote file of that name. */
    void uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath);
    void loadAccountInfo();
    void cancelAllRequests();

    std::size_t pendingRequestCount() const;

    static double stallTimeout();
    /** Seconds without any answer or progress after which a request fails (15 by default). */
    static void setStallTimeout(double seconds);

private:
    struct Request;
    std::shared_ptr<Request> begin(std::function<void(CloudRequestClient&, const CloudError&)> onTimeout);
    void finish(const std::shared_ptr<Request>& request);
    void touch(const std::shared_ptr<Request>& request);
    /** Runs fn on the main loop in a later turn, when the request is still pending. */
    static void deliver(const std::weak_ptr<Request>& request, std::function<void(CloudRequestClient&)> fn, bool final);

    std::shared_ptr<CloudSession> session_;
    CloudRequestClientDelegate* delegate_;
    std::vector<std::shared_ptr<Request>> pending_;
};

} // namespace cloud
