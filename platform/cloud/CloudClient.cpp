/*
 * Turns backend calls, which may answer at once or from another thread, into delegate calls on the
 * main run loop. An operation registers a pending request, then gives the backend closures holding
 * only a weak reference to it; answers return through deliver, which drops those whose request has
 * ended. A request ends by its final answer, by a stall timer that progress restarts, or by
 * cancellation, which tells the delegate nothing. The stall limit is shared by all clients.
 */
#include "platform/cloud/CloudClient.h"

#include "platform/cloud/FakeCloudBackend.h"
#include "platform/cloud/LocalFolderBackend.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>

namespace cloud {

namespace {
std::shared_ptr<CloudSession>& sharedSessionSlot() {
    static std::shared_ptr<CloudSession> session;
    return session;
}
double gStallTimeout = 15.0;
constexpr const char* kStallSelector = "requestStalled";
} // namespace

// ---- Session -------------------------------------------------------------------------------

CloudSession::CloudSession(std::string appKey, std::string appSecret, Root root, std::shared_ptr<CloudBackend> backend)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)), root_(root), backend_(std::move(backend)) {
    // backend_ must not be null, because isLinked, link and backend() dereference it without a
    // check.
    if (!backend_) backend_ = std::make_shared<LocalFolderBackend>("");
}

std::shared_ptr<CloudBackend> CloudSession::backendFromSettings() {
    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    std::string kind = defaults.stringForKey("cloud.backend").value_or("local");
    if (kind == "fake") return std::make_shared<FakeCloudBackend>();
    if (kind != "local") fnd::Log("Cloud: unknown backend setting, using the local folder");
    std::string root = defaults.stringForKey("cloud.local.root").value_or("");
    // An empty setting counts as unset. A configured root is not checked here; only the folder
    // guessed under home must exist as a directory.
    if (root.empty()) {
        std::string offered = fnd::appendingPathComponent(fnd::Folders::home(), "Dropbox");
        if (fnd::FileManager::defaultManager().isDirectory(offered)) root = offered;
    }
    return std::make_shared<LocalFolderBackend>(root);
}

std::shared_ptr<CloudSession> CloudSession::sharedSession() { return sharedSessionSlot(); }
void CloudSession::setSharedSession(std::shared_ptr<CloudSession> session) { sharedSessionSlot() = std::move(session); }

bool CloudSession::linkFromController(const void* controller) {
    (void)controller;
    return backend_->link();
}

// ---- Request client ------------------------------------------------------------------------

struct CloudRequestClient::Request {
    // A plain pointer is enough because the client's destructor sets done, and both the timer and
    // deliver test done before they use client.
    CloudRequestClient* client = nullptr;
    // Shared separately so that a transfer still running in the backend can poll it after the
    // request is gone. It is atomic because that may happen on another thread, while done belongs
    // to the main loop.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    bool done = false;
    std::function<void(CloudRequestClient&, const CloudError&)> onTimeout;
};

double CloudRequestClient::stallTimeout() { return gStallTimeout; }
// Zero, a negative value or NaN restores 15 seconds. A request already waiting keeps its deadline
// until touch next reschedules it.
void CloudRequestClient::setStallTimeout(double seconds) { gStallTimeout = seconds > 0 ? seconds : 15.0; }

CloudRequestClient::CloudRequestClient(std::shared_ptr<CloudSession> session, CloudRequestClientDelegate* delegate)
    : session_(std::move(session)), delegate_(delegate) {
    if (!session_) session_ = std::make_shared<CloudSession>("", "", CloudSession::Root::WholeStorage, nullptr);
}

CloudRequestClient::~CloudRequestClient() { cancelAllRequests(); }

void CloudRequestClient::cancelAllRequests() {
    // Moving the list out first makes pendingRequestCount zero at once. Blocks already posted to
    // the main loop later find done set or the weak reference expired.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& r : pending) {
        r->done = true;
        r->cancelled->store(true);
        fnd::RunLoop::main().cancelPreviousPerformRequests(r.get());
    }
}

