#pragma once

// User defaults: settings kept in a property-list file (Preferences/defaults.plist for the
// standard instance), with registered defaults beneath them that are never written.
//
// Reads come from memory. Changes are remembered as pending until synchronize(), which re-reads
// the file, lays the pending changes over it (so edits made outside the program to other keys
// survive), writes it atomically and adopts the result. The standard instance synchronizes one
// second after a change on the main run loop, and at exit.
//
// A file that cannot be read (corrupt, truncated, not a dictionary) reads as no settings, with
// a log line; it is not replaced until there is a change to write, and then a copy of it is kept
// beside it as defaults.plist.damaged. Any thread.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

class UserDefaults {
public:
    /** The process's settings, in Folders::preferences()/defaults.plist. */
    static UserDefaults& standardUserDefaults();

    /** Settings in the given file. With writeAfterChanges, a change schedules synchronize() one
        second later on the main run loop; otherwise only synchronize() and destruction write. */
    explicit UserDefaults(std::string path, bool writeAfterChanges = false);
    /** Writes pending changes. Destroy on the main thread when writeAfterChanges is on. */
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return path_; }

    /** The stored value, else the registered one, else null. */
    Value objectForKey(std::string_view key) const;
    /** A string as stored, a number as its text; otherwise nothing. */
    std::optional<std::string> stringForKey(std::string_view key) const;
    /** Numbers and numeric strings convert; anything else, and absence, read as 0. */
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    /** True for non-zero numbers and for strings such as "YES", "yes", "true" and "1". */
    bool boolForKey(std::string_view key) const;
    std::optional<Value::Array> arrayForKey(std::string_view key) const;
    std::optional<Value::Dictionary> dictionaryForKey(std::string_view key) const;
    std::optional<Value::Data> dataForKey(std::string_view key) const;

    /** Stores a value; null removes the key. A value a property list cannot hold is refused
        with a log line. */
    void setObject(Value value, std::string key);
    void setInteger(std::int64_t value, std::string key) { setObject(Value(value), std::move(key)); }
    void setDouble(double value, std::string key) { setObject(Value(value), std::move(key)); }
    void setFloat(float value, std::string key) { setObject(Value(value), std::move(key)); }
    void setBool(bool value, std::string key) { setObject(Value(value), std::move(key)); }
    void removeObjectForKey(std::string key) { setObject(Value(), std::move(key)); }

    /** Values answered for keys that hold nothing; merged over earlier registrations, never
        written to the file. */
    void registerDefaults(const Value::Dictionary& defaults);

    /** Writes pending changes atomically and re-reads the file. False when the write failed
        (the changes stay pending) or when there was nothing to write and the file is unreadable. */
    bool synchronize();

    /** Every registered and stored setting, stored ones winning. */
    Value dictionaryRepresentation() const;

private:
    struct Pending {
        Value value; // null: removed
        std::uint64_t generation;
    };
    /** Reads the file: the dictionary, an empty one when absent, nothing when unreadable. */
    std::optional<Value::Dictionary> readFile() const;
    void loadLocked() const;
    void scheduleWrite();

    std::string path_;
    bool writeAfterChanges_;
    std::mutex syncLock_; // one synchronize at a time
    mutable std::mutex lock_;
    mutable bool loaded_ = false;
    mutable Value::Dictionary stored_;
    mutable bool damaged_ = false;
    Value::Dictionary registered_;
    std::map<std::string, Pending, std::less<>> pending_;
    std::uint64_t generation_ = 0;
    bool writeScheduled_ = false;
};

} // namespace fnd
