/*
 * Converts between Value trees and libplist nodes, and between those nodes and bytes or files.
 * Writing builds the whole node tree with toPlist before serialising it, so a value that cannot be
 * held yields no output at all. Reading goes through parse, which checks the size, measures
 * nesting with xmlDepth or binaryDepth, runs the libplist parser, and copies the nodes into a
 * Value with fromPlist. The helpers report failure through an empty result and mostly a reason in
 * why; the public methods turn that into a log line.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace fnd {

namespace {

struct PlistDeleter {
    void operator()(plist_t p) const {
        if (p) plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Writing ----------------------------------------------------------------------------------------

/** Builds libplist nodes; answers null and sets why on anything a property list cannot hold. */
plist_t toPlist(const Value& v, int depth, std::string& why) {
    switch (v.type()) {
    case Value::Type::Null: why = "a null value"; return nullptr;
    case Value::Type::Bool: return plist_new_bool(*v.boolean() ? 1 : 0);
    case Value::Type::Integer: return plist_new_uint(std::uint64_t(*v.integer()));
    case Value::Type::Real: return plist_new_real(*v.real());
    case Value::Type::String: {
        const std::string& s = *v.string();
        // libplist takes a C string here, so a NUL would cut the text short.
        if (s.find('\0') != std::string::npos) {
            why = "a string with a NUL character";
            return nullptr;
        }
        return plist_new_string(s.c_str());
    }
    case Value::Type::Data: {
        const Value::Data& d = *v.data();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
        double t = v.date()->timeIntervalSinceReferenceDate;
        // The upper bound leaves room for the carry below: the largest floor is 2147483646, and
        // adding 1 still fits in 32 bits. NaN and infinities are refused by isfinite.
        if (!std::isfinite(t) || t < -2147483648.0 || t >= 2147483647.0) {
            why = "a date out of range";
            return nullptr;
        }
        // Rounding down keeps the microseconds non-negative for dates before the reference: -0.25
        // becomes second -1 plus 750000.
        double sec = std::floor(t);
        auto usec = std::int32_t(std::lround((t - sec) * 1e6));
        // Rounding can reach a full second: 1.9999997 gives 1 and 1000000, which is carried to 2
        // and 0.
        if (usec >= 1000000) {
            sec += 1;
            usec -= 1000000;
        }
        return plist_new_date(std::int32_t(sec), usec);
    }
    case Value::Type::Array:
    case Value::Type::Dictionary: break;
    }
    // Scalars have already returned, so only containers count. The root has depth 0, so 64 nested
    // containers pass and a 65th is refused.
    if (depth >= PropertyList::kMaxDepth) {
        why = "containers nested too deeply";
        return nullptr;
    }
    if (auto a = v.array()) {
        // Owns the partly built tree, so an early return frees it along with the children already
        // attached.
        PlistPtr node(plist_new_array());
        for (const Value& item : *a) {
            plist_t child = toPlist(item, depth + 1, why);
            if (!child) return nullptr;
            // The array takes ownership of child, which is why child has no PlistPtr of its own.
            plist_array_append_item(node.get(), child);
        }
        return node.release();
    }
    PlistPtr node(plist_new_dict());
    for (const auto& [key, item] : *v.dictionary()) {
        if (key.find('\0') != std::string::npos) {
            why = "a key with a NUL character";
            return nullptr;
        }
        plist_t child = toPlist(item, depth + 1, why);
        if (!child) return nullptr;
        plist_dict_set_item(node.get(), key.c_str(), child);
    }
    return node.release();
}

// Reading ----------------------------------------------------------------------------------------

std::optional<Value> fromPlist(plist_t node, int depth) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Signed integers travel as the same 64 bits.
        return Value(std::int64_t(u));
    }
    case PLIST_UID: {
        std::uint64_t u = 0;
        plist_get_uid_val(node, &u);
        // A UID becomes a plain integer, so writing the value back gives an integer and not a UID.
        return Value(std::int64_t(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        std::uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        // The pointer belongs to the node, so the text is copied; using the length keeps the copy
        // independent of a terminator.
        return Value(std::string(s ? s : "", s ? std::size_t(length) : 0));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        auto bytes = reinterpret_cast<const std::uint8_t*>(p);
        return Value(Value::Data(bytes, bytes + (p ? length : 0)));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0;
        std::int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value(Date{double(sec) + double(usec) / 1e6});
    }
    case PLIST_ARRAY: {
        if (depth >= PropertyList::kMaxDepth) return std::nullopt;
        Value::Array items;
        std::uint32_t n = plist_array_get_size(node);
        items.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto item = fromPlist(plist_array_get_item(node, i), depth + 1);
            // One unreadable item fails the whole array, so a caller does not get a silently
            // shortened one.
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    case PLIST_DICT: {
        if (depth >= PropertyList::kMaxDepth) return std::nullopt;
        Value::Dictionary entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = it != nullptr;
        while (ok) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null key marks the end of the dictionary.
            if (!key) break;
            std::string k(key);
            // libplist allocates the key for the caller, so it is freed once copied; item still
            // belongs to the dictionary.
            std::free(key);
            auto v = item ? fromPlist(item, depth + 1) : std::nullopt;
            if (!v) ok = false;
            else entries.set(std::move(k), std::move(*v));
        }
        // Reached on success and failure alike, so the iterator is released in both cases.
        std::free(it);
        if (!ok) return std::nullopt;
        return Value(std::move(entries));
    }
    default: return std::nullopt;
    }
}