std::size_t CloudRequestClient::pendingRequestCount() const { return pending_.size(); }

std::shared_ptr<CloudRequestClient::Request>
CloudRequestClient::begin(std::function<void(CloudRequestClient&, const CloudError&)> onTimeout) {
    auto r = std::make_shared<Request>();
    r->client = this;
    r->onTimeout = std::move(onTimeout);
    pending_.push_back(r);
    touch(r);
    return r;
}

// Restarts the stall clock by replacing the timer. With 15 seconds, progress handled 10 seconds
// after the start moves the failure from second 15 to second 25. Time counts from when the main
// loop handles a report, not from when the backend sent it.
void CloudRequestClient::touch(const std::shared_ptr<Request>& r) {
    auto& loop = fnd::RunLoop::main();
    loop.cancelPreviousPerformRequests(r.get(), kStallSelector);
    std::weak_ptr<Request> weak = r;
    loop.performSelector(
        r.get(), kStallSelector, gStallTimeout,
        [weak] {
            auto req = weak.lock();
            if (!req || req->done) return;
            CloudRequestClient& client = *req->client;
            CloudError error = CloudError::make(CloudError::Timeout, "The request timed out.", "");
            // The flag tells a transfer still running in the backend to stop. finish comes before
            // onTimeout so that the delegate finds the request gone and can start another; req
            // keeps the closure alive while it runs.
            req->cancelled->store(true);
            client.finish(req);
            if (req->onTimeout) req->onTimeout(client, error);
        },
        fnd::RunLoopMode::Common);
}

// The caller must pass its own reference, not an element of pending_: remove shifts elements while
// comparing them with r, and erase drops the reference the list held.
void CloudRequestClient::finish(const std::shared_ptr<Request>& r) {
    r->done = true;
    fnd::RunLoop::main().cancelPreviousPerformRequests(r.get());
    pending_.erase(std::remove(pending_.begin(), pending_.end(), r), pending_.end());
}

// Static and given only a weak reference, so a backend thread need not touch the client. The
// request is checked when the posted block runs, since it may have ended after posting.
void CloudRequestClient::deliver(const std::weak_ptr<Request>& request, std::function<void(CloudRequestClient&)> fn,
                                 bool final) {
    fnd::RunLoop::main().post([request, fn = std::move(fn), final] {
        auto r = request.lock();
        if (!r || r->done) return;
        CloudRequestClient& client = *r->client;
        // A final answer leaves pending_ before fn runs, so the delegate no longer sees it
        // counted. fn stays last because the delegate may destroy the client.
        if (final) {
            client.finish(r);
        } else {
            client.touch(r);
        }
        fn(client);
    });
}

void CloudRequestClient::loadMetadata(const std::string& path) {
    auto r = begin([path](CloudRequestClient& c, CloudError e) {
        e.userInfo.set("path", path);
        if (c.delegate_) c.delegate_->clientLoadMetadataFailedWithError(c, e);
    });
    std::weak_ptr<Request> weak = r;
    session_->backend().loadMetadata(path, nullptr, [weak, path](CloudBackend::MetadataAnswer a) {
        deliver(weak, [a = std::move(a), path](CloudRequestClient& c) {
            if (!c.delegate_) return;
            // The error is tested first; an answer with neither error nor item is reported as
            // unchanged.
            if (a.error) c.delegate_->clientLoadMetadataFailedWithError(c, *a.error);
            else if (a.unchanged || !a.item) c.delegate_->clientMetadataUnchangedAtPath(c, path);
            else c.delegate_->clientLoadedMetadata(c, a.item);
        }, true);
    });
}

void CloudRequestClient::loadMetadata(const std::string& path, const std::string& hash) {
    auto r = begin([path](CloudRequestClient& c, CloudError e) {
        e.userInfo.set("path", path);
        if (c.delegate_) c.delegate_->clientLoadMetadataFailedWithError(c, e);
    });
    std::weak_ptr<Request> weak = r;
    // The backend receives a pointer to the caller's string, so one that answers later must copy
    // the hash before this call returns.
    session_->backend().loadMetadata(path, &hash, [weak, path](CloudBackend::MetadataAnswer a) {
        deliver(weak, [a = std::move(a), path](CloudRequestClient& c) {
            if (!c.delegate_) return;
            if (a.error) c.delegate_->clientLoadMetadataFailedWithError(c, *a.error);
            else if (a.unchanged || !a.item) c.delegate_->clientMetadataUnchangedAtPath(c, path);
            else c.delegate_->clientLoadedMetadata(c, a.item);
        }, true);
    });
}

