/*
 * Serves cloud requests from a directory on disk, with remote paths mapped below root_. A request
 * first turns its remote path into a local one through normalisedRemotePath() and localPathFor().
 * Listings and account information are answered inside the call; transfers check their paths there
 * too, then run copyThroughTemporary() on a detached thread, which also calls progress and done.
 * root_ is the only state: empty means unlinked, and otherwise it holds a path with its links
 * resolved, set by the constructor or link().
 */
#include "platform/cloud/LocalFolderBackend.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/SafeComponent.h"
#include "platform/foundation/Threading.h"
#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace cloud {

namespace {

// Each step can be undone (an addition, xors with a shifted copy, products with odd constants), so
// two different inputs never give the same result, while a change in one bit spreads over the
// whole word.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::uint64_t revisionOf(const fnd::FileAttributes& a) {
    // Time and size are mixed before they are combined, so that small changes in both do not
    // simply cancel out. The final "| 1" keeps a file's revision from being 0, the value
    // fileItem() gives to folders.
    return mix(mix(std::uint64_t(a.modificationNs)) ^ mix(a.size) ^ (std::uint64_t(a.inode) << 1)) | 1;
}

CloudItemPtr fileItem(const std::string& remote, const fnd::FileAttributes& a) {
    auto item = std::make_shared<CloudItem>();
    item->path = remote;
    item->isDirectory = a.isDirectory;
    item->revision = a.isDirectory ? 0 : revisionOf(a);
    // The size a file system reports for a directory says nothing about its contents, so folders
    // count as 0 bytes.
    item->totalBytes = a.isDirectory ? 0 : a.size;
    item->lastModified = a.modificationDate();
    return item;
}

// Gives an empty string when the path cannot be resolved, for example because the folder does not
// exist. Stored in root_, that reads as unlinked.
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

/** Copies from → to through a temporary file beside `to`. Worker thread. */
std::optional<CloudError> copyThroughTemporary(const std::string& from, const std::string& to,
                                               const std::string& remote, const CloudBackend::Progress& progress,
                                               const CloudBackend::Cancelled& cancelled) {
    auto& fm = fnd::FileManager::defaultManager();
    auto attrs = fm.attributes(from);
    // Folders and special files such as pipes are turned away before open(), which could block on
    // a pipe.
    if (!attrs || !attrs->isRegularFile) return CloudError::make(CloudError::NotFound, "The file does not exist.", remote);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return CloudError::make(CloudError::IOFailure, "The file could not be read.", remote);
    std::string temporary;
    int out = -1;
    // Each attempt draws a new random name, such as ".a.txt.part123" for "a.txt", in case the last
    // one was taken. The file sits in the destination's own folder because a rename works only
    // within one file system, and its leading dot keeps a half-written upload out of listings.
    for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
        temporary = fnd::appendingPathComponent(fnd::deletingLastPathComponent(to),
                                                "." + fnd::lastPathComponent(to) + ".part" +
                                                    std::to_string(fnd::Random::next()));
        out = fm.createExclusive(temporary, 0644);
    }
    if (out < 0) {
        ::close(in);
        return CloudError::make(CloudError::IOFailure, "The destination could not be written.", remote);
    }
    std::vector<char> buffer(256 * 1024);
    std::uint64_t copied = 0, total = attrs->size;
    std::optional<CloudError> error;
    // Starting below zero makes the first chunk report whatever its share. With 30 full chunks of
    // 256 KiB, chunk 1 reports 0.03, chunk 2 is only 0.03 further and stays silent, and chunk 3
    // reports 0.1.
    double reported = -1;
    while (!error) {
        // The flag is polled before each read, so a cancel takes effect after at most one chunk.
        // Once the end of the file has been read it is no longer looked at, and the copy is put in
        // place.
        if (cancelled && cancelled->load()) {
            error = CloudError::make(CloudError::IOFailure, "Cancelled.", remote);
            break;
        }
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        // A signal interrupted the call before any data came; going round again also polls the
        // cancel flag.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = CloudError::make(CloudError::IOFailure, "The file could not be read.", remote);
        // Zero is the end of the file. An empty file leaves here on the first pass, so it is
        // copied without any progress call.
        if (got <= 0) break;
        // write() may take fewer bytes than offered, so the rest is offered again from where it
        // stopped. A result of 0 counts as an error, since repeating it could loop forever.
        for (ssize_t done = 0; done < got && !error;) {
            ssize_t put = ::write(out, buffer.data() + done, std::size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) error = CloudError::make(CloudError::IOFailure, "The destination could not be written.", remote);
            else done += put;
        }
        copied += std::uint64_t(got);
        double p = total ? double(copied) / double(total) : 1.0;
        if (p - reported >= 0.05 || p >= 1.0) {
            // The total was taken before copying; a file that grows meanwhile would push the share
            // above 1.
            progress(std::min(p, 1.0));
            reported = p;
        }
    }
    ::close(in);
    // The data must be on disk before the rename. Otherwise a crash could leave the final name
    // pointing at a file with missing contents.
    if (!error && ::fsync(out) != 0) error = CloudError::make(CloudError::IOFailure, "The destination could not be written.", remote);
    ::close(out);
    if (!error && !fm.replaceItem(temporary, to))
        error = CloudError::make(CloudError::IOFailure, "The destination could not be written.", remote);
    // Covers a failed rename as well as a failed or cancelled copy, so no partial file stays
    // behind.
    if (error) fm.removeItem(temporary);
    return error;
}

} // namespace

