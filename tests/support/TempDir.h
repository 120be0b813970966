#pragma once

#include <string>

namespace vtest {

/** A fresh folder under the test's VELMORA_HOME (or the system's temporary folder), removed
    with everything in it when the object goes. */
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "t");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /** path() + "/" + name */
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

/** Removes a tree without following symbolic links. */
void removeTree(const std::string& path);

} // namespace vtest