/** Nesting depth of an XML property list, found by counting container tags. Answers -1 when
    the text is not well formed enough to count (the parser then refuses it too). */
int xmlDepth(std::string_view s) {
    int depth = 0;
    int deepest = 0;
    std::size_t i = 0;
    auto skipPast = [&](std::string_view end) {
        auto at = s.find(end, i);
        if (at == std::string_view::npos) return false;
        i = at + end.size();
        return true;
    };
    while ((i = s.find('<', i)) != std::string_view::npos) {
        std::string_view rest = s.substr(i);
        // Comments and CDATA are jumped over whole, so tags written inside them do not count. One
        // that is never closed answers -1.
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->")) return -1;
        } else if (rest.starts_with("<![CDATA[")) {
            if (!skipPast("]]>")) return -1;
        } else if (rest.starts_with("<dict>") || rest.starts_with("<array>")) {
            deepest = std::max(deepest, ++depth);
            // Already over the limit, so the rest of the text need not be scanned.
            if (deepest > PropertyList::kMaxDepth) return deepest;
            ++i;
        } else if (rest.starts_with("</dict>") || rest.starts_with("</array>")) {
            --depth;
            ++i;
        } else {
            ++i;
        }
    }
    return deepest;
}

// Reads n bytes, most significant first; callers keep n at 8 or less so that the result fits. The
// bytes 01 2C give 300.
std::uint64_t readBigEndian(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

/** Nesting depth of a binary property list, from its object table without building it.
    Answers -1 for a malformed table or a reference cycle. */
int binaryDepth(std::span<const std::uint8_t> b) {
    const std::size_t size = b.size();
    // The least possible size is the 8-byte header plus the 32-byte trailer read below.
    if (size < 8 + 32) return -1;
    const std::uint8_t* t = b.data() + size - 32;
    int offsetSize = t[6];
    int refSize = t[7];
    std::uint64_t count = readBigEndian(t + 8, 8);
    std::uint64_t top = readBigEndian(t + 16, 8);
    std::uint64_t tableAt = readBigEndian(t + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count)
        return -1;
    // Dividing the room left avoids the overflow that count * offsetSize could cause. With size
    // 100, tableAt 50 and 2-byte offsets, 18 bytes remain, so count may be at most 9. This also
    // bounds the vectors below by the file size.
    if (tableAt >= size - 32 || count > (size - 32 - tableAt) / std::uint64_t(offsetSize)) return -1;

    auto offsetOf = [&](std::uint64_t i) { return readBigEndian(b.data() + tableAt + i * offsetSize, offsetSize); };
    // Children of object i: [first, first + n) references of refSize bytes; n = 0 for scalars.
    auto children = [&](std::uint64_t i, std::uint64_t& first, std::uint64_t& n, bool& container) {
        n = 0;
        container = false;
        std::uint64_t at = offsetOf(i);
        // Objects must start before the offset table.
        if (at >= tableAt) return false;
        std::uint8_t marker = b[at];
        int kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
        container = true;
        std::uint64_t items = marker & 0xF;
        std::uint64_t pos = at + 1;
        // A low nibble of 15 means the count follows as an integer object. DF 11 01 2C is a
        // dictionary whose count takes 1 << 1 = 2 bytes, giving 300 entries, with references
        // starting 4 bytes after the marker.
        if (items == 0xF) {
            if (pos >= tableAt || (b[pos] >> 4) != 0x1) return false;
            int bytes = 1 << (b[pos] & 0xF);
            if (bytes > 8 || pos + 1 + bytes > tableAt) return false;
            items = readBigEndian(b.data() + pos + 1, bytes);
            pos += 1 + bytes;
        }
        if (kind == 0xD) {
            // Keys first, then values: only values nest.
            if (items > (tableAt - pos) / (2 * std::uint64_t(refSize))) return false;
            // Steps over the key references so that first points at the values.
            pos += items * refSize;
        } else if (items > (tableAt - pos) / std::uint64_t(refSize)) {
            return false;
        }
        first = pos;
        n = items;
        return true;
    };

    std::vector<std::uint8_t> state(count, 0); // 0 new, 1 on the path, 2 done
    std::vector<int> depthOf(count, 0);
    // One object on the current path; first is the byte offset of its references and next the
    // index of the child to visit. Keeping these in a vector means that a deep file does not use
    // up the call stack.
    struct Frame {
        std::uint64_t object, first, n, next;
        bool container;
    };
    std::vector<Frame> stack;
    auto push = [&](std::uint64_t object) {
        Frame f{object, 0, 0, 0, false};
        if (!children(object, f.first, f.n, f.container)) return false;
        state[object] = 1;
        stack.push_back(f);
        return true;
    };
    if (!push(top)) return -1;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.n) {
            std::uint64_t child = readBigEndian(b.data() + f.first + f.next * refSize, refSize);
            // Advanced before push, which may reallocate the stack and leave f dangling; the
            // continue below then fetches a fresh reference.
            ++f.next;
            // A child that is still on the path contains itself, which is a cycle. A finished
            // child (state 2) is merely shared, so its stored depth is reused without another
            // visit.
            if (child >= count || state[child] == 1) return -1;
            if (state[child] == 0) {
                // With 66 objects on the path and a child still to visit, all 66 are containers,
                // so the limit is already passed. Any answer above 64 makes parse refuse.
                if (stack.size() > std::size_t(PropertyList::kMaxDepth) + 1) return PropertyList::kMaxDepth + 1;
                if (!push(child)) return -1;
            }
            continue;
        }
        // Scalars count 0 and an empty container 1; otherwise it is one more than the deepest
        // child, so an array holding an empty array gives 2.
        int d = 0;
        if (f.container) {
            for (std::uint64_t k = 0; k < f.n; ++k)
                d = std::max(d, depthOf[readBigEndian(b.data() + f.first + k * refSize, refSize)]);
            d += 1;
        }
        depthOf[f.object] = d;
        state[f.object] = 2;
        stack.pop_back();
    }
    return depthOf[top];
}

