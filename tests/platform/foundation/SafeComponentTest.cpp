#include "platform/foundation/SafeComponent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SafeComponent, Table) {
    using namespace std::string_literals;
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"...", std::nullopt},
        {"/", std::nullopt},
        {"\x01\x1f\x7f", std::nullopt},
        {"Song.wav", "Song.wav"},
        {"../../etc/passwd", "etcpasswd"},
        {"a/b", "ab"},
        {".hidden.wav", "hidden.wav"},
        {"a\0b"s, "ab"},
        {"line\nbreak\ttab", "linebreaktab"},
        {"c1\xc2\x85next", "c1next"},             // U+0085, a C1 control
        {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
        {"bad \xff\xfe utf8", "bad \xff\xfe utf8"}, // names are bytes
        {"name.", "name."},
        {" spaced ", " spaced "},
        {"Recording.WAV", "Recording.WAV"},
    };
    for (const Case& c : cases) EXPECT_EQ(fnd::safeComponent(c.in), c.out) << c.in;
}

TEST(SafeComponent, CapsAtAUtf8Boundary) {
    // 254 ASCII bytes then a three-byte character: the character would end at byte 257.
    std::string name = std::string(254, 'a') + "\xe2\x9c\x93" + "tail";
    auto safe = fnd::safeComponent(name);
    ASSERT_TRUE(safe);
    EXPECT_EQ(*safe, std::string(254, 'a'));

    EXPECT_EQ(fnd::safeComponent(std::string(300, 'b'))->size(), 255u);
    EXPECT_EQ(*fnd::safeComponent("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9");
    // The cap counts the name after stripping, so stripped bytes never cost length.
    EXPECT_EQ(fnd::safeComponent(std::string(10, '.') + std::string(255, 'c'))->size(), 255u);
}

} // namespace
