/*
 * Builds values of many kinds and checks how they compare, convert, copy and print. Two of the
 * tests run a table of cases through one loop, so a new rule usually means a new row rather than
 * new code. The others build small arrays and dictionaries, change them and look for effects in
 * the wrong place: a moved key, or an edit showing up in another copy. The last test compares
 * whole formatted strings, so a change of spacing there counts as a failure.
 */
#include "platform/foundation/Format.h"
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using fnd::Date;
using fnd::Value;

TEST(Value, NumbersCompareByValueAcrossKinds) {
    struct Case {
        Value a;
        Value b;
        bool equal;
    };
    // Numbers compare by exact value, not by converting one side. The integer 2^53 + 1 has no
    // double of its own and would round to 2^53, so a plain cast would wrongly make that row
    // equal. Strings, dates and null stay apart from numbers even where the digits agree, as in
    // "1" against 1 or Date{5} against 5.0.
    const Case cases[] = {
        {1, 1.0, true},
        {1, true, true},
        {1.0, true, true},
        {0, false, true},
        {2, true, false},
        {1.5, 1, false},
        {-3, -3.0, true},
        {INT64_MAX, 9223372036854775808.0, false}, // the double is 2^63, one more than the integer
        {std::int64_t(1) << 53, 9007199254740992.0, true},
        {(std::int64_t(1) << 53) + 1, 9007199254740992.0, false},
        {std::nan(""), std::nan(""), false},
        {"1", 1, false},
        {Value(), Value(), true},
        {Value(), 0, false},
        {Date{5}, Date{5}, true},
        {Date{5}, 5.0, false},
        {Value::Data{1, 2}, Value::Data{1, 2}, true},
        {Value::Data{1, 2}, Value::Data{2, 1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
        // The swapped comparison catches a rule that was written for one order of kinds only.
        EXPECT_EQ(c.b == c.a, c.equal) << c.b.description() << " vs " << c.a.description();
    }
}

TEST(Value, ContainersCompareDeeplyAndDictionariesWithoutOrder) {
    // The two trees differ in key order and in number kinds: 1 and 1.0 here stand against true and
    // 1 in the other. They are equal only if the cross-kind number rule also applies to nested
    // elements.
    Value a = Value::dictionary({{"tracks", Value::array({1, "two", Value::dictionary({{"x", 1.0}})})},
                                 {"waves", Value::array({"a.wav"})}});
    Value b = Value::dictionary({{"waves", Value::array({"a.wav"})},
                                 {"tracks", Value::array({true, "two", Value::dictionary({{"x", 1}})})}});
    EXPECT_EQ(a, b);
    Value c = b;
    // The edit goes through a pointer into c, so c must stop being equal to a while b, its source,
    // is left out of the check.
    c.editDictionary()->set("waves", Value::array({"b.wav"}));
    EXPECT_FALSE(a == c);
    // Arrays keep their order.
    EXPECT_FALSE(Value::array({1, 2}) == Value::array({2, 1}));
    EXPECT_FALSE(Value::dictionary({{"a", 1}}) == Value::dictionary({{"a", 1}, {"b", 2}}));
}

TEST(Value, DictionaryKeepsInsertionOrder) {
    // A null value turns into a dictionary on its first set, and set returns something that can be
    // chained.
    Value d;
    d.set("zeta", 1).set("alpha", 2).set("mid", 3);
    d.set("zeta", 10); // replacing keeps the place
    EXPECT_EQ(d.dictionary()->keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_TRUE(d.remove("alpha"));
    EXPECT_FALSE(d.remove("alpha"));
    // After a removal the key counts as new, so "alpha" goes to the end instead of back to its old
    // second place.
    d.set("alpha", 4);
    EXPECT_EQ(d.dictionary()->keys(), (std::vector<std::string>{"zeta", "mid", "alpha"}));
    EXPECT_EQ(d["zeta"].intValue(), 10);
    EXPECT_EQ(d["mid"].intValue(), 3);
    EXPECT_EQ(d["alpha"].intValue(), 4);
    EXPECT_EQ(d.count(), 3u);
}

TEST(Value, CopiesAreSnapshots) {
    Value original = Value::dictionary({{"list", Value::array({1, 2})}, {"name", "Song"}});
    Value copy = original;
    copy.set("name", "Other");
    // This is a separate value, so appending to it does not reach the dictionary; the set below
    // puts the longer list back.
    Value list = copy["list"];
    list.append(3);
    copy.set("list", list);

    EXPECT_EQ(*original["name"].string(), "Song");
    EXPECT_EQ(original["list"].count(), 2u);
    EXPECT_EQ(copy["list"].count(), 3u);
    EXPECT_EQ(list.count(), 3u);

    // Threads changing their own copies of one shared value never see each other's changes.
    Value shared = Value::array({0});
    std::vector<std::thread> threads;
    std::vector<Value> results(4);
    for (int t = 0; t < 4; ++t) {
        // The init-capture gives each thread its own copy, made here before the thread starts, and
        // mutable lets the lambda append to it.
        threads.emplace_back([&, t, mine = shared]() mutable {
            for (int i = 0; i < 1000; ++i) mine.append(t);
            // Each thread writes only its own slot and the slots are read after the joins, so no
            // lock is needed.
            results[std::size_t(t)] = mine;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared.count(), 1u);
    for (int t = 0; t < 4; ++t) {
        // One element from the shared array plus 1000 appended makes 1001, and index 1000 is the
        // thread's last append.
        ASSERT_EQ(results[std::size_t(t)].count(), 1001u);
        EXPECT_EQ(results[std::size_t(t)].at(1000).intValue(), t);
    }
}

TEST(Value, WrongTypeReadsAreEmpty) {
    Value s = "text";
    EXPECT_FALSE(s.integer());
    EXPECT_FALSE(s.boolean());
    EXPECT_FALSE(s.array());
    EXPECT_FALSE(s.dictionary());
    EXPECT_FALSE(s.date());
    EXPECT_FALSE(s.data());
    EXPECT_TRUE(s["key"].isNull());
    EXPECT_TRUE(s.at(0).isNull());
    EXPECT_EQ(s.count(), 0u);
    Value n = 3;
    EXPECT_EQ(n.string(), nullptr);
    // An index just past the end gives a null value, which reads as 0.
    EXPECT_EQ(Value::array({1}).at(1).intValue(), 0);
    EXPECT_FALSE(n.editDictionary());
    EXPECT_FALSE(n.remove("x"));
    // A null pointer is null, not a string.
    EXPECT_TRUE(Value(static_cast<const char*>(nullptr)).isNull());
}

TEST(Value, PlatformConversions) {
    struct Case {
        Value v;
        int i;
        double d;
        bool b;
    };
    // Text is read as a leading number: "12abc" gives 12. Integers cut towards zero, so 3.9 gives
    // 3 and -3.9 gives -3, and they clamp at the limit, so "99999999999" gives INT_MAX while the
    // double keeps the full number. The boolean has rules of its own: "YES" is true though its
    // number is 0, and "+0.5" is false though its double is not 0.
    const Case cases[] = {
        {"12abc", 12, 12, true},
        {"  -7", -7, -7, true},
        {"+0.5", 0, 0.5, false},
        {"YES", 0, 0, true},
        {"yes", 0, 0, true},
        {"true", 0, 0, true},
        {"1", 1, 1, true},
        {"0", 0, 0, false},
        {"NO", 0, 0, false},
        {"007", 7, 7, true},
        {"", 0, 0, false},
        {"99999999999", INT_MAX, 99999999999.0, true},
        {3.9, 3, 3.9, true},
        {-3.9, -3, -3.9, true},
        {1e300, INT_MAX, 1e300, true},
        {std::nan(""), 0, std::nan(""), false},
        {true, 1, 1, true},
        {Value(), 0, 0, false},
        {Value::array({1}), 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.description());
        EXPECT_EQ(c.v.intValue(), c.i);
        // NaN is unequal to itself, so an equality check would fail even on the right result.
        if (std::isnan(c.d)) {
            EXPECT_TRUE(std::isnan(c.v.doubleValue()));
        } else {
            EXPECT_DOUBLE_EQ(c.v.doubleValue(), c.d);
        }
        EXPECT_EQ(c.v.boolValue(), c.b);
    }
    EXPECT_EQ(Value(42).stringValue(), "42");
    EXPECT_EQ(Value(0.5).stringValue(), "0.5");
    EXPECT_EQ(Value(Date{0}).stringValue(), "");
    // The largest unsigned value, 2^64 - 1, does not fit a signed integer and is clamped rather
    // than wrapped to -1.
    EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).integerValue(), INT64_MAX);
}

TEST(Value, DescriptionServesFormat) {
    Value v = Value::dictionary({{"name", "My Song"},
                                 {"list", Value::array({1, 0.25})},
                                 {"at", Date{0}},
                                 {"raw", Value::Data{0xde, 0xad, 0xbe, 0xef, 0x01}}});
    // Strings are quoted inside a container but printed bare at the top level, as the second check
    // shows. Data prints in groups of four bytes, so five bytes give "deadbeef 01", and entries
    // follow insertion order.
    EXPECT_EQ(fnd::format("In use: %@", v), "In use: {\n"
                                            "    name = \"My Song\";\n"
                                            "    list = (\n"
                                            "        1,\n"
                                            "        0.25\n"
                                            "    );\n"
                                            "    at = 2001-01-01 00:00:00 +0000;\n"
                                            "    raw = <deadbeef 01>;\n"
                                            "}");
    EXPECT_EQ(fnd::format("%@|%@|%@", Value("plain"), Value(), Value(false)), "plain|(null)|0");
}

} // namespace
