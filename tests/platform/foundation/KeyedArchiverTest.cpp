/*
 * Checks the archive format that wraps a Value in a dictionary with an archiver name, a version
 * and a root, written as a binary property list. KeyedArchiver builds the wrapper; KeyedUnarchiver
 * checks it, and the root's type if asked, before handing back the root. A refused archive gives
 * an empty result and a log line, which the tests read through LogCapture to tell which check
 * failed.
 */
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fnd::KeyedArchiver;
using fnd::KeyedUnarchiver;
using fnd::Value;

// Mixes doubles, integers, strings and arrays of unequal length at several depths, so a round trip
// that changes a type or flattens a level shows up as inequality.
Value indexRoot() {
    Value sequence = Value::dictionary({{"description", Value::dictionary({{"sampleRate", 44100.0}, {"channels", 2}})},
                                        {"list", Value::array({Value::array({0, 0, 44100}),
                                                               Value::array({-2, 0, 100, "Audio"})})},
                                        {"xType", 0}});
    return Value::dictionary(
        {{"tracks", Value::array({Value::dictionary({{"name", "Track 1"}, {"type", 1}, {"sequence", sequence}})})},
         {"waves", Value::array({"Recording 1.wav"})}});
}

TEST(KeyedArchiver, IndexArchiveRoundTripsThroughAFile) {
    vtest::TempDir dir;
    std::string path = dir.file(fnd::format("Version %ld.velmora-index", 1L));
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(indexRoot(), path));
    // An empty optional never equals a Value, so a failed read makes this comparison fail instead
    // of dereferencing nothing.
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithFile(path, Value::Type::Dictionary), indexRoot());

    // The file is a binary property list holding the archive's wrapper.
    auto raw = fnd::FileManager::defaultManager().contentsAtPath(path);
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::string(raw->begin(), raw->begin() + 8), "bplist00");
    auto wrapper = fnd::PropertyList::valueFromData(*raw);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ((*wrapper)["$archiver"], Value("VelmoraArchiver"));
    EXPECT_EQ((*wrapper)["$version"], Value(1));
    EXPECT_EQ((*wrapper)["root"], indexRoot());
    // Together with the three lookups above, the count shows that the wrapper holds no further
    // keys.
    EXPECT_EQ(wrapper->count(), 3u);
}

TEST(KeyedArchiver, RefusesWhatIsNotOurArchive) {
    // Encodes straight through PropertyList, because the cases need wrappers that KeyedArchiver
    // itself would not write.
    auto encode = [](const Value& v) { return *fnd::PropertyList::dataFromValue(v, fnd::PropertyList::Format::Binary); };
    auto wrapper = [](Value archiver, Value version, bool withRoot) {
        Value w = Value::dictionary({{"$archiver", archiver}, {"$version", version}});
        if (withRoot) w.set("root", indexRoot());
        return w;
    };
    const Value::Data whole = encode(wrapper("VelmoraArchiver", 1, true));
    // The log field holds the text that identifies the check expected to refuse the data; an empty
    // result alone would not tell the cases apart.
    struct Case {
        const char* what;
        Value::Data data;
        const char* log;
    };
    // The version must be the integer 1, so the text "1" is refused like version 2. The last case
    // cuts 20 bytes off a valid archive, which breaks the 32-byte trailer that ends a binary
    // property list, so it already fails in the property list reader.
    const Case cases[] = {
        {"a plain dictionary", encode(indexRoot()), "not a keyed archive"},
        {"another archiver", encode(wrapper("NSKeyedArchiver", 1, true)), "not a keyed archive"},
        {"a newer version", encode(wrapper("VelmoraArchiver", 2, true)), "unknown archive version"},
        {"a version as text", encode(wrapper("VelmoraArchiver", "1", true)), "unknown archive version"},
        {"no root", encode(wrapper("VelmoraArchiver", 1, false)), "no root object"},
        {"an array", encode(Value::array({1})), "not a keyed archive"},
        {"a truncated file", Value::Data(whole.begin(), whole.end() - 20), "Cannot read a property list"},
    };
    for (const Case& c : cases) {
        // A capture for each case keeps one case's message from satisfying the next.
        fnd::LogCapture log;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(c.data)) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what;
    }
    // The root's type is checked when the caller names one.
    fnd::LogCapture log;
    // The same bytes are read twice, so the only difference between success and refusal is the
    // type that the caller names.
    auto archived = *KeyedArchiver::archivedDataWithRootObject(Value::array({"x"}));
    EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(archived, Value::Type::Array));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(archived, Value::Type::Dictionary));
    EXPECT_TRUE(log.contains("a root of type array, not dictionary"));
}

/** An archivable record whose reader checks each field. */
struct Item {
    std::string path;
    bool isDirectory = false;
    std::int64_t revision = 0;

    Value toArchive() const {
        return Value::dictionary({{"path", path}, {"isDirectory", isDirectory}, {"revision", revision}});
    }
    static std::optional<Item> fromArchive(const Value& v) {
        const std::string* path = v["path"].string();
        auto dir = v["isDirectory"].boolean();
        auto rev = v["revision"].integer();
        // The accessors give nothing when the type does not match, so all three results are tested
        // before any is dereferenced.
        if (!path || !dir || !rev) return std::nullopt;
        return Item{*path, *dir, *rev};
    }
};

TEST(KeyedArchiver, ArchivableObjects) {
    // 1 << 40 does not fit in 32 bits, so a revision narrowed on the way would come back
    // different.
    Item item{"/Music/take.wav", false, 1ll << 40};
    auto data = KeyedArchiver::archivedDataWithRootObject(item);
    ASSERT_TRUE(data);
    auto back = KeyedUnarchiver::unarchiveObjectWithData<Item>(*data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, item.path);
    EXPECT_EQ(back->revision, item.revision);

    // The wrapper is valid and only path has the wrong type, so the refusal has to come from
    // Item::fromArchive().
    auto wrongType = KeyedArchiver::archivedDataWithRootObject(
        Value::dictionary({{"path", 7}, {"isDirectory", false}, {"revision", 1}}));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData<Item>(*wrongType));
}

} // namespace