LocalFolderBackend::LocalFolderBackend(std::string root) : root_(root.empty() ? std::string() : realPath(root)) {}

bool LocalFolderBackend::isLinked() const {
    // The disk is asked each time: if the folder disappears, the backend counts as unlinked, and
    // it is linked again when the folder returns, with root_ unchanged.
    return !root_.empty() && fnd::FileManager::defaultManager().isDirectory(root_);
}

bool LocalFolderBackend::link() {
    std::string root = fnd::UserDefaults::standardUserDefaults().stringForKey("cloud.local.root").value_or("");
    // The setting wins whenever it is not empty, even if its folder is missing; root_ then becomes
    // empty and link() returns false. When neither source offers a folder, root_ keeps its value.
    if (root.empty()) {
        std::string offered = fnd::appendingPathComponent(fnd::Folders::home(), "Dropbox");
        if (fnd::FileManager::defaultManager().isDirectory(offered)) root = offered;
    }
    if (!root.empty()) root_ = realPath(root);
    return isLinked();
}

std::optional<std::string> LocalFolderBackend::normalisedRemotePath(const std::string& remotePath) {
    std::string out;
    std::size_t start = 0;
    // "a//b/" gives "a", "", "b" and "", and so "/a/b". The "<=" allows the last, empty piece at
    // the very end; start then passes the size and the loop stops.
    while (start <= remotePath.size()) {
        std::size_t end = remotePath.find('/', start);
        if (end == std::string::npos) end = remotePath.size();
        std::string component = remotePath.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;  // "//" and the leading or trailing "/"
        auto safe = fnd::safeComponent(component);
        // A component that safeComponent() would alter is refused, not replaced, because the
        // altered name could belong to a different file.
        if (!safe || *safe != component) return std::nullopt;
        out += "/" + component;
    }
    return out.empty() ? std::string("/") : out;
}

std::optional<std::string> LocalFolderBackend::localPathFor(const std::string& remotePath) const {
    if (!isLinked()) return std::nullopt;
    auto remote = normalisedRemotePath(remotePath);
    if (!remote) return std::nullopt;
    std::string local = *remote == "/" ? root_ : root_ + *remote;
    // The text of the path is already checked, but a symbolic link inside the folder can still
    // lead elsewhere, which only a look at the disk shows.
    if (!fnd::FileManager::defaultManager().isPathInside(local, root_)) return std::nullopt;
    return local;
}

void LocalFolderBackend::loadMetadata(const std::string& path, const std::string* hash,
                                      std::function<void(MetadataAnswer)> done) {
    MetadataAnswer answer;
    auto& fm = fnd::FileManager::defaultManager();
    auto remote = normalisedRemotePath(path);
    auto local = localPathFor(path);
    std::optional<fnd::FileAttributes> attrs = local ? fm.attributes(*local) : std::nullopt;
    // Being unlinked is tested first because localPathFor() also gives nothing in that case, which
    // would otherwise be reported as InvalidPath.
    if (!isLinked()) {
        answer.error = CloudError::make(CloudError::NotLinked, "The synced folder is not set up.", path);
    } else if (!remote || !local) {
        answer.error = CloudError::make(CloudError::InvalidPath, "The path is not allowed.", path);
    } else if (!attrs) {
        answer.error = CloudError::make(CloudError::NotFound, "Not found.", *remote);
    } else if (!attrs->isDirectory) {
        answer.item = fileItem(*remote, *attrs);
    } else {
        // Casting away const is allowed because fileItem() creates a non-const object, and nobody
        // else holds it yet. Once it is in the answer it is shared and must not change.
        auto item = std::const_pointer_cast<CloudItem>(fileItem(*remote, *attrs));
        std::vector<std::string> lines;
        for (const std::string& name : fm.contentsOfDirectory(*local).value_or(std::vector<std::string>{})) {
            auto safe = fnd::safeComponent(name);
            if (!safe || *safe != name) continue;  // hidden or unaddressable
            std::string childLocal = fnd::appendingPathComponent(*local, name);
            if (!fm.isPathInside(childLocal, root_)) continue;  // a link out of the folder
            auto childAttrs = fm.attributes(childLocal);
            // An entry may vanish between reading the directory and asking for its attributes; it
            // is then skipped, as are sockets, pipes and devices.
            if (!childAttrs || (!childAttrs->isDirectory && !childAttrs->isRegularFile)) continue;
            std::string childRemote = *remote == "/" ? "/" + name : *remote + "/" + name;
            item->contents.push_back(fileItem(childRemote, *childAttrs));
            // A subfolder's line holds its own modification time, which changes when an entry is
            // created or removed directly inside it, so that alters this folder's hash too.
            lines.push_back(name + "\t" + (childAttrs->isDirectory ? "d" : "f") + "\t" +
                            std::to_string(childAttrs->size) + "\t" + std::to_string(childAttrs->modificationNs));
        }
        item->hash = listingHash(std::move(lines));
        if (hash && *hash == item->hash) answer.unchanged = true;
        else answer.item = item;
    }
    done(std::move(answer));
}

