/*
 * Keeps folders and files in a map from normalised path to entry and answers cloud requests from
 * it. Each request is recorded, takes the next script queued for its operation and hands its
 * answer to later(), which delivers it at once, after a delay or not at all. Listings and account
 * information are worked out when the request is made and merely delivered late, while transfers
 * look at the store, the link state and the disk when the answer falls due. A store change between
 * request and answer therefore shows up in transfers but not in listings.
 */
#include "platform/cloud/FakeCloudBackend.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"

namespace cloud {

// The root exists from the start, so listing an untouched store gives an empty folder instead of
// NotFound.
FakeCloudBackend::FakeCloudBackend() { entries_["/"] = Entry{true, {}, 0, 0}; }

// Delayed transfer answers hold a raw pointer to this object, so they must not outlive it. The
// done callbacks of cancelled answers never run.
FakeCloudBackend::~FakeCloudBackend() { fnd::RunLoop::main().cancelPreviousPerformRequests(this); }

// Keys of entries_ are in this form, and itemFor() looks its path up unchanged, so callers
// normalise first. An empty path means the root.
std::string FakeCloudBackend::normalise(const std::string& path) {
    std::string p = fnd::standardizingPath(path.empty() ? "/" : path);
    if (p.empty() || p[0] != '/') p = "/" + p;
    return p;
}

void FakeCloudBackend::addFolder(const std::string& path) {
    std::string p = normalise(path);
    // Parents are made first, and the recursion ends at the root. Folders that already exist stay
    // and only get a new modification time.
    if (p != "/") addFolder(fnd::deletingLastPathComponent(p));
    auto& e = entries_[p];
    e.directory = true;
    e.modified = fnd::RunLoop::main().now();
}

void FakeCloudBackend::addFile(const std::string& path, const std::string& bytes, std::uint64_t revision) {
    std::string p = normalise(path);
    addFolder(fnd::deletingLastPathComponent(p));
    // In a new store a file added with revision 0 gets 1. Adding one with revision 10 then moves
    // the counter to 11, so the next automatic revision is 11 and does not repeat one handed out
    // before.
    entries_[p] = Entry{false, bytes, revision ? revision : nextRevision_++, fnd::RunLoop::main().now()};
    if (revision >= nextRevision_) nextRevision_ = revision + 1;
}

void FakeCloudBackend::removeItem(const std::string& path) {
    std::string p = normalise(path);
    for (auto it = entries_.begin(); it != entries_.end();) {
        // The added slash limits the match to real descendants: removing "/a" takes "/a" and
        // "/a/b" but leaves "/ab". The root entry is kept, since listings and uploads to "/" rely
        // on it.
        if (it->first != "/" && (it->first == p || it->first.rfind(p + "/", 0) == 0)) it = entries_.erase(it);
        else ++it;
    }
}

std::optional<std::string> FakeCloudBackend::fileContents(const std::string& path) const {
    auto it = entries_.find(normalise(path));
    if (it == entries_.end() || it->second.directory) return std::nullopt;
    return it->second.bytes;
}

std::uint64_t FakeCloudBackend::revisionOf(const std::string& path) const {
    auto it = entries_.find(normalise(path));
    return it == entries_.end() ? 0 : it->second.revision;
}

void FakeCloudBackend::scriptNext(Operation operation, Script script) { scripts_[operation].push_back(std::move(script)); }

FakeCloudBackend::Script FakeCloudBackend::take(Operation operation) {
    auto& queue = scripts_[operation];
    // With nothing queued, the general delay applies, and the empty progress makes transfers use
    // progress_. A queued script brings its own delay, so one left at 0 answers at once whatever
    // setDelay() was given.
    if (queue.empty()) return Script{delay_, std::nullopt, false, std::nullopt};
    Script s = std::move(queue.front());
    queue.pop_front();
    return s;
}

void FakeCloudBackend::later(const Script& script, std::function<void()> fn) {
    // A stall drops fn, so the request's done callback is released without being called.
    if (script.stall) return;
    if (script.delay <= 0) {
        fn();
        return;
    }
    fnd::RunLoop::main().performSelector(this, "answer", script.delay, std::move(fn), fnd::RunLoopMode::Common);
}

bool FakeCloudBackend::link() {
    linked_ = true;
    return true;
}

bool FakeCloudBackend::handleOpenURL(const std::string& url) {
    if (url.rfind("velmora-cloud://signed-in", 0) != 0) return false;
    linked_ = true;
    return true;
}

CloudItemPtr FakeCloudBackend::itemFor(const std::string& path, bool withContents) const {
    auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    auto item = std::make_shared<CloudItem>();
    item->path = path;
    item->isDirectory = it->second.directory;
    item->revision = it->second.revision;
    item->totalBytes = it->second.bytes.size();
    item->lastModified = it->second.modified;
    if (item->isDirectory && withContents) {
        std::vector<std::string> lines;
        // The root already ends in a slash; adding another would give "//", which matches no key.
        std::string prefix = path == "/" ? "/" : path + "/";
        for (const auto& [p, e] : entries_) {
            // Keeps direct children only. For "/a" the prefix is "/a/": "/a/b" passes, while
            // "/a/b/c" has a further slash after the prefix and is left out.
            if (p == path || p.rfind(prefix, 0) != 0 || p.find('/', prefix.size()) != std::string::npos) continue;
            item->contents.push_back(itemFor(p, false));
            // Modification times stay out of the line. Adding "/a/b/c" gives the existing folders
            // "/a" and "/a/b" a new time, yet the hash of the listing of "/" stays the same.
            lines.push_back(p + "\t" + (e.directory ? "d" : "f") + "\t" + std::to_string(e.revision));
        }
        item->hash = listingHash(std::move(lines));
    }
    return item;
}

void FakeCloudBackend::loadMetadata(const std::string& path, const std::string* hash,
                                    std::function<void(MetadataAnswer)> done) {
    std::string p = normalise(path);
    requests_.push_back({Operation::Metadata, p, hash ? *hash : ""});
    Script s = take(Operation::Metadata);
    MetadataAnswer answer;
    // The script has been taken by now, so a request made while unlinked uses one up as well.
    if (!linked_) answer.error = CloudError::make(CloudError::NotLinked, "No account is linked.", p);
    else if (s.failure) answer.error = *s.failure, answer.error->userInfo.set("path", p);
    else if (auto item = itemFor(p, true); !item) answer.error = CloudError::make(CloudError::NotFound, "Not found.", p);
    else if (hash && item->isDirectory && *hash == item->hash) answer.unchanged = true;
    else answer.item = item;
    later(s, [done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void FakeCloudBackend::loadFile(const std::string& path, const std::string& localPath, Progress progress,
                                Cancelled cancelled, std::function<void(TransferAnswer)> done) {
    std::string p = normalise(path);
    requests_.push_back({Operation::Download, p, ""});
    Script s = take(Operation::Download);
    // Progress is reported inside the call, before any delay, so a stalled or later cancelled
    // transfer has still shown its steps.
    for (double step : s.progress.value_or(progress_)) progress(step);
    later(s, [this, p, localPath, s, cancelled, done = std::move(done)] {
        // Cancellation is looked at once, when the answer falls due, and a cancelled transfer then
        // ends without calling done.
        if (cancelled && cancelled->load()) return;
        TransferAnswer answer;
        auto item = itemFor(p, false);
        if (s.failure) answer.error = *s.failure;
        else if (!linked_) answer.error = CloudError::make(CloudError::NotLinked, "No account is linked.", p);
        else if (!item || item->isDirectory) answer.error = CloudError::make(CloudError::NotFound, "Not found.", p);
        else if (!fnd::FileManager::defaultManager().writeAtomically(localPath, entries_[p].bytes))
            answer.error = CloudError::make(CloudError::IOFailure, "The file could not be written.", p);
        else answer.item = item;
        if (answer.error) {
            answer.error->userInfo.set("path", p);
            answer.error->userInfo.set("destinationPath", localPath);
        }
        done(answer);
    });
}

void FakeCloudBackend::uploadFile(const std::string& name, const std::string& folder, const std::string& localPath,
                                  Progress progress, Cancelled cancelled, std::function<void(TransferAnswer)> done) {
    std::string dir = normalise(folder);
    std::string p = normalise(dir + "/" + name);
    requests_.push_back({Operation::Upload, p, ""});
    Script s = take(Operation::Upload);
    for (double step : s.progress.value_or(progress_)) progress(step);
    later(s, [this, p, dir, name, localPath, s, cancelled, done = std::move(done)] {
        if (cancelled && cancelled->load()) return;
        TransferAnswer answer;
        // The local file is read when the answer falls due, so a delayed upload stores what the
        // file holds at that moment.
        auto bytes = fnd::FileManager::defaultManager().contentsAtPath(localPath);
        auto parent = entries_.find(dir);
        // A scripted failure comes before the other checks, so it is reported even when unlinked
        // or when the folder is missing.
        if (s.failure) answer.error = *s.failure;
        else if (!linked_) answer.error = CloudError::make(CloudError::NotLinked, "No account is linked.", p);
        else if (name.empty() || name.find('/') != std::string::npos)
            answer.error = CloudError::make(CloudError::InvalidPath, "The name is not allowed.", p);
        else if (parent == entries_.end() || !parent->second.directory)
            answer.error = CloudError::make(CloudError::NotFound, "The folder does not exist.", p);
        else if (!bytes) answer.error = CloudError::make(CloudError::IOFailure, "The file could not be read.", p);
        if (!answer.error) {
            // Passing no revision takes the next one, so replacing a file changes its revision and
            // with it the folder's hash, even when the bytes are equal.
            addFile(p, std::string(bytes->begin(), bytes->end()));
            answer.item = itemFor(p, false);
        } else {
            answer.error->userInfo.set("path", p);
            answer.error->userInfo.set("sourcePath", localPath);
        }
        done(answer);
    });
}

void FakeCloudBackend::loadAccountInfo(std::function<void(AccountAnswer)> done) {
    requests_.push_back({Operation::AccountInfo, "", ""});
    Script s = take(Operation::AccountInfo);
    AccountAnswer answer;
    if (s.failure) answer.error = *s.failure;
    else if (!linked_) answer.error = CloudError::make(CloudError::NotLinked, "No account is linked.", "");
    else answer.info = AccountInfo{userId_, "Test Account"};
    later(s, [done = std::move(done), answer = std::move(answer)] { done(answer); });
}

} // namespace cloud
