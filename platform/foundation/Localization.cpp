/*
 * Looks up display texts by key in a property list that is read on first use. L loads the table
 * once under a lock, unless setTable has put one in place, and falls back to the key itself when
 * there is no text. resourceFolder picks the folder: the environment, then the installed tree,
 * then the source tree.
 */
#include "platform/foundation/Localization.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace fnd {

namespace {

struct Table {
    std::mutex lock;
    bool loaded = false;
    Value entries;
};

// Never freed, so L still works while static objects are destroyed at exit.
Table& table() {
    static Table* t = new Table();
    return *t;
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return deletingLastPathComponent(std::string(buffer, std::size_t(n)));
}

} // namespace

std::string Localization::resourceFolder() {
    FileManager& fm = FileManager::defaultManager();
    if (const char* env = std::getenv("VELMORA_RESOURCES"); env && *env) return env;
    std::string exe = executableFolder();
    if (!exe.empty()) {
        // An executable in /usr/bin leads to /usr/share/velmora.
        std::string installed = standardizingPath(exe + "/../share/velmora");
        if (fm.isDirectory(installed)) return installed;
    }
    // Build trees: this file lives in platform/foundation of the source tree.
    std::string source = standardizingPath(deletingLastPathComponent(__FILE__) + "/../../resources");
    return source;
}

void Localization::setTable(Value entries) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    // A null table clears the flag, so the next L reads the file again.
    t.loaded = !entries.isNull();
    t.entries = std::move(entries);
}

std::string L(std::string_view key) {
    Table& t = table();
    Value entries;
    {
        // The mutex stays locked during the load and is not recursive, so nothing called here may
        // use L.
        std::lock_guard<std::mutex> g(t.lock);
        if (!t.loaded) {
            // Set before reading, so a missing file is not looked for again on each call.
            t.loaded = true;
            std::string path = appendingPathComponent(Localization::resourceFolder(), "Localizable.plist");
            if (FileManager::defaultManager().fileExists(path)) {
                if (auto v = PropertyList::valueWithContentsOfFile(path); v && v->dictionary()) t.entries = *v;
            }
        }
        entries = t.entries;
    }
    if (const std::string* text = entries[key].string()) return *text;
    return std::string(key);
}

} // namespace fnd