void LocalFolderBackend::loadFile(const std::string& path, const std::string& localPath, Progress progress,
                                  Cancelled cancelled, std::function<void(TransferAnswer)> done) {
    auto source = localPathFor(path);
    auto remote = normalisedRemotePath(path).value_or(path);
    if (!source || localPath.empty()) {
        TransferAnswer a;
        // A missing source has two possible causes, an unlinked backend or a refused path, and
        // isLinked() tells them apart.
        a.error = CloudError::make(isLinked() ? CloudError::InvalidPath : CloudError::NotLinked,
                                   isLinked() ? "The path is not allowed." : "The synced folder is not set up.", path);
        a.error->userInfo.set("destinationPath", localPath);
        done(std::move(a));
        return;
    }
    // The thread gets copies of everything it needs and no pointer to the backend, so the backend
    // may be unlinked or destroyed while the copy runs. Copying done also keeps it usable below if
    // no thread starts.
    bool started = fnd::Thread::detachNewThread([source = *source, localPath, remote, progress, cancelled, done] {
        TransferAnswer a;
        a.error = copyThroughTemporary(source, localPath, remote, progress, cancelled);
        if (a.error) {
            a.error->userInfo.set("destinationPath", localPath);
        } else if (auto attrs = fnd::FileManager::defaultManager().attributes(source)) {
            // The item describes the file in the synced folder, so its revision matches the one in
            // a listing; the local copy has its own inode and time.
            a.item = fileItem(remote, *attrs);
        }
        done(std::move(a));
    });
    // Without a thread the function above never ran, so done is called here and the caller still
    // gets its answer.
    if (!started) {
        TransferAnswer a;
        a.error = CloudError::make(CloudError::IOFailure, "No thread for the transfer.", remote);
        done(std::move(a));
    }
}

void LocalFolderBackend::uploadFile(const std::string& name, const std::string& folder, const std::string& localPath,
                                    Progress progress, Cancelled cancelled, std::function<void(TransferAnswer)> done) {
    auto& fm = fnd::FileManager::defaultManager();
    auto safe = fnd::safeComponent(name);
    auto folderLocal = localPathFor(folder);
    auto folderRemote = normalisedRemotePath(folder);
    TransferAnswer a;
    if (!isLinked()) {
        a.error = CloudError::make(CloudError::NotLinked, "The synced folder is not set up.", folder);
    } else if (!safe || *safe != name || !folderLocal || !folderRemote) {
        // The error carries the path as the caller gave it, since a refused folder has no
        // normalised form.
        a.error = CloudError::make(CloudError::InvalidPath, "The name or folder is not allowed.", folder + "/" + name);
    } else if (!fm.isDirectory(*folderLocal)) {
        a.error = CloudError::make(CloudError::NotFound, "The folder does not exist.", *folderRemote);
    }
    if (a.error) {
        a.error->userInfo.set("sourcePath", localPath);
        done(std::move(a));
        return;
    }
    std::string remote = *folderRemote == "/" ? "/" + name : *folderRemote + "/" + name;
    std::string destination = fnd::appendingPathComponent(*folderLocal, name);
    bool started = fnd::Thread::detachNewThread([localPath, destination, remote, progress, cancelled, done] {
        TransferAnswer t;
        t.error = copyThroughTemporary(localPath, destination, remote, progress, cancelled);
        if (t.error) {
            // A missing local file also ends up here, as NotFound with the remote path; sourcePath
            // tells the caller which local file was meant.
            t.error->userInfo.set("sourcePath", localPath);
        } else if (auto attrs = fnd::FileManager::defaultManager().attributes(destination)) {
            // Read after the rename, so the revision is that of the new file now in place.
            t.item = fileItem(remote, *attrs);
        }
        done(std::move(t));
    });
    if (!started) {
        TransferAnswer t;
        t.error = CloudError::make(CloudError::IOFailure, "No thread for the transfer.", remote);
        done(std::move(t));
    }
}

void LocalFolderBackend::loadAccountInfo(std::function<void(AccountAnswer)> done) {
    AccountAnswer a;
    if (!isLinked()) {
        a.error = CloudError::make(CloudError::NotLinked, "The synced folder is not set up.", "");
    } else {
        std::string id = fnd::UserDefaults::standardUserDefaults().stringForKey("cloud.local.userId").value_or("local");
        // A setting that is present but empty also falls back to "local". The display name is the
        // folder's own name: "Sync" for a root of "/home/u/Sync".
        a.info = AccountInfo{id.empty() ? "local" : id, fnd::lastPathComponent(root_)};
    }
    done(std::move(a));
}

} // namespace cloud
