/*
 * Creates a uniquely named folder for each object and deletes it on destruction. If mkdtemp fails,
 * path_ stays empty and the destructor removes nothing.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vtest {

TempDir::TempDir(const std::string& prefix) {
    const char* home = std::getenv("VELMORA_HOME");
    std::string base = home && *home ? home : std::filesystem::temp_directory_path().string();
    std::string templ = base + "/" + prefix + "-XXXXXX";
    if (char* made = mkdtemp(templ.data())) path_ = made;
}

TempDir::~TempDir() {
    if (!path_.empty()) removeTree(path_);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void removeTree(const std::string& path) {
    // The error_code overload reports failure without a filesystem exception, which must not
    // escape the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec); // remove_all never follows symlinks
}

} // namespace vtest