void CloudRequestClient::loadFile(const std::string& path, const std::string& intoPath) {
    auto r = begin([path, intoPath](CloudRequestClient& c, CloudError e) {
        e.userInfo.set("path", path);
        e.userInfo.set("destinationPath", intoPath);
        if (c.delegate_) c.delegate_->clientLoadFileFailedWithError(c, e);
    });
    std::weak_ptr<Request> weak = r;
    session_->backend().loadFile(
        path, intoPath,
        [weak, intoPath](double p) {
            deliver(weak, [p, intoPath](CloudRequestClient& c) {
                if (c.delegate_) c.delegate_->clientLoadProgress(c, p, intoPath);
            }, false);
        },
        r->cancelled,
        [weak, intoPath](CloudBackend::TransferAnswer a) {
            deliver(weak, [a = std::move(a), intoPath](CloudRequestClient& c) {
                if (!c.delegate_) return;
                if (a.error) c.delegate_->clientLoadFileFailedWithError(c, *a.error);
                else c.delegate_->clientLoadedFile(c, intoPath, a.item);
            }, true);
        });
}

void CloudRequestClient::uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath) {
    // For a.txt, the folders "" and "/" both give "/a.txt", and "/docs" gives "/docs/a.txt". The
    // backend still receives name and folder separately; remote is used for what the delegate is
    // told.
    std::string remote = toPath.empty() || toPath.back() != '/' ? toPath + "/" + filename : toPath + filename;
    auto r = begin([remote, fromPath](CloudRequestClient& c, CloudError e) {
        e.userInfo.set("path", remote);
        e.userInfo.set("sourcePath", fromPath);
        if (c.delegate_) c.delegate_->clientUploadFileFailedWithError(c, e);
    });
    std::weak_ptr<Request> weak = r;
    session_->backend().uploadFile(
        filename, toPath, fromPath,
        [weak, remote, fromPath](double p) {
            deliver(weak, [p, remote, fromPath](CloudRequestClient& c) {
                if (c.delegate_) c.delegate_->clientUploadProgress(c, p, remote, fromPath);
            }, false);
        },
        r->cancelled,
        [weak, remote, fromPath](CloudBackend::TransferAnswer a) {
            deliver(weak, [a = std::move(a), remote, fromPath](CloudRequestClient& c) {
                if (!c.delegate_) return;
                // The path in the backend's item wins over remote, which serves only when no item
                // came back.
                if (a.error) c.delegate_->clientUploadFileFailedWithError(c, *a.error);
                else c.delegate_->clientUploadedFile(c, a.item ? a.item->path : remote, fromPath, a.item);
            }, true);
        });
}

void CloudRequestClient::loadAccountInfo() {
    auto r = begin([](CloudRequestClient& c, const CloudError& e) {
        if (c.delegate_) c.delegate_->clientLoadAccountInfoFailedWithError(c, e);
    });
    std::weak_ptr<Request> weak = r;
    session_->backend().loadAccountInfo([weak](CloudBackend::AccountAnswer a) {
        deliver(weak, [a = std::move(a)](CloudRequestClient& c) {
            if (!c.delegate_) return;
            // Here info is tested before error, unlike in the other operations. An answer with
            // neither becomes an IOFailure, so the delegate still hears an outcome.
            if (a.info) c.delegate_->clientLoadedAccountInfo(c, *a.info);
            else c.delegate_->clientLoadAccountInfoFailedWithError(
                     c, a.error.value_or(CloudError::make(CloudError::IOFailure, "No account information.", "")));
        }, true);
    });
}

} // namespace cloud
