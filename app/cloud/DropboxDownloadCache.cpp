/*
 * Tells whether the local copy of a remote file is current by comparing its digest and the remote
 * revision with those recorded earlier. The shared object serves one turn of the main loop: the
 * first use reads the records, later uses in that turn see each other's changes, and an observer
 * writes them back together at the end. A pointer kept beyond the turn refers to an object that
 * the observer no longer saves, so callers should ask for the shared instance anew.
 */
#include "app/cloud/DropboxDownloadCache.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {
std::shared_ptr<DropboxDownloadCache>& current() {
    static std::shared_ptr<DropboxDownloadCache> instance;
    return instance;
}
} // namespace

std::shared_ptr<DropboxDownloadCache> DropboxDownloadCache::sharedInstance() {
    if (current()) return current();
    current() = std::make_shared<DropboxDownloadCache>();
    auto& loop = fnd::RunLoop::main();
    // The id is known only once addTurnObserver() has returned, yet the observer needs it to
    // remove itself. The lambda therefore captures a shared box that is filled afterwards.
    auto id = std::make_shared<fnd::RunLoop::ObserverId>();
    *id = loop.addTurnObserver(fnd::TurnStage::KeepAliveRelease, [id] {
        fnd::RunLoop::main().removeTurnObserver(*id);
        if (auto cache = std::move(current())) cache->checkpoint();
        current().reset();
    });
    return current();
}

std::string DropboxDownloadCache::cachePath() {
    return fnd::appendingPathComponent(fnd::Folders::caches(), "dropbox-downloads.cache");
}

std::string DropboxDownloadCache::calculateHashFor(const std::string& localPath) {
    // The digest comes from the FFmpeg utility library already linked for audio.
    struct AVSHA* sha = av_sha_alloc();
    if (!sha) return {};
    av_sha_init(sha, 160);
    int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::vector<std::uint8_t> buffer(1 << 16);
        for (;;) {
            ssize_t got = ::read(fd, buffer.data(), buffer.size());
            // A signal can interrupt the read before any byte has arrived; that is no end of file,
            // so the read is repeated.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            av_sha_update(sha, buffer.data(), std::size_t(got));
        }
        ::close(fd);
    }
    // 160 bits are 20 bytes, so this size and the one given to av_sha_init() belong together. Each
    // byte gives two digits, high half first: 0x0A becomes "0a".
    std::uint8_t digest[20];
    av_sha_final(sha, digest);
    av_free(sha);
    std::string hex;
    static const char* kHex = "0123456789abcdef";
    for (std::uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

DropboxDownloadCache::DropboxDownloadCache() : cacheData_(fnd::Value::Dictionary{}) {
    if (!fnd::FileManager::defaultManager().fileExists(cachePath())) return;
    auto root = fnd::KeyedUnarchiver::unarchiveObjectWithFile(cachePath(), fnd::Value::Type::Dictionary);
    const fnd::Value::Dictionary* records = root ? (*root)["cache"].dictionary() : nullptr;
    if (!records) {
        fnd::Log("Cloud: the download records could not be read; starting empty");
        return;
    }
    for (const auto& [path, record] : *records) {
        // Both fields are checked here so that getCacheStatusFor() can compare them without
        // testing their types.
        if (record["hash"].string() && record["version"].integer()) cacheData_.set(path, record);
    }
}

bool DropboxDownloadCache::checkpoint() const {
    bool ok = fnd::KeyedArchiver::archiveRootObject(fnd::Value::dictionary({{"cache", cacheData_}}), cachePath());
    if (!ok) fnd::Log("Cloud: the download records could not be written; the old file stays");
    return ok;
}

DropboxCacheStatus DropboxDownloadCache::getCacheStatusFor(const cloud::CloudItem& item,
                                                           const std::string& localPath) const {
    const fnd::Value& record = cacheData_[item.path];
    bool recorded = !record.isNull();
    if (!fnd::FileManager::defaultManager().fileExists(localPath))
        return recorded ? DropboxCacheStatusNoLocalFileRecorded : DropboxCacheStatusNoLocalFile;
    if (!recorded) return DropboxCacheStatusUnrecordedLocalFile;
    // Reads the whole file, so it waits until a file and a record are known to exist. With
    // revision 7 recorded and 8 on the item, an untouched file gives RemoteChanged and an edited
    // one BothChanged.
    bool sameDigest = record["hash"].stringValue() == calculateHashFor(localPath);
    bool sameRevision = std::uint64_t(record["version"].integerValue()) == item.revision;
    if (!sameRevision) return sameDigest ? DropboxCacheStatusRemoteChanged : DropboxCacheStatusBothChanged;
    return sameDigest ? DropboxCacheStatusUpToDate : DropboxCacheStatusLocalChanged;
}

// The digest is taken during this call, so the file must be completely written first. An earlier
// record for the same remote path is replaced.
void DropboxDownloadCache::setLocalPath(const std::string& localPath, const cloud::CloudItem& item) {
    // Value integers are signed: the revision's bits are kept as they are and read back unsigned.
    cacheData_.set(item.path, fnd::Value::dictionary({{"hash", calculateHashFor(localPath)},
                                                      {"version", std::int64_t(item.revision)}}));
}
