/*
 * Maps full paths to live waves through weak references, so that a path opened twice can yield the
 * same object. Registration, lookup, renaming and retirement all run under mutex_, which is not
 * recursive: a wave destroyed while it is held would come back through retire and deadlock. Strong
 * references taken from entries are therefore declared so that they outlive the lock, and work on
 * the waves themselves, such as unmapping, runs on a snapshot after it is released.
 */
#include "core/storage/OrvelWaveDatabase.h"

#include "core/storage/OrvelWave3.h"
#include "platform/foundation/Log.h"

#include <unistd.h>

OrvelWaveDatabase& OrvelWaveDatabase::sharedInstance() {
    // Never destroyed: waves released by static destructors or late threads still find it.
    static OrvelWaveDatabase* instance = new OrvelWaveDatabase();
    // The instance is held by pointer, so no static destructor runs for it at exit.
    return *instance;
}

void OrvelWaveDatabase::registerWave(const std::shared_ptr<OrvelWave3>& wave, const std::string& path) {
    fnd::Log("Register %@", path);
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The plain address is stored beside the weak reference because retire must recognise a dying
    // wave, whose weak reference can no longer be locked.
    database_[path] = Entry{wave, wave.get()};
    // The flag is set only when the key is the wave's own path; an entry under another path does
    // not mark it.
    if (wave && wave->fullPath() == path) wave->registered_ = true;
}

void OrvelWaveDatabase::unregisterWaveForPath(const std::string& path) {
    fnd::Log("Unregister %@", path);
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    database_.erase(path);
}

std::shared_ptr<OrvelWave3> OrvelWaveDatabase::lookupWaveForPath(const std::string& path) {
    fnd::Log("Lookup %@", path);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = database_.find(path);
    // lock() checks for life and takes the reference in one step, so an expired entry answers null
    // just as a missing one does.
    return it == database_.end() ? nullptr : it->second.wave.lock();
}

std::vector<std::shared_ptr<OrvelWave3>> OrvelWaveDatabase::waves() {
    std::vector<std::shared_ptr<OrvelWave3>> live;
    std::lock_guard<std::mutex> lock(mutex_);
    live.reserve(database_.size());
    for (auto& [path, entry] : database_)
        if (auto w = entry.wave.lock()) live.push_back(std::move(w));
    return live;
}

void OrvelWaveDatabase::debugPrint() {
    // The references live outside the inner scope, so they are dropped after the lock is released,
    // and the logging runs unlocked too.
    std::vector<std::pair<std::string, std::shared_ptr<OrvelWave3>>> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [path, entry] : database_)
            if (auto w = entry.wave.lock()) live.emplace_back(path, std::move(w));
    }
    for (const auto& [path, wave] : live) fnd::Log("%@ -> %@", path, wave);
}

void OrvelWaveDatabase::unmapWavesExcept(const std::function<bool(const std::string&)>& keep) {
    // waves() has released the lock by the time the loop runs, so keep and mapOut may take their
    // time or use the registry themselves. Waves registered after the snapshot are not visited.
    for (const auto& wave : waves()) {
        // An empty keep function keeps nothing, so every wave in the snapshot is unmapped.
        if (keep && keep(wave->filename())) {
            fnd::Log("Keeping %@ [%@]", wave, wave->filename());
        } else {
            fnd::Log("Unmapping %@ [%@]", wave, wave->filename());
            wave->mapOut();
        }
    }
}

void OrvelWaveDatabase::unmapWavesExcept(const std::set<std::string>& filenames) {
    unmapWavesExcept([&](const std::string& name) { return filenames.count(name) != 0; });
}

void OrvelWaveDatabase::unmapWavesExcept(const std::unordered_set<std::string>& filenames) {
    unmapWavesExcept([&](const std::string& name) { return filenames.count(name) != 0; });
}

std::shared_ptr<OrvelWave3> OrvelWaveDatabase::lookupOrMake(const std::string& path,
                                                           const std::function<std::shared_ptr<OrvelWave3>()>& make) {
    fnd::Log("Lookup %@", path);
    // Declared before the lock, so that no reference taken here can be dropped while it is held.
    std::shared_ptr<OrvelWave3> wave;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = database_.find(path);
    if (it != database_.end()) wave = it->second.wave.lock();
    // Without a make function this is a plain lookup.
    if (wave || !make) return wave;
    // The lock stays held so that a second thread asking for the same path waits and then finds
    // this wave. For the same reason make must not call the registry, which would lock mutex_
    // twice.
    wave = make();
    if (wave && !path.empty()) {
        fnd::Log("Register %@", path);
        database_[path] = Entry{wave, wave.get()};
        if (wave->fullPath() == path) wave->registered_ = true;
    }
    return wave;
}

void OrvelWaveDatabase::rebaseFolder(const std::string& from, const std::string& to) {
    // The trailing slash keeps "/p/A" from matching "/p/AB/x".
    const std::string prefix = from + "/";
    // Declared before the lock: the references taken here are dropped only after it is released.
    std::vector<std::shared_ptr<OrvelWave3>> moved;
    std::lock_guard<std::mutex> lock(mutex_);
    // Paths are collected first because the moves change the map: a new path may sort into the
    // range being walked and would be visited again.
    std::vector<std::string> paths;
    for (auto it = database_.lower_bound(prefix); it != database_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        paths.push_back(it->first);
    for (const auto& path : paths) {
        auto node = database_.extract(path);
        auto wave = node.mapped().wave.lock();
        if (!wave) continue; // dying: its destructor retires the old entry, which is gone now
        // From "/p/A" to "/p/B", the key "/p/A/x.wav" loses its 5-character prefix and becomes
        // "/p/B/x.wav".
        const std::string newPath = to + "/" + path.substr(prefix.size());
        {
            // pathLock_ is taken while mutex_ is held; code needing both must keep that order to
            // avoid a deadlock.
            std::lock_guard<std::mutex> pathLock(wave->pathLock_);
            wave->fullPath_ = newPath;
        }
        node.key() = newPath;
        database_.insert(std::move(node));
        moved.push_back(std::move(wave));
    }
}

void OrvelWaveDatabase::retire(const OrvelWave3* wave, const std::string& path, bool deleteFile) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = database_.find(path);
    // The address alone is not enough, since a new wave can be allocated where the old one was; an
    // expired reference shows that the entry is not such a newcomer's.
    const bool mine = it != database_.end() && it->second.object == wave && it->second.wave.expired();
    const bool otherLive = it != database_.end() && !mine && !it->second.wave.expired();
    if (deleteFile) {
        // If B was registered under the path while A was dying, the file now serves B, so it
        // stays, and so does B's entry. The lock is held through the unlink, so no registration
        // can slip in after the check.
        if (otherLive) {
            fnd::Log("Keeping %@: another wave holds it", path);
        } else {
            fnd::Log("Cleaning up %@", path);
            ::unlink(path.c_str());
        }
    }
    fnd::Log("Unregister %@", path);
    if (mine) database_.erase(it);
}
