/*
 * Works out where the program keeps its files and creates most of those folders on request. When
 * VELMORA_HOME is set, the program's folders sit directly under it; otherwise the XDG variables
 * decide, with fallbacks under the user's home. Nothing is cached, so each call reads the
 * environment again. Paths returned through ensure may still be unusable, because a failed
 * creation is only logged.
 */
#include "platform/foundation/Folders.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace fnd {

namespace {

// Unset and empty variables both give "", so callers need one test. The copy matters because a
// later setenv may invalidate getenv's pointer.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

/** An XDG base variable, which counts only when absolute. */
std::string xdgBase(const char* name, const char* fallbackUnderHome) {
    std::string v = env(name);
    if (!v.empty() && v.front() == '/') return v;
    return appendingPathComponent(Folders::home(), fallbackUnderHome);
}

/** A user folder such as XDG_DOCUMENTS_DIR: the environment, else user-dirs.dirs, whose values
    are "$HOME/…" or absolute. */
std::string xdgUserDir(const std::string& key, const char* fallbackUnderHome) {
    std::string v = env(key.c_str());
    if (!v.empty() && v.front() == '/') return v;
    std::string home = Folders::home();
    std::ifstream in(appendingPathComponent(xdgBase("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
    std::string line;
    std::string found;
    // A missing file simply yields no lines. The loop does not stop at a match, so the last usable
    // assignment wins, as it would in a shell.
    while (std::getline(in, line)) {
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.empty() || l.front() == '#') continue;
        // The "=" must follow the key at once, so a longer key that merely starts the same is
        // skipped.
        if (l.substr(0, key.size()) != key || l.size() <= key.size() || l[key.size()] != '=') continue;
        l.remove_prefix(key.size() + 1);
        if (l.size() < 2 || l.front() != '"') continue;
        auto close = l.find('"', 1);
        if (close == std::string_view::npos) continue;
        std::string_view value = l.substr(1, close - 1);
        if (value.substr(0, 5) == "$HOME") {
            found = home + std::string(value.substr(5));
        } else if (!value.empty() && value.front() == '/') {
            found = std::string(value);
        }
    }
    // With home "/home/u", a value of "$HOME/Audio/" becomes "/home/u/Audio/" and then
    // "/home/u/Audio".
    if (!found.empty()) return standardizingPath(found);
    return appendingPathComponent(home, fallbackUnderHome);
}

std::string velmoraHome() { return env("VELMORA_HOME"); }

std::string ensure(const std::string& path, mode_t mode) {
    FileManager& fm = FileManager::defaultManager();
    if (!fm.createDirectory(path, true, mode)) {
        Log("Cannot create the folder %@", path);
        return path;
    }
    if (mode == 0700) {
        // Private folders: tighten one we made earlier or that another tool left open.
        struct stat st {};
        // An existing folder passes createDirectory with its old mode: 0755 & 077 is 055, so it is
        // cut to 0700. lstat keeps a link from being followed, and chmod needs ownership.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 077) != 0) {
            ::chmod(path.c_str(), 0700);
        }
    }
    return path;
}

} // namespace

std::string Folders::home() {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buffer[4096];
    // The lookup can return 0 and still find no entry, hence the test of result. pw_dir points
    // into buffer, so it is copied into the returned string before buffer goes.
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string Folders::documents() {
    std::string base = velmoraHome();
    if (!base.empty()) return ensure(appendingPathComponent(base, "Documents"), 0755);
    // The documents folder is shared with other programs, so a subfolder is used here but not
    // under VELMORA_HOME.
    return ensure(appendingPathComponent(xdgUserDir("XDG_DOCUMENTS_DIR", "Documents"), "Velmora"), 0755);
}

std::string Folders::caches() {
    std::string base = velmoraHome();
    if (!base.empty()) return ensure(appendingPathComponent(base, "Caches"), 0755);
    return ensure(appendingPathComponent(xdgBase("XDG_CACHE_HOME", ".cache"), "velmora"), 0755);
}

std::string Folders::preferences() {
    std::string base = velmoraHome();
    if (!base.empty()) return ensure(appendingPathComponent(base, "Preferences"), 0755);
    return ensure(appendingPathComponent(xdgBase("XDG_CONFIG_HOME", ".config"), "velmora"), 0755);
}

std::string Folders::temporary() { return ensure(appendingPathComponent(caches(), "tmp"), 0700); }

std::string Folders::runtime() {
    std::string base = velmoraHome();
    if (!base.empty()) return ensure(appendingPathComponent(base, "Runtime"), 0700);
    std::string run = env("XDG_RUNTIME_DIR");
    if (!run.empty() && run.front() == '/') return ensure(appendingPathComponent(run, "velmora"), 0700);
    // Without a session runtime folder, a private one under the caches serves instead.
    return ensure(appendingPathComponent(caches(), "runtime"), 0700);
}

// Unlike the others, this folder is not created; callers must expect it to be missing.
std::string Folders::music() {
    std::string base = velmoraHome();
    if (!base.empty()) return appendingPathComponent(base, "Music");
    return xdgUserDir("XDG_MUSIC_DIR", "Music");
}

void Folders::clearTemporary() {
    FileManager& fm = FileManager::defaultManager();
    std::string tmp = temporary();
    if (auto names = fm.contentsOfDirectory(tmp)) {
        // Empties the folder but keeps it. Each removal stands alone, so one failure does not stop
        // the rest.
        for (const std::string& n : *names) fm.removeItem(appendingPathComponent(tmp, n));
    }
}

} // namespace fnd
