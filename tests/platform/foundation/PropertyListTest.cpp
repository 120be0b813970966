/*
 * Checks reading and writing of property lists in XML and binary form. PropertyList turns a Value
 * into bytes and back, directly or through a file; the tests compare the result with the original
 * and look at type, nesting depth and size limits. Input that is refused gives an empty result,
 * and a LogCapture made before the call shows the reason. Some inputs are built by hand or with
 * libplist, because PropertyList would refuse to write them.
 */
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using fnd::Date;
using fnd::PropertyList;
using fnd::Value;

// Gathers the awkward values: non-ASCII text, empty containers and an empty string, both ends of
// the 64-bit integer range, a fraction with no exact binary form, and a very large negative
// double.
Value sample(Date when) {
    // The zeros inside the data would cut it short if it were handled as a C string.
    Value::Data bytes{0, 1, 2, 0, 255};
    return Value::dictionary({
        {"tracks", Value::array({Value::dictionary({{"name", "Vocals ✓"},
                                                    {"gain", 0.75},
                                                    {"type", 1},
                                                    {"sequence", Value::array({Value::array({-2, 0, 44100})})}})})},
        {"waves", Value::array({"Recording 0x1 2023-01-01.wav"})},
        {"last-opened-at", Value(when)},
        {"raw", Value(bytes)},
        {"empty", Value::dictionary({})},
        {"none", Value::array({})},
        {"flags", Value::array({true, false})},
        {"limits", Value::array({INT64_MIN, INT64_MAX, 0.1, -1e300, ""})},
    });
}

TEST(PropertyList, RoundTripsInBothForms) {
    struct Case {
        PropertyList::Format format;
        const char* magic;
        Date when;
    };
    // XML keeps whole seconds of a date; binary keeps microseconds.
    const Case cases[] = {{PropertyList::Format::Xml, "<?xml", Date{694224000}},
                          {PropertyList::Format::Binary, "bplist00", Date{694224000.25}}};
    for (const Case& c : cases) {
        Value v = sample(c.when);
        auto data = PropertyList::dataFromValue(v, c.format);
        ASSERT_TRUE(data);
        // Only as many bytes as the magic has are compared, since the data goes on after it.
        EXPECT_EQ(std::string(data->begin(), data->begin() + std::ptrdiff_t(std::strlen(c.magic))), c.magic);
        auto back = PropertyList::valueFromData(*data);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v) << back->description();
        EXPECT_EQ((*back)["last-opened-at"].date()->timeIntervalSinceReferenceDate,
                  c.when.timeIntervalSinceReferenceDate);
        // Types survive, not only values: integers stay integers, booleans booleans.
        EXPECT_EQ((*back)["tracks"].at(0)["type"].type(), Value::Type::Integer);
        EXPECT_EQ((*back)["flags"].at(0).type(), Value::Type::Bool);
        EXPECT_EQ((*back)["limits"].at(0).integer(), INT64_MIN);
        EXPECT_EQ(back->dictionary()->keys(), v.dictionary()->keys());
    }
}

TEST(PropertyList, BadInputGivesNothingAndALogLine) {
    // Both lists are valid, so the damaged copies made from them below fail because of the damage
    // alone.
    auto xml = *PropertyList::dataFromValue(sample(Date{0}), PropertyList::Format::Xml);
    auto bin = *PropertyList::dataFromValue(sample(Date{0}), PropertyList::Format::Binary);
    Value::Data corruptTrailer = bin;
    corruptTrailer[corruptTrailer.size() - 9] ^= 0x40; // table offset beyond the file
    // One array whose only element is itself.
    const Value::Data cycle = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 1, 1,
                               0,   0,   0,   0,   0,   0,   0,   1,   0,    0,    0,    0, 0, 0, 0, 0, 0, 0,
                               0,   0,   0,   0,   0,   10};
    struct Case {
        const char* what;
        Value::Data bytes;
    };
    // A cut XML list leaves elements open. A binary list is read from the trailer at its end, so
    // losing half the file, or even one byte, leaves the trailer missing or shifted.
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"half an XML list", Value::Data(xml.begin(), xml.begin() + std::ptrdiff_t(xml.size() / 2))},
        {"half a binary list", Value::Data(bin.begin(), bin.begin() + std::ptrdiff_t(bin.size() / 2))},
        {"binary missing its last byte", Value::Data(bin.begin(), bin.end() - 1)},
        {"corrupt binary trailer", corruptTrailer},
        {"binary reference cycle", cycle},
    };
    for (const Case& c : cases) {
        fnd::LogCapture log;
        EXPECT_FALSE(PropertyList::valueFromData(c.bytes)) << c.what;
        EXPECT_TRUE(log.contains("Cannot read a property list")) << c.what;
    }
}

