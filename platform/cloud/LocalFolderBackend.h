#pragma once

// The storage as a local folder that the service's own desktop client keeps in sync. Remote
// paths are confined to the folder: a component that is empty, "." or "..", starts with a dot
// or holds a control character is refused, and so is any path that leaves the folder through a
// symbolic link. Listings are read at once; transfers copy on a worker thread through a
// temporary file beside the destination, which is renamed into place only when complete, so a
// failed or cancelled transfer leaves the old file as it was.
//
// Revision: a 64-bit mix of modification time (ns), size and inode. Listing hash: listingHash()
// of one "name, type, size, mtime" line per entry. The account's user id is the setting
// "cloud.local.userId" ("local" when unset). Main thread for requests; answers come from any
// thread and are moved to the main loop by the request client.

#include "platform/cloud/CloudClient.h"

#include <optional>
#include <string>

namespace cloud {

class LocalFolderBackend final : public CloudBackend {
public:
    /** An empty root leaves the backend unlinked until link() finds one in the settings. */
    explicit LocalFolderBackend(std::string root);

    const std::string& root() const { return root_; }

    bool isLinked() const override;
    /** Takes "cloud.local.root", else ~/Dropbox when it exists. */
    bool link() override;
    void unlinkAll() override { root_.clear(); }

    void loadMetadata(const std::string& path, const std::string* hash, std::function<void(MetadataAnswer)> done) override;
    void loadFile(const std::string& path, const std::string& localPath, Progress progress, Cancelled cancelled,
                  std::function<void(TransferAnswer)> done) override;
    void uploadFile(const std::string& name, const std::string& folder, const std::string& localPath, Progress progress,
                    Cancelled cancelled, std::function<void(TransferAnswer)> done) override;
    void loadAccountInfo(std::function<void(AccountAnswer)> done) override;

    /** The local path of a remote one, or nothing when it is malformed or leaves the root. */
    std::optional<std::string> localPathFor(const std::string& remotePath) const;
    /** The remote form of a path ("/" for the root, "/a/b" otherwise), or nothing when malformed. */
    static std::optional<std::string> normalisedRemotePath(const std::string& remotePath);

private:
    std::string root_;
};

} // namespace cloud
