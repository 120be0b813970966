#pragma once

// Items, errors and account information of the cloud-storage client. Items are immutable and
// shared (CloudItemPtr); they archive to a Value dictionary of the client's own form.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

class CloudItem;
using CloudItemPtr = std::shared_ptr<const CloudItem>;

/** One listing entry: a file, or a folder with its children when it is a listing's root. */
class CloudItem {
public:
    std::string path;  // "/" for the root, else "/a/b" without a trailing slash
    bool isDirectory = false;
    /** The children of a listed folder (each without contents of its own). */
    std::vector<CloudItemPtr> contents;
    /** Of a listed folder: changes whenever an entry is added, removed or changed. */
    std::string hash;
    std::uint64_t revision = 0;
    std::uint64_t totalBytes = 0;
    /** Seconds since 2001-01-01 UTC. */
    double lastModified = 0;

    std::string filename() const;
    /** "512 bytes", "1.5 KB", "2.3 MB", "1.1 GB". */
    std::string humanReadableSize() const;
    static std::string humanReadableSize(std::uint64_t bytes);

    fnd::Value toArchive() const;
    /** Checks every field's type; contents nest at most 2 levels (a listing and its entries). */
    static std::optional<CloudItem> fromArchive(const fnd::Value& archived);
    static CloudItemPtr itemFromArchive(const fnd::Value& archived);
};

/** What went wrong with a request. The description never holds a token or a URL's query. */
struct CloudError {
    enum Code : int {
        NotLinked = 401,
        NotFound = 404,
        Timeout = 408,
        Conflict = 409,
        InvalidPath = 400,
        IOFailure = 500,
        Unreachable = -1009,
    };
    int code = IOFailure;
    std::string description;
    /** "path": the remote path of the request; "destinationPath" and "sourcePath" for transfers. */
    fnd::Value userInfo;

    std::string path() const { return userInfo["path"].stringValue(); }
    static CloudError make(int code, std::string description, const std::string& path);
};

struct AccountInfo {
    std::string userId;
    std::string displayName;
};

/** A listing hash over lines that describe the entries: 16 lower-case hex digits (FNV-1a 64),
    independent of the order of the lines. */
std::string listingHash(std::vector<std::string> lines);

} // namespace cloud
