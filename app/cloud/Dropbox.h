#pragma once

// The program's one way to the cloud storage: the shared session, sign-in state, listings with
// a listing cache that outlives the process ("dropbox-metadata.cache" in the caches folder),
// error alerts and public links. Main thread only; the client answers on the main run loop.

#include "platform/cloud/CloudClient.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class AlertView;
}

/** Receives listings for the facade; both operations are optional. */
class DropboxDelegate {
public:
    enum MetadataType : std::int32_t { Cached = 0, Fresh = 1, Unchanged = 2 };
    virtual ~DropboxDelegate() = default;
    /** Type 0: the cached listing, given before the service is asked; 1: a new listing (already
        cached); 2: the service says the cached listing (the item given) is current. */
    virtual void dropboxReceivedMetadata(const cloud::CloudItemPtr& item, std::int32_t type) {
        (void)item, (void)type;
    }
    /** The path is the error's "path". */
    virtual void dropboxFailedToReceiveMetadataFor(const std::string& path, const cloud::CloudError& error) {
        (void)path, (void)error;
    }
};

class Dropbox {
public:
    using MetadataCache = std::map<std::string, cloud::CloudItemPtr>;

    /** The shared session, made on first use with the settings "cloud.app.key" and
        "cloud.app.secret", access to the whole storage, and the backend the settings name. */
    static cloud::CloudSession& session();
    static std::shared_ptr<cloud::CloudSession> sharedSession();
    static bool isSignedIn();
    static void signOut();
    static std::string sandboxPath() { return "/"; }
    static std::string cachePath();

    /** Read from the file on first use (damaged entries are dropped), else empty. */
    static MetadataCache& metadataCache();
    /** Writes the listing cache atomically, when it has been loaded or made. */
    static bool checkpoint();
    static cloud::CloudItemPtr cachedMetadataFor(const std::string& path);
    /** Gives a cached listing at once (type 0), then asks the service with its hash. */
    static void fetchMetadataFor(const std::string& path, std::shared_ptr<DropboxDelegate> delegate);
    /** Stores under the path ("/" for none or ""), and each child that is not a folder under its
        own path; child folders keep their own full listings. */
    static void updateMetadata(const cloud::CloudItemPtr& item, const std::string& path);

    /** The one place where cloud errors become alerts: the error's description when the API
        host (setting "cloud.api.host") is reachable, else "The server could not be reached.".
        A backend without a host (the synced folder) always shows the description. */
    static std::shared_ptr<ui::AlertView> displayError(const cloud::CloudError& error, const std::string& title);
    /** Null unless the path begins with "/Public/" and the setting "cloud.public.baseURL" is
        set: then base + "/u/" + user id + "/" + the rest of the path, percent-escaped. */
    static std::optional<std::string> publicURLFor(const std::string& remotePath, const cloud::AccountInfo& account);

    /** How reachability of a host name is tested (the network services plug theirs in); the
        default counts every host as unreachable, as a test that cannot tell does. */
    static void setReachabilityTest(std::function<bool(const std::string& host)> test);
    /** Forgets the session and the loaded listing cache (tests, sign-in changes). */
    static void reset();
};

/** A one-shot delegate of a request client: it keeps itself, the client and the delegate until
    the single answer has been passed on. */
class DropboxMetabouncer : public cloud::CloudRequestClientDelegate,
                           public std::enable_shared_from_this<DropboxMetabouncer> {
public:
    static std::shared_ptr<DropboxMetabouncer> bouncerWithDelegate(std::shared_ptr<DropboxDelegate> delegate);
    explicit DropboxMetabouncer(std::shared_ptr<DropboxDelegate> delegate) : delegate_(std::move(delegate)) {}

    /** Makes the request client on the session and keeps it and itself until the answer. */
    cloud::CloudRequestClient& startClient(std::shared_ptr<cloud::CloudSession> session);
    bool isWaiting() const { return self_ != nullptr; }

    void clientLoadedMetadata(cloud::CloudRequestClient& client, const cloud::CloudItemPtr& item) override;
    void clientMetadataUnchangedAtPath(cloud::CloudRequestClient& client, const std::string& path) override;
    void clientLoadMetadataFailedWithError(cloud::CloudRequestClient& client, const cloud::CloudError& error) override;

private:
    void letGo();
    std::shared_ptr<DropboxDelegate> delegate_;
    std::unique_ptr<cloud::CloudRequestClient> client_;
    std::shared_ptr<DropboxMetabouncer> self_;
};

/** Percent-escapes UTF-8 text, keeping the unreserved characters and "/". */
std::string percentEscape(const std::string& text);
