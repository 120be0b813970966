#pragma once

// Points the bundle lookup at a temporary resource folder holding freshly generated sounds, and
// puts the previous VELMORA_RESOURCES back afterwards.

#include "effects/filters/generators/BundleSounds.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace fxtest {

class BundleSoundsScope {
public:
    /** Writes the bundle's sounds unless `empty`. */
    explicit BundleSoundsScope(bool empty = false) : dir_("bundle") {
        if (const char *old = std::getenv("VELMORA_RESOURCES")) previous_ = old;
        if (!empty) written_ = WriteBundleSounds(dir_.path() + "/sounds");
        ::setenv("VELMORA_RESOURCES", dir_.path().c_str(), 1);
    }
    ~BundleSoundsScope() {
        if (previous_)
            ::setenv("VELMORA_RESOURCES", previous_->c_str(), 1);
        else
            ::unsetenv("VELMORA_RESOURCES");
    }
    BundleSoundsScope(const BundleSoundsScope &) = delete;
    BundleSoundsScope &operator=(const BundleSoundsScope &) = delete;

    bool written() const { return written_; }
    /** The resource folder's "sounds" folder. */
    std::string soundsFolder() const { return dir_.path() + "/sounds"; }

private:
    vtest::TempDir dir_;
    std::optional<std::string> previous_;
    bool written_ = false;
};

} // namespace fxtest
