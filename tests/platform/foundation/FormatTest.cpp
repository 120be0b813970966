/*
 * Pins down what fnd::format returns for printf-style conversions, for the extra %@ conversion,
 * and for arguments that do not fit their specifier or are absent.
 */
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives %@ an object to print through description(). An empty shared_ptr to the same type prints
// "(null)" instead.
struct Named {
    std::string description() const { return "Track 1"; }
};

TEST(Format, Conversions) {
    struct Case {
        std::string got, want;
    };
    // Some results need arithmetic. %hd keeps 16 bits, so 70000 - 65536 = 4464; %x shows -66560 as
    // a 32-bit two's complement number, fffefc00; %d clamps 1e300 to the largest 64-bit integer;
    // and %08.3f puts its zeros after the sign.
    const Case cases[] = {
        {fnd::format("%@ %d", "New Project", 2), "New Project 2"},
        {fnd::format("%2.f", 25.6), "26"},
        {fnd::format("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
        {fnd::format("%.2f MB", 1.5), "1.50 MB"},
        {fnd::format("AU Error %d / %x", -66560, -66560), "AU Error -66560 / fffefc00"},
        {fnd::format("%ld %lu %lld %zu", 7L, 8UL, 9LL, std::size_t(10)), "7 8 9 10"},
        {fnd::format("%x %X %o", 255u, 255u, 8u), "ff FF 10"},
        {fnd::format("%p", reinterpret_cast<const void*>(0x1234)), "0x1234"},
        {fnd::format("%s and %@", std::string("a"), nullptr), "a and (null)"},
        {fnd::format("%@", Named{}), "Track 1"},
        {fnd::format("%@", std::shared_ptr<Named>()), "(null)"},
        {fnd::format("%@ %@", 3, 0.5), "3 0.5"},
        {fnd::format("%c%c", 'o', 'k'), "ok"},
        {fnd::format("%hd", 70000), "4464"},
        {fnd::format("%*d", 4, 7), "   7"},
        {fnd::format("%.3s", "abcdef"), "abc"},
        {fnd::format("100%%"), "100%"},
        {fnd::format("%d", 2.9), "2"},
        {fnd::format("%f", 3), "3.000000"},
        {fnd::format("%d", "text"), "<?>"},
        {fnd::format("%d and %d", 1), "1 and <?>"},
        {fnd::format("%d", 1e300), "9223372036854775807"},
        {fnd::format("trailing %"), "trailing %"},
        {fnd::format("%08.3f", -3.14159), "-003.142"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, WideWidthDoesNotTruncate) {
    // The result is 999 spaces and one digit, so output cut to a smaller fixed buffer would show
    // in the size.
    EXPECT_EQ(fnd::format("%1000d", 1).size(), 1000u);
}

} // namespace
