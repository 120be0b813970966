/*
 * Converts listing items to and from dictionary archives, formats sizes for display, builds errors
 * and hashes listings. Archiving recurses into a folder's contents. Decoding is strict: one
 * malformed field or child rejects the whole archive, so a caller gets a complete item or nothing.
 */
#include "platform/cloud/CloudTypes.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"

#include <algorithm>

namespace cloud {

// The root has no name of its own, so "/" is answered here and not left to lastPathComponent.
std::string CloudItem::filename() const { return path == "/" ? "" : fnd::lastPathComponent(path); }

std::string CloudItem::humanReadableSize(std::uint64_t bytes) {
    if (bytes < 1024) return fnd::format("%llu bytes", static_cast<unsigned long long>(bytes));
    static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // 1536 bytes gives "1.5 KB". The unit limit keeps the index inside kUnits, so sizes of 1024 TB
    // and more stay in TB.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return fnd::format("%.1f %s", value, kUnits[unit]);
}

std::string CloudItem::humanReadableSize() const { return humanReadableSize(totalBytes); }

fnd::Value CloudItem::toArchive() const {
    fnd::Value v = fnd::Value::dictionary({
        {"path", path},
        {"directory", isDirectory},
        {"hash", hash},
        {"revision", std::to_string(revision)},  // as text: an unsigned 64-bit number
        {"bytes", std::to_string(totalBytes)},
        {"modified", lastModified},
    });
    // A file or an empty folder gets no "contents" entry, and decode then leaves the list empty.
    if (isDirectory && !contents.empty()) {
        fnd::Value children = fnd::Value(fnd::Value::Array{});
        for (const auto& child : contents) children.append(child->toArchive());
        v.set("contents", children);
    }
    return v;
}

namespace {
std::optional<std::uint64_t> parseU64(const fnd::Value& v) {
    const std::string* s = v.string();
    if (!s || s->empty() || s->size() > 20) return std::nullopt;
    std::uint64_t out = 0;
    for (char c : *s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t next = out * 10 + std::uint64_t(c - '0');
        // Unsigned overflow wraps, and dividing by 10 then no longer gives out. For
        // 18446744073709551616 the last digit wraps next to 0 while out is 1844674407370955161, so
        // it is rejected; ending in 5 it passes.
        if (next / 10 != out) return std::nullopt;
        out = next;
    }
    return out;
}

std::optional<CloudItem> decode(const fnd::Value& a, int depth) {
    const std::string* path = a["path"].string();
    auto dir = a["directory"].boolean();
    const std::string* hash = a["hash"].string();
    auto revision = parseU64(a["revision"]);
    auto bytes = parseU64(a["bytes"]);
    auto modified = a["modified"].real();
    if (!path || path->empty() || (*path)[0] != '/' || !dir || !hash || !revision || !bytes || !modified)
        return std::nullopt;
    CloudItem item;
    item.path = *path;
    item.isDirectory = *dir;
    item.hash = *hash;
    item.revision = *revision;
    item.totalBytes = *bytes;
    item.lastModified = *modified;
    const fnd::Value& children = a["contents"];
    if (!children.isNull()) {
        const fnd::Value::Array* list = children.array();
        // Only the outermost item may carry contents. A child with its own, even an empty list,
        // fails the whole decode.
        if (!list || depth >= 1) return std::nullopt;
        for (const fnd::Value& c : *list) {
            auto child = decode(c, depth + 1);
            if (!child) return std::nullopt;
            item.contents.push_back(std::make_shared<const CloudItem>(std::move(*child)));
        }
    }
    return item;
}
} // namespace

std::optional<CloudItem> CloudItem::fromArchive(const fnd::Value& archived) { return decode(archived, 0); }

CloudItemPtr CloudItem::itemFromArchive(const fnd::Value& archived) {
    auto item = fromArchive(archived);
    return item ? std::make_shared<const CloudItem>(std::move(*item)) : nullptr;
}

CloudError CloudError::make(int code, std::string description, const std::string& path) {
    CloudError e;
    e.code = code;
    e.description = std::move(description);
    e.userInfo = fnd::Value::dictionary({{"path", path}});
    return e;
}

std::string listingHash(std::vector<std::string> lines) {
    // Sorting makes the hash independent of the order in which the lines arrive.
    std::sort(lines.begin(), lines.end());
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::string& line : lines) {
        // This is 64-bit FNV-1a. The bytes must be unsigned, or those from 0x80 up could be
        // sign-extended and change the result.
        for (unsigned char c : line) h = (h ^ c) * 0x100000001b3ull;
        // The newline marks where a line ends; without it "ab", "c" and "a", "bc" would hash
        // alike.
        h = (h ^ '\n') * 0x100000001b3ull;
    }
    return fnd::format("%016llx", static_cast<unsigned long long>(h));
}

} // namespace cloud
