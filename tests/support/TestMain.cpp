// Every test program runs with a fresh VELMORA_HOME, so no test touches the user's folders.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Libraries that keep caches until the process exits (fontconfig's font cache, the session bus
// under a display) are not ours to free; the leak checker ignores them in every test program.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    char* home = mkdtemp(templ.data());
    if (!home) return 2;
    setenv("VELMORA_HOME", home, 1);
    int rc = RUN_ALL_TESTS();
    vtest::removeTree(home);
    return rc;
}
