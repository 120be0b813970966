#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class OrvelWave3;

/** The process-wide registry from full path to live wave. It owns nothing: entries are weak,
    so a wave leaves it when its last reference goes.

    Waves are created and released on any thread, so every operation runs under one lock.
    Looking a path up and taking a reference to the wave found are one step under it, and a wave
    whose last reference is gone is never answered (its weak entry has expired before its
    destructor runs). The lock is never held while a wave could be destroyed: the registry only
    drops references it took after letting the lock go. */
class OrvelWaveDatabase {
public:
    /** The shared instance, made on first use and never destroyed. */
    static OrvelWaveDatabase& sharedInstance();

    /** Logs "Register %@"; stores a weak reference under a non-empty path, replacing any entry. */
    void registerWave(const std::shared_ptr<OrvelWave3>& wave, const std::string& path);
    /** Logs "Unregister %@"; removes the entry of a non-empty path. */
    void unregisterWaveForPath(const std::string& path);
    /** Logs "Lookup %@"; the live wave registered under the path, or null. */
    std::shared_ptr<OrvelWave3> lookupWaveForPath(const std::string& path);
    /** Every live registered wave. */
    std::vector<std::shared_ptr<OrvelWave3>> waves();
    /** Logs "%@ -> %@" (path, wave) per live entry. */
    void debugPrint();
    /** Unmaps (logging "Unmapping %@ [%@]") every registered wave whose file name is not kept,
        and logs "Keeping %@ [%@]" for the others. Any thread. */
    void unmapWavesExcept(const std::function<bool(const std::string& filename)>& keep);
    /** After a folder was renamed: every live wave registered inside `from` moves to the same
        name inside `to`, in the registry and in its own path. */
    void rebaseFolder(const std::string& from, const std::string& to);
    void unmapWavesExcept(const std::set<std::string>& filenames);
    void unmapWavesExcept(const std::unordered_set<std::string>& filenames);

    /** The live wave under `path`, or the one `make` answers, registered, as one step: two
        threads opening one path get one object. `make` runs under the lock and must not release
        a registered wave; a null answer registers nothing. */
    std::shared_ptr<OrvelWave3> lookupOrMake(const std::string& path,
                                             const std::function<std::shared_ptr<OrvelWave3>()>& make);

    OrvelWaveDatabase(const OrvelWaveDatabase&) = delete;
    OrvelWaveDatabase& operator=(const OrvelWaveDatabase&) = delete;

private:
    friend class OrvelWave3;
    OrvelWaveDatabase() = default;
    /** A dying wave leaves: when `deleteFile`, its file is removed unless another live wave is
        registered under the path; its entry goes only when it is still this wave's. */
    void retire(const OrvelWave3* wave, const std::string& path, bool deleteFile);

    struct Entry {
        std::weak_ptr<OrvelWave3> wave;
        const OrvelWave3* object = nullptr;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> database_;
};
