/*
 * Serves settings from memory and merges changes into a property-list file. A lookup loads the
 * file on first use and tries the stored values before the registered ones. A change updates the
 * stored values at once and is also noted as pending with a generation number, which synchronize()
 * uses to tell what it has written from what arrived meanwhile. syncLock_ is taken before lock_,
 * and lock_ is not held during synchronize()'s file work, so readers need not wait for the write.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

#include <cstdlib>

namespace fnd {

namespace {

// Null stands for removal, so a pending removal also deletes the key from a freshly read file.
void apply(Value::Dictionary& into, const std::string& key, const Value& value) {
    if (value.isNull()) {
        into.remove(key);
    } else {
        into.set(key, value);
    }
}

} // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
    // Never deleted, so the object still exists when the exit handler uses it.
    static UserDefaults* standard = [] {
        auto* d = new UserDefaults(appendingPathComponent(Folders::preferences(), "defaults.plist"), true);
        // The log's own statics must outlive the exit-time write, which may log: touching them
        // now constructs them before the handler is registered, so they are destroyed after it.
        { LogCapture touch(false); }
        std::atexit([] { standardUserDefaults().synchronize(); });
        return d;
    }();
    return *standard;
}

UserDefaults::UserDefaults(std::string path, bool writeAfterChanges)
    : path_(std::move(path)), writeAfterChanges_(writeAfterChanges) {}

UserDefaults::~UserDefaults() {
    // The scheduled call holds a bare this, so it is cancelled before the object goes.
    if (writeAfterChanges_) RunLoop::main().cancelPreviousPerformRequests(this);
    bool pending = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        pending = !pending_.empty();
    }
    // Called after lock_ is released, because synchronize() locks it again and the mutex is not
    // recursive.
    if (pending) synchronize();
}

std::optional<Value::Dictionary> UserDefaults::readFile() const {
    FileManager& fm = FileManager::defaultManager();
    // A missing file is a normal empty start, kept apart from an unreadable one, which gives
    // nullopt.
    if (!fm.entryExists(path_)) return Value::Dictionary();
    auto v = PropertyList::valueWithContentsOfFile(path_);
    // A file that parses but has, say, an array at its root counts as unreadable too.
    if (v && v->dictionary()) return *v->dictionary();
    Log("Cannot read the user defaults in %@; reading them as empty", path_);
    return std::nullopt;
}

// The caller holds lock_. The file is read once, on first use; after that only synchronize() reads
// it again.
void UserDefaults::loadLocked() const {
    if (loaded_) return;
    auto file = readFile();
    stored_ = file.value_or(Value::Dictionary());
    damaged_ = !file;
    loaded_ = true;
}

Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard<std::mutex> g(lock_);
    loadLocked();
    if (const Value* v = stored_.find(key)) return *v;
    if (const Value* v = registered_.find(key)) return *v;
    return Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.string() || v.isNumber()) return v.stringValue();
    return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const { return objectForKey(key).integerValue(); }

double UserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).doubleValue(); }

float UserDefaults::floatForKey(std::string_view key) const { return objectForKey(key).floatValue(); }

bool UserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).boolValue(); }

std::optional<Value::Array> UserDefaults::arrayForKey(std::string_view key) const {
    Value v = objectForKey(key);
    // The pointer refers into v, so the array is copied out before v goes.
    if (auto a = v.array()) return *a;
    return std::nullopt;
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (auto d = v.dictionary()) return *d;
    return std::nullopt;
}

std::optional<Value::Data> UserDefaults::dataForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (auto d = v.data()) return *d;
    return std::nullopt;
}

void UserDefaults::setObject(Value value, std::string key) {
    // Refuse now what could never be written, rather than fail every later write.
    if (!value.isNull() && !PropertyList::dataFromValue(value)) {
        Log("User default %@ not set: a property list cannot hold its value", key);
        return;
    }
    bool schedule = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        loadLocked();
        apply(stored_, key, value);
        // Setting a key again replaces its pending entry under a higher generation, so only the
        // latest value is written.
        pending_[key] = Pending{std::move(value), ++generation_};
        // One scheduled write serves a burst: ten changes within the second lead to one
        // synchronize().
        if (writeAfterChanges_ && !writeScheduled_) {
            writeScheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) scheduleWrite();
}

void UserDefaults::scheduleWrite() {
    RunLoop::main().performSelector(this, "synchronize", 1.0, [this] { synchronize(); }, RunLoopMode::Common);
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard<std::mutex> g(lock_);
    // Nothing is marked pending, which is what keeps registered values out of the file.
    for (const auto& [key, value] : defaults) registered_.set(key, value);
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> sync(syncLock_);
    std::map<std::string, Pending, std::less<>> changes;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        loadLocked();
        changes = pending_;
        generation = generation_;
        // Cleared before the file work, so a change made during the write schedules another one.
        writeScheduled_ = false;
    }

    // Read again instead of using stored_, so that keys changed on disk since the last read are
    // kept.
    auto file = readFile();
    bool damaged = !file;
    Value::Dictionary merged = file.value_or(Value::Dictionary());
    for (const auto& [key, change] : changes) apply(merged, key, change.value);

    bool wrote = false;
    if (!changes.empty()) {
        FileManager& fm = FileManager::defaultManager();
        if (damaged) {
            // Keep what could not be read, in case it matters to someone.
            std::string keep = path_ + ".damaged";
            // Only the latest unreadable file is kept; an earlier copy makes way for it.
            fm.removeItem(keep);
            if (fm.linkItem(path_, keep)) Log("Kept the unreadable user defaults as %@", keep);
        }
        // The folder may have gone since start-up (a user, or a test clearing its home).
        fm.createDirectory(deletingLastPathComponent(path_), true);
        wrote = PropertyList::writeToFile(Value(merged), path_, PropertyList::Format::Xml);
        if (wrote) damaged = false;
    }

    std::lock_guard<std::mutex> g(lock_);
    if (wrote) {
        for (auto it = pending_.begin(); it != pending_.end();) {
            // If the copy was taken at generation 5 and a key was set during the write as 6,
            // entries up to 5 are erased and 6 waits for the next write. After a failed write
            // nothing is erased.
            it = it->second.generation <= generation ? pending_.erase(it) : std::next(it);
        }
    }
    // What was read, with every change not yet written laid over it.
    stored_ = std::move(merged);
    // Without this, a change made during the write, or one whose write failed, would vanish from
    // reads until a later write succeeded.
    for (const auto& [key, change] : pending_) apply(stored_, key, change.value);
    damaged_ = damaged;
    // With nothing to write, success means the file was readable or absent.
    if (changes.empty()) return !damaged;
    return wrote;
}

Value UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> g(lock_);
    loadLocked();
    // Registered values go in first so that stored ones replace them under the same key.
    Value::Dictionary all = registered_;
    for (const auto& [key, value] : stored_) all.set(key, value);
    return Value(std::move(all));
}

} // namespace fnd