// Writes the XML as text because dataFromValue refuses such depth. Only the arrays count towards
// depth: 64 of them around the integer are still accepted.
std::string nestedXml(int depth) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) s += "<array>";
    s += "<integer>1</integer>";
    for (int i = 0; i < depth; ++i) s += "</array>";
    return s + "</plist>";
}

// Each pass wraps the value so far in one more array, so nested(2) is [[1]].
Value nested(int depth) {
    Value v = 1;
    for (int i = 0; i < depth; ++i) v = Value::array({v});
    return v;
}

TEST(PropertyList, NestingIsCappedAt64) {
    auto bytes = [](const std::string& s) { return Value::Data(s.begin(), s.end()); };
    fnd::LogCapture log;
    EXPECT_TRUE(PropertyList::valueFromData(bytes(nestedXml(64))));
    EXPECT_FALSE(PropertyList::valueFromData(bytes(nestedXml(65))));
    // At this depth a reader that descends before checking the limit could exhaust the stack.
    EXPECT_FALSE(PropertyList::valueFromData(bytes(nestedXml(200000))));
    EXPECT_TRUE(log.contains("nested deeper than 64"));

    // The writer has the same limit as the reader, so what it agrees to write can be read back.
    for (auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
        auto ok = PropertyList::dataFromValue(nested(64), format);
        ASSERT_TRUE(ok);
        EXPECT_EQ(*PropertyList::valueFromData(*ok), nested(64));
        EXPECT_FALSE(PropertyList::dataFromValue(nested(65), format));
    }

    // A deep binary list made by another writer is refused before parsing.
    plist_t root = plist_new_uint(1);
    // Appending hands the old root to the new array, so the outermost array owns the whole chain
    // and one plist_free at the end releases it.
    for (int i = 0; i < 5000; ++i) {
        plist_t a = plist_new_array();
        plist_array_append_item(a, root);
        root = a;
    }
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    ASSERT_TRUE(out);
    // The bytes are copied because the buffer belongs to libplist and is freed on the next line.
    Value::Data deep(out, out + length);
    plist_to_bin_free(out);
    plist_free(root);
    EXPECT_FALSE(PropertyList::valueFromData(deep));
}

TEST(PropertyList, RefusesWhatItCannotHold) {
    fnd::LogCapture log;
    EXPECT_FALSE(PropertyList::dataFromValue(Value::dictionary({{"a", Value()}})));
    // The explicit length keeps the null byte inside the string; built from the literal alone, the
    // string would end after "a".
    EXPECT_FALSE(PropertyList::dataFromValue(Value(std::string("a\0b", 3))));
    EXPECT_TRUE(log.contains("Cannot write a property list holding a null value"));
}

TEST(PropertyList, Files) {
    vtest::TempDir dir;
    std::string path = dir.file("open.marker");
    Value marker = Value::dictionary({{"last-opened-at", Date{694224000}}});
    ASSERT_TRUE(PropertyList::writeToFile(marker, path));
    EXPECT_EQ(PropertyList::valueWithContentsOfFile(path), marker);

    // An unwritable value leaves the old file alone.
    EXPECT_FALSE(PropertyList::writeToFile(Value(), path));
    EXPECT_EQ(PropertyList::valueWithContentsOfFile(path), marker);

    EXPECT_FALSE(PropertyList::valueWithContentsOfFile(dir.file("missing")));

    fnd::LogCapture log;
    std::string huge = dir.file("huge.plist");
    // createExclusive() gives an open descriptor, or a negative number on failure. The test owns
    // it and closes it before the file is read.
    int fd = fnd::FileManager::defaultManager().createExclusive(huge);
    ASSERT_GE(fd, 0);
    // Extending the file sets its size one byte past the limit without writing that much data.
    ASSERT_EQ(::ftruncate(fd, off_t(PropertyList::kMaxBytes) + 1), 0);
    ::close(fd);
    EXPECT_FALSE(PropertyList::valueWithContentsOfFile(huge));
    EXPECT_TRUE(log.contains("larger than 64 MiB"));
}

} // namespace
