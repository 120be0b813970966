/*
 * Keeps remote folder listings in one in-memory map, read from disk at first use, and refreshes
 * them through one-shot requests to the cloud service. A fetch hands over the stored listing first
 * and then sends its hash; the answer reaches a bouncer that stores a new listing before passing
 * it on and then lets itself go. Changes to the map reach the file through checkpoint(), so
 * without that call they last no longer than the process. Session, cache and reachability test are
 * shared by the whole program, and reset() drops the first two but keeps the test.
 */
#include "app/cloud/Dropbox.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/alerts/AlertView.h"

namespace {

// An empty optional means "not loaded yet", which differs from a loaded map without entries:
// checkpoint() leaves the file alone in the first case and writes an empty dictionary in the
// second.
struct FacadeState {
    std::optional<Dropbox::MetadataCache> cache;
    std::function<bool(const std::string&)> reachable;
};

FacadeState& state() {
    static FacadeState s;
    return s;
}

// The root can be asked for as "" or "/", and both must meet in one entry. Other paths are taken
// as they stand, so "/a" and "/a/" would be two entries.
std::string keyFor(const std::string& path) { return path.empty() ? "/" : path; }

} // namespace

std::shared_ptr<cloud::CloudSession> Dropbox::sharedSession() {
    auto session = cloud::CloudSession::sharedSession();
    if (!session) {
        auto& defaults = fnd::UserDefaults::standardUserDefaults();
        // The settings are read only while no shared session exists. A changed key has no effect
        // on a living session; after reset() the next call reads it again.
        session = std::make_shared<cloud::CloudSession>(defaults.stringForKey("cloud.app.key").value_or(""),
                                                        defaults.stringForKey("cloud.app.secret").value_or(""),
                                                        cloud::CloudSession::Root::WholeStorage,
                                                        cloud::CloudSession::backendFromSettings());
        cloud::CloudSession::setSharedSession(session);
    }
    return session;
}

cloud::CloudSession& Dropbox::session() { return *sharedSession(); }
bool Dropbox::isSignedIn() { return session().isLinked(); }
void Dropbox::signOut() { session().unlinkAll(); }

std::string Dropbox::cachePath() { return fnd::appendingPathComponent(fnd::Folders::caches(), "dropbox-metadata.cache"); }

Dropbox::MetadataCache& Dropbox::metadataCache() {
    auto& s = state();
    if (s.cache) return *s.cache;
    // The map is made before the file is looked at, so each early return below leaves a loaded,
    // empty cache and the file is not tried again until reset().
    s.cache.emplace();
    if (!fnd::FileManager::defaultManager().fileExists(cachePath())) return *s.cache;
    auto root = fnd::KeyedUnarchiver::unarchiveObjectWithFile(cachePath(), fnd::Value::Type::Dictionary);
    const fnd::Value::Dictionary* entries = root ? (*root)["cache"].dictionary() : nullptr;
    if (!entries) {
        fnd::Log("Cloud: the listing cache could not be read; starting empty");
        return *s.cache;
    }
    for (const auto& [path, archived] : *entries) {
        if (auto item = cloud::CloudItem::itemFromArchive(archived)) (*s.cache)[path] = item;
    }
    return *s.cache;
}

bool Dropbox::checkpoint() {
    auto& s = state();
    if (!s.cache) return true;
    fnd::Value entries = fnd::Value(fnd::Value::Dictionary{});
    // The items are dereferenced unchecked, so the map must hold no null pointers. The loader and
    // updateMetadata() both refuse them; code that writes through metadataCache() has to do the
    // same.
    for (const auto& [path, item] : *s.cache) entries.set(path, item->toArchive());
    bool ok = fnd::KeyedArchiver::archiveRootObject(fnd::Value::dictionary({{"cache", entries}}), cachePath());
    if (!ok) fnd::Log("Cloud: the listing cache could not be written; the old file stays");
    return ok;
}

cloud::CloudItemPtr Dropbox::cachedMetadataFor(const std::string& path) {
    auto& cache = metadataCache();
    // find() rather than [], which would insert a null item for an unknown path and break the next
    // checkpoint().
    auto it = cache.find(keyFor(path));
    return it == cache.end() ? nullptr : it->second;
}

void Dropbox::updateMetadata(const cloud::CloudItemPtr& item, const std::string& path) {
    if (!item) return;
    metadataCache()[keyFor(path)] = item;
    if (!item->isDirectory) return;
    // The recursion goes one level deep, because a child that is not a folder returns at the check
    // above. A listing of "/a" with file "/a/x" and folder "/a/b" writes the keys "/a" and "/a/x"
    // and leaves an entry for "/a/b" untouched.
    for (const auto& child : item->contents)
        if (child && !child->isDirectory) updateMetadata(child, child->path);
}

