#pragma once

// The application's own folders. Parts of the system delete files in the documents and caches
// folders (leftover waves, the inbox), so these are always folders the application owns, never
// the user's general Documents or cache folder.
//
//   documents()   $XDG_DOCUMENTS_DIR/Velmora (from the environment, else ~/.config/user-dirs.dirs,
//                 else ~/Documents)
//   caches()      $XDG_CACHE_HOME/velmora (~/.cache/velmora)
//   preferences() $XDG_CONFIG_HOME/velmora (~/.config/velmora)
//   temporary()   caches()/tmp, mode 0700, on the caches' filesystem so moves from it are renames
//   runtime()     $XDG_RUNTIME_DIR/velmora, mode 0700 (caches()/runtime without a runtime dir)
//   music()       $XDG_MUSIC_DIR (user-dirs.dirs, else ~/Music); never created
//
// VELMORA_HOME=DIR moves them all: DIR/Documents, DIR/Caches, DIR/Preferences, DIR/Caches/tmp,
// DIR/Runtime and DIR/Music. Every test runs that way.
//
// Each call reads the environment afresh and creates the folder when missing (except music()),
// so a test that changes VELMORA_HOME sees new folders. Any thread.

#include <string>

namespace fnd {

class Folders {
public:
    static std::string documents();
    static std::string caches();
    static std::string preferences();
    static std::string temporary();
    static std::string runtime();
    static std::string music();

    /** Removes everything inside temporary(); done once at launch. */
    static void clearTemporary();
    /** The user's home folder: $HOME, else the password database's entry. */
    static std::string home();
};

} // namespace fnd
