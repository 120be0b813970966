#pragma once

// Records of downloaded files ("dropbox-downloads.cache" in the caches folder): for each remote
// path the SHA-1 of the local copy as stored and the remote revision at the time, so that a
// later download can tell whether the local copy is current. Main thread only.

#include "platform/cloud/CloudTypes.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <string>

enum DropboxCacheStatus : std::int32_t {
    DropboxCacheStatusNoLocalFile = 0,
    DropboxCacheStatusNoLocalFileRecorded = 1,
    DropboxCacheStatusLocalChanged = 2,
    DropboxCacheStatusRemoteChanged = 3,
    DropboxCacheStatusBothChanged = 4,
    DropboxCacheStatusUnrecordedLocalFile = 5,
    DropboxCacheStatusUpToDate = 6,
};

class DropboxDownloadCache {
public:
    /** The current object; made (reading the file) when there is none, it is written back and
        forgotten at the end of the current main-loop turn, so the next use reads the file again. */
    static std::shared_ptr<DropboxDownloadCache> sharedInstance();
    static std::string cachePath();
    /** 40 lower-case hex digits of the file's SHA-1; an unreadable file counts as empty. */
    static std::string calculateHashFor(const std::string& localPath);

    /** Reads the records from the file, or starts empty. */
    DropboxDownloadCache();

    /** Writes the records atomically; a failed write leaves the old file. */
    bool checkpoint() const;
    DropboxCacheStatus getCacheStatusFor(const cloud::CloudItem& item, const std::string& localPath) const;
    /** Records the local file's digest and the item's revision for the item's path. */
    void setLocalPath(const std::string& localPath, const cloud::CloudItem& item);

    /** Path → {"hash": text, "version": the revision's 64 bits (stored as a signed integer)}. */
    const fnd::Value& cacheData() const { return cacheData_; }

private:
    fnd::Value cacheData_;
};