std::optional<Value> parse(std::span<const std::uint8_t> bytes, std::string& why) {
    if (bytes.empty()) {
        why = "empty";
        return std::nullopt;
    }
    if (bytes.size() > PropertyList::kMaxBytes) {
        why = "larger than 64 MiB";
        return std::nullopt;
    }
    auto text = reinterpret_cast<const char*>(bytes.data());
    // The size check above guarantees that the length fits in 32 bits.
    auto length = std::uint32_t(bytes.size());
    // Anything without this 8-byte signature is treated as XML.
    bool binary = bytes.size() >= 8 && std::memcmp(text, "bplist00", 8) == 0;
    int depth = binary ? binaryDepth(bytes) : xmlDepth(std::string_view(text, bytes.size()));
    if (depth < 0) {
        why = "malformed";
        return std::nullopt;
    }
    if (depth > PropertyList::kMaxDepth) {
        why = "nested deeper than 64";
        return std::nullopt;
    }
    plist_t root = nullptr;
    if (binary) {
        plist_from_bin(text, length, &root);
    } else {
        plist_from_xml(text, length, &root);
    }
    // fromPlist copies what it needs, so the nodes can be freed when parse returns.
    PlistPtr owner(root);
    if (!root) {
        why = "malformed";
        return std::nullopt;
    }
    auto value = fromPlist(root, 0);
    if (!value) why = "malformed";
    return value;
}

} // namespace

std::optional<Value::Data> PropertyList::dataFromValue(const Value& value, Format format) {
    std::string why;
    PlistPtr root(toPlist(value, 0, why));
    if (!root) {
        Log("Cannot write a property list holding %@", why);
        return std::nullopt;
    }
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::Xml) {
        plist_to_xml(root.get(), &out, &length);
    } else {
        plist_to_bin(root.get(), &out, &length);
    }
    // out stays null when libplist could not serialise the tree.
    if (!out) {
        Log("Cannot write a property list");
        return std::nullopt;
    }
    auto p = reinterpret_cast<const std::uint8_t*>(out);
    // Copied because the buffer belongs to libplist and must go back through the free function for
    // its format.
    Value::Data data(p, p + length);
    if (format == Format::Xml) {
        plist_to_xml_free(out);
    } else {
        plist_to_bin_free(out);
    }
    return data;
}

std::optional<Value> PropertyList::valueFromData(std::span<const std::uint8_t> bytes) {
    std::string why;
    auto value = parse(bytes, why);
    if (!value) Log("Cannot read a property list: %@", why);
    return value;
}

bool PropertyList::writeToFile(const Value& value, const std::string& path, Format format) {
    auto data = dataFromValue(value, format);
    // When the conversion fails, the file at path is not touched.
    return data && FileManager::defaultManager().writeAtomically(path, *data);
}

std::optional<Value> PropertyList::valueWithContentsOfFile(const std::string& path) {
    auto bytes = FileManager::defaultManager().contentsAtPath(path, kMaxBytes);
    if (!bytes) {
        // errno is read before any other call can change it. A missing file (ENOENT) answers empty
        // without a log line, so callers can treat it as an ordinary case.
        if (errno == EFBIG) {
            Log("Cannot read the property list %@: larger than 64 MiB", path);
        } else if (errno != ENOENT) {
            Log("Cannot read the property list %@: %@", path, std::strerror(errno));
        }
        return std::nullopt;
    }
    std::string why;
    auto value = parse(*bytes, why);
    if (!value) Log("Cannot read the property list %@: %@", path, why);
    return value;
}

} // namespace fnd
