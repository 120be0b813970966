/*
 * Stores a value in a small labelled dictionary and takes it out again only when the labels fit.
 * Archiving wraps the root and encodes it as a binary property list; unarchiving parses, then
 * unwrap checks name, version, root and type in turn. unwrap gives its reason as text, and the two
 * readers log it, one with the file's path.
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <cerrno>
#include <cstring>

namespace fnd {

namespace {

Value wrap(const Value& root) {
    return Value::dictionary({{"$archiver", KeyedArchiver::kArchiverName},
                              {"$version", KeyedArchiver::kVersion},
                              {"root", root}});
}

/** The root of an unwrapped archive, or the reason it is refused. */
std::optional<Value> unwrap(const Value& archive, std::optional<Value::Type> expected, std::string& why) {
    const std::string* name = archive["$archiver"].string();
    if (!archive.dictionary() || !name || *name != KeyedArchiver::kArchiverName) {
        why = "not a keyed archive";
        return std::nullopt;
    }
    // The type test comes first, so that integer() can be dereferenced. Versions 1 to kVersion
    // pass: raising kVersion keeps older archives accepted, so a change of layout would have to be
    // told apart by version.
    auto version = archive["$version"];
    if (version.type() != Value::Type::Integer || *version.integer() < 1 ||
        *version.integer() > KeyedArchiver::kVersion) {
        why = "an unknown archive version";
        return std::nullopt;
    }
    const Value* root = archive.dictionary()->find("root");
    if (!root) {
        why = "no root object";
        return std::nullopt;
    }
    // Without an expected type, a root of any type passes.
    if (expected && root->type() != *expected) {
        why = std::string("a root of type ") + Value::typeName(root->type()) + ", not " + Value::typeName(*expected);
        return std::nullopt;
    }
    return *root;
}

} // namespace

std::optional<Value::Data> KeyedArchiver::archivedDataWithRootObject(const Value& root) {
    return PropertyList::dataFromValue(wrap(root), PropertyList::Format::Binary);
}

bool KeyedArchiver::archiveRootObject(const Value& root, const std::string& path) {
    auto data = archivedDataWithRootObject(root);
    // When encoding fails nothing is written, so a file already at the path stays as it was.
    return data && FileManager::defaultManager().writeAtomically(path, *data);
}

std::optional<Value> KeyedUnarchiver::unarchiveObjectWithData(std::span<const std::uint8_t> data,
                                                              std::optional<Value::Type> expected) {
    auto archive = PropertyList::valueFromData(data);
    // Data that does not parse returns here; the log line below covers only what unwrap refuses.
    if (!archive) return std::nullopt;
    std::string why;
    auto root = unwrap(*archive, expected, why);
    if (!root) Log("Cannot unarchive: %@", why);
    return root;
}

std::optional<Value> KeyedUnarchiver::unarchiveObjectWithFile(const std::string& path,
                                                              std::optional<Value::Type> expected) {
    auto archive = PropertyList::valueWithContentsOfFile(path);
    if (!archive) return std::nullopt;
    std::string why;
    auto root = unwrap(*archive, expected, why);
    if (!root) Log("Cannot unarchive %@: %@", path, why);
    return root;
}

} // namespace fnd
