/*
 * Checks where Folders places each application folder under two schemes: a single root named by
 * VELMORA_HOME, and the XDG variables with their defaults under HOME. Each test points the
 * environment at a fresh TempDir through ScopedEnv, calls the Folders getters and compares the
 * returned paths, in places also what then exists on disk. The environment belongs to the whole
 * process, so a variable must be set before the getter that depends on it is called, and ScopedEnv
 * puts the old values back when the test ends.
 */
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {

using fnd::Folders;

/** Sets environment variables for one test and restores them afterwards. */
class ScopedEnv {
public:
    void set(const char* name, const char* value) {
        // Only the first call for a name records the old value. XDG_CACHE_HOME is set twice in one
        // test below and still returns to what it was before the test.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // An empty optional means the variable was unset, which differs from being set to an
            // empty string. The text is copied because a later setenv may invalidate the pointer
            // from getenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Returns the permission bits alone, without the file type. A failed stat gives 0, so a missing
// folder fails a comparison with 0700.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(Folders, VelmoraHomeHoldsEveryFolder) {
    vtest::TempDir home;
    ScopedEnv env;
    env.set("VELMORA_HOME", home.path().c_str());
    fnd::FileManager& fm = fnd::FileManager::defaultManager();

    EXPECT_EQ(Folders::documents(), home.file("Documents"));
    EXPECT_EQ(Folders::caches(), home.file("Caches"));
    EXPECT_EQ(Folders::preferences(), home.file("Preferences"));
    EXPECT_EQ(Folders::temporary(), home.file("Caches/tmp"));
    EXPECT_EQ(Folders::runtime(), home.file("Runtime"));
    EXPECT_EQ(Folders::music(), home.file("Music"));
    for (const char* f : {"Documents", "Caches", "Preferences", "Caches/tmp", "Runtime"})
        EXPECT_TRUE(fm.isDirectory(home.file(f))) << f;
    EXPECT_EQ(modeOf(home.file("Caches/tmp")), 0700u);
    EXPECT_EQ(modeOf(home.file("Runtime")), 0700u);
    // The media library looks for the music folder's existence; it is never made for it.
    EXPECT_FALSE(fm.entryExists(home.file("Music")));
}

TEST(Folders, XdgLocationsWithoutVelmoraHome) {
    vtest::TempDir home;
    ScopedEnv env;
    // The variables are unset rather than inherited, so the desktop settings of whoever runs the
    // test cannot change the defaults checked below.
    env.set("VELMORA_HOME", nullptr);
    env.set("HOME", home.path().c_str());
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("XDG_CACHE_HOME", nullptr);
    env.set("XDG_DOCUMENTS_DIR", nullptr);
    env.set("XDG_MUSIC_DIR", nullptr);
    env.set("XDG_RUNTIME_DIR", nullptr);

    // Defaults under the home folder.
    EXPECT_EQ(Folders::documents(), home.file("Documents/Velmora"));
    EXPECT_EQ(Folders::caches(), home.file(".cache/velmora"));
    EXPECT_EQ(Folders::preferences(), home.file(".config/velmora"));
    EXPECT_EQ(Folders::temporary(), home.file(".cache/velmora/tmp"));
    EXPECT_EQ(Folders::runtime(), home.file(".cache/velmora/runtime"));
    EXPECT_EQ(Folders::music(), home.file("Music"));

    // The user's folder names, as xdg-user-dirs writes them.
    {
        // An ofstream creates no parent folders, so .config has to exist by now; the preferences()
        // call above is the step that asks for a folder inside it.
        std::ofstream dirs(home.file(".config/user-dirs.dirs"));
        dirs << "# written by xdg-user-dirs-update\n"
                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                "XDG_MUSIC_DIR=\"/srv/music\"\n";
    }
    // $HOME is expanded and "Velmora" is appended to the documents folder, while the music folder
    // is returned as written. The new answers also show that the file is consulted after earlier
    // calls already gave the defaults.
    EXPECT_EQ(Folders::documents(), home.file("Dokumente/Velmora"));
    EXPECT_EQ(Folders::music(), "/srv/music");

    // The environment wins; relative XDG values are ignored.
    env.set("XDG_DOCUMENTS_DIR", home.file("Docs").c_str());
    env.set("XDG_CACHE_HOME", home.file("cache").c_str());
    env.set("XDG_CONFIG_HOME", "relative/config");
    env.set("XDG_RUNTIME_DIR", home.file("run").c_str());
    EXPECT_EQ(Folders::documents(), home.file("Docs/Velmora"));
    EXPECT_EQ(Folders::caches(), home.file("cache/velmora"));
    EXPECT_EQ(Folders::preferences(), home.file(".config/velmora"));
    EXPECT_EQ(Folders::runtime(), home.file("run/velmora"));
    EXPECT_EQ(modeOf(home.file("run/velmora")), 0700u);
}

TEST(Folders, ClearTemporaryEmptiesOnlyTheTemporaryFolder) {
    vtest::TempDir home;
    ScopedEnv env;
    env.set("VELMORA_HOME", home.path().c_str());
    fnd::FileManager& fm = fnd::FileManager::defaultManager();
    ASSERT_TRUE(fm.writeAtomically(Folders::temporary() + "/a.wav", "a"));
    ASSERT_TRUE(fm.createDirectory(Folders::temporary() + "/sub"));
    ASSERT_TRUE(fm.writeAtomically(Folders::caches() + "/keep.png", "k"));
    Folders::clearTemporary();
    // Both a.wav and sub must be gone. The temporary folder lies inside the caches folder, so
    // clearing one level too high would also delete keep.png.
    EXPECT_EQ(fm.contentsOfDirectory(Folders::temporary())->size(), 0u);
    EXPECT_TRUE(fm.entryExists(Folders::caches() + "/keep.png"));
}

} // namespace
