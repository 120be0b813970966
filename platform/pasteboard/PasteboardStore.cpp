/*
 * Builds representations, reads whole files within a limit and keeps a clipboard in memory. The
 * memory store holds the list it was last given; a lookup takes the first entry of the type and
 * either copies its bytes or reads its file at that moment, so a file deleted since then gives no
 * data.
 */
#include "platform/pasteboard/PasteboardStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pasteboard {

Representation Representation::text(std::string type, std::string_view value) {
    Representation r;
    r.type = std::move(type);
    r.bytes.assign(value.begin(), value.end());
    return r;
}

Representation Representation::file(std::string type, std::string path) {
    Representation r;
    r.type = std::move(type);
    r.filePath = std::move(path);
    return r;
}

bool PasteboardStore::hasType(const std::string& type) const {
    const auto all = types();
    return std::find(all.begin(), all.end(), type) != all.end();
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The checks are made on the open descriptor, so they hold for the file that is read even if
    // the path is replaced meanwhile. The size is compared before any memory is taken for it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    // A file that shrank after fstat ends early and is refused rather than returned in part; bytes
    // added after it are not read.
    if (done != bytes.size()) return std::nullopt;
    return bytes;
}

namespace {

class MemoryStore final : public PasteboardStore {
public:
    void setRepresentations(std::vector<Representation> representations) override {
        items_ = std::move(representations);
        ++changes_;
    }
    void clear() override {
        items_.clear();
        // Clearing counts as a change even when nothing was held.
        ++changes_;
    }
    std::vector<std::string> types() const override {
        std::vector<std::string> all;
        for (const auto& r : items_) all.push_back(r.type);
        return all;
    }
    std::optional<std::vector<std::uint8_t>> dataForType(const std::string& type,
                                                         std::uint64_t maxBytes) const override {
        for (const auto& r : items_) {
            if (r.type != type) continue;
            // A set path wins over bytes, and the file has to satisfy maxBytes at the time of
            // reading.
            if (!r.filePath.empty()) return readWholeFile(r.filePath, maxBytes);
            if (r.bytes.size() > maxBytes) return std::nullopt;
            return r.bytes;
        }
        return std::nullopt;
    }
    std::uint64_t changeCount() const override { return changes_; }

private:
    std::vector<Representation> items_;
    std::uint64_t changes_ = 0;
};

} // namespace

std::shared_ptr<PasteboardStore> makeMemoryPasteboardStore() { return std::make_shared<MemoryStore>(); }

} // namespace pasteboard