void Dropbox::fetchMetadataFor(const std::string& path, std::shared_ptr<DropboxDelegate> delegate) {
    auto cached = cachedMetadataFor(path);
    auto bouncer = DropboxMetabouncer::bouncerWithDelegate(delegate);
    // The local pointer ends with this function; startClient() makes the bouncer own itself, which
    // keeps this reference valid until the answer.
    cloud::CloudRequestClient& client = bouncer->startClient(sharedSession());
    if (!cached) {
        client.loadMetadata(path);
        return;
    }
    // The delegate runs here before the request is sent. Holding the item by shared pointer keeps
    // its hash usable below even if the delegate replaces the cache entry.
    if (delegate) delegate->dropboxReceivedMetadata(cached, DropboxDelegate::Cached);
    client.loadMetadata(path, cached->hash);
}

void Dropbox::setReachabilityTest(std::function<bool(const std::string&)> test) { state().reachable = std::move(test); }

std::shared_ptr<ui::AlertView> Dropbox::displayError(const cloud::CloudError& error, const std::string& title) {
    std::string host = fnd::UserDefaults::standardUserDefaults().stringForKey("cloud.api.host").value_or("");
    bool reachable = host.empty() || (state().reachable && state().reachable(host));
    std::string message = reachable ? error.description : fnd::L("The server could not be reached.");
    auto alert = ui::AlertView::make(title, message, nullptr, fnd::L("OK"));
    alert->show();
    return alert;
}

std::string percentEscape(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: as a negative char, a UTF-8 byte from 0x80 up would index before
    // the start of kHex. "é" is C3 A9 and becomes "%C3%A9".
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> Dropbox::publicURLFor(const std::string& remotePath, const cloud::AccountInfo& account) {
    static const std::string kPublic = "/Public/";
    if (remotePath.compare(0, kPublic.size(), kPublic) != 0 || account.userId.empty()) return std::nullopt;
    std::string base = fnd::UserDefaults::standardUserDefaults().stringForKey("cloud.public.baseURL").value_or("");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return std::nullopt;  // links of this form only where the service still serves them
    // With user id "42", "/Public/a b.wav" becomes the base followed by "/u/42/a%20b.wav".
    // Trailing slashes were cut from the base so that none is doubled here.
    return base + "/u/" + percentEscape(account.userId) + "/" + percentEscape(remotePath.substr(kPublic.size()));
}

void Dropbox::reset() {
    state().cache.reset();
    cloud::CloudSession::setSharedSession(nullptr);
}

// ---- Bouncer -------------------------------------------------------------------------------

std::shared_ptr<DropboxMetabouncer> DropboxMetabouncer::bouncerWithDelegate(std::shared_ptr<DropboxDelegate> delegate) {
    return std::make_shared<DropboxMetabouncer>(std::move(delegate));
}

cloud::CloudRequestClient& DropboxMetabouncer::startClient(std::shared_ptr<cloud::CloudSession> session) {
    client_ = std::make_unique<cloud::CloudRequestClient>(std::move(session), this);
    // A deliberate cycle that letGo() breaks when the answer comes. shared_from_this() needs an
    // object already held by a shared pointer, so bouncers have to come from
    // bouncerWithDelegate().
    self_ = shared_from_this();
    return *client_;
}

// Clears delegate_, so handlers copy it before calling this. Moving self_ out makes isWaiting()
// false at once, although the object lives on until the turn ends.
void DropboxMetabouncer::letGo() {
    delegate_.reset();
    // The client is still on the stack of this answer: it and this bouncer go at the end of the turn.
    if (client_) client_->setDelegate(nullptr);
    auto& loop = fnd::RunLoop::main();
    loop.releaseAtEndOfTurn(std::shared_ptr<cloud::CloudRequestClient>(std::move(client_)));
    loop.releaseAtEndOfTurn(std::move(self_));
}

void DropboxMetabouncer::clientLoadedMetadata(cloud::CloudRequestClient&, const cloud::CloudItemPtr& item) {
    auto delegate = delegate_;
    // Stored before the delegate is told, so that a delegate looking in the cache finds the new
    // listing.
    Dropbox::updateMetadata(item, item->path);
    letGo();
    if (delegate) delegate->dropboxReceivedMetadata(item, DropboxDelegate::Fresh);
}

void DropboxMetabouncer::clientMetadataUnchangedAtPath(cloud::CloudRequestClient&, const std::string& path) {
    auto delegate = delegate_;
    letGo();
    // This answer brings only a path, so the listing is looked up again; when there is no entry
    // for it, the delegate is not called.
    auto cached = Dropbox::cachedMetadataFor(path);
    if (delegate && cached) delegate->dropboxReceivedMetadata(cached, DropboxDelegate::Unchanged);
}

void DropboxMetabouncer::clientLoadMetadataFailedWithError(cloud::CloudRequestClient&, const cloud::CloudError& error) {
    auto delegate = delegate_;
    letGo();
    if (delegate) delegate->dropboxFailedToReceiveMetadataFor(error.path(), error);
}
