// Every test program runs with a fresh VELMORA_HOME, so no test touches the user's folders.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
