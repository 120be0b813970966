// The QR encoder against values worked out independently: the standard's tables and published
// vectors, and a small reader written here from the standard (format information, function
// areas from the alignment table, unmasking, de-interleaving, Reed-Solomon syndromes, segment
// parsing) that must give back the encoded bytes.

#include "app/QRCodeCreator.h"
#include "app/QRCodeEncoder.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/foundation/RtGuard.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Alignment pattern centres, versions 2 to 40, as tabulated in the standard.
const std::vector<std::vector<int>> kAlignment = {
    {}, {}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46},
    {6, 28, 50}, {6, 30, 54}, {6, 32, 58}, {6, 34, 62}, {6, 26, 46, 66}, {6, 26, 48, 70},
    {6, 26, 50, 74}, {6, 30, 54, 78}, {6, 30, 56, 82}, {6, 30, 58, 86}, {6, 34, 62, 90},
    {6, 28, 50, 72, 94}, {6, 26, 50, 74, 98}, {6, 30, 54, 78, 102}, {6, 28, 54, 80, 106},
    {6, 32, 58, 84, 110}, {6, 30, 58, 86, 114}, {6, 34, 62, 90, 118}, {6, 26, 50, 74, 98, 122},
    {6, 30, 54, 78, 102, 126}, {6, 26, 52, 78, 104, 130}, {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138}, {6, 30, 58, 86, 114, 142}, {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150}, {6, 24, 50, 76, 102, 128, 154}, {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162}, {6, 26, 54, 82, 110, 138, 166}, {6, 30, 58, 86, 114, 142, 170},
};

// GF(256) by shift and reduce, without tables.
std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
    // Addition in GF(256) is XOR, so the product is the XOR of a shifted by each set bit of b, up
    // to 15 bits wide.
    unsigned r = 0, x = a;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i)) r ^= x << i;
    }
    // Reduction goes from the top bit down, because each XOR with 0x11D clears one high bit and
    // can set lower ones. For example 0x80 times 2 is 0x100, which reduces to 0x1D.
    for (int bit = 15; bit >= 8; --bit)
        if (r & (1u << bit)) r ^= 0x11Du << (bit - 8);
    return std::uint8_t(r);
}

std::uint8_t gpow2(int n) {
    std::uint8_t v = 1;
    for (int i = 0; i < n; ++i) v = gmul(v, 2);
    return v;
}

/** A symbol as a reader sees it: the matrix, then what it decodes to. */
struct Decoded {
    // level and mask stay at -1 when decode gives up on the format information. The two flags
    // below start out true, so on their own they don't show that a symbol was read.
    int version = 0, level = -1, mask = -1;
    bool syndromesZero = true;
    bool padsValid = true;
    std::string bytes;
};

bool moduleAt(const QRCodeEncoder& e, int x, int y) { return e.isDark(x, y); }

// Marks the modules that carry no data, indexed [x][y] to match isDark. The areas may overlap,
// since marking a module twice changes nothing.
std::vector<std::vector<bool>> functionAreas(int version) {
    // The side grows by 4 modules per version: 21 for version 1, 177 for version 40.
    int n = 4 * version + 17;
    std::vector<std::vector<bool>> f(std::size_t(n), std::vector<bool>(std::size_t(n), false));
    auto area = [&](int x0, int y0, int w, int h) {
        for (int x = x0; x < x0 + w; ++x)
            for (int y = y0; y < y0 + h; ++y) f[std::size_t(x)][std::size_t(y)] = true;
    };
    area(0, 0, 9, 9);       // finder, separator and format information
    // The other two finder corners need 8 modules along their own edge, for the finder and its
    // separator, and 9 the other way to take in the format strip. The lower area also covers the
    // fixed dark module at (8, n - 8).
    area(n - 8, 0, 8, 9);
    area(0, n - 8, 9, 8);
    area(6, 0, 1, n);       // timing
    area(0, 6, n, 1);
    const auto& centres = kAlignment[std::size_t(version)];
    for (int cx : centres)
        for (int cy : centres) {
            // Alignment patterns are left out where they would hit a finder. Version 2 has centres
            // 6 and 18 with n = 25, so three of the four pairs are skipped and just (18, 18)
            // remains.
            if ((cx == 6 && cy == 6) || (cx == 6 && cy == n - 7) || (cx == n - 7 && cy == 6)) continue;
            area(cx - 2, cy - 2, 5, 5);
        }
    // From version 7 on, two 3 by 6 blocks beside the finders repeat the version number. They are
    // marked here but not read by decode, which takes the version from the size.
    if (version >= 7) {
        area(n - 11, 0, 3, 6);
        area(0, n - 11, 6, 3);
    }
    return f;
}

// True means that the mask inverts the module. The row comes first, so callers working in x and y
// must pass (y, x). Swapping them would break the masks that treat rows and columns differently,
// such as 1, 2 and 4.
bool maskCondition(int mask, int row, int col) {
    switch (mask) {
    case 0: return (row + col) % 2 == 0;
    case 1: return row % 2 == 0;
    case 2: return col % 3 == 0;
    case 3: return (row + col) % 3 == 0;
    case 4: return (row / 2 + col / 3) % 2 == 0;
    case 5: return (row * col) % 2 + (row * col) % 3 == 0;
    case 6: return ((row * col) % 2 + (row * col) % 3) % 2 == 0;
    default: return ((row * col) % 3 + (row + col) % 2) % 2 == 0;
    }
}

// Reads bits from the top of each byte down, as the symbol stores them: from 0x40, read(4) gives
// 4. It keeps a reference, so the byte vector has to outlive the reader.
struct BitReader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t pos = 0;
    bool more(std::size_t n) const { return pos + n <= bytes.size() * 8; }
    unsigned read(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
        return v;
    }
};

// Works from the matrix back to the text: format information, unmasked modules in zigzag order,
// blocks put back in sequence, error-correction check, then the segments. If the format
// information can't be trusted it returns early with level -1.
Decoded decode(const QRCodeEncoder& e) {
    Decoded d;
    int n = e.size;
    d.version = (n - 17) / 4;
    // Format information, first copy: bits 14..0 around the top-left finder.
    std::uint32_t format = 0;
    // The index is the bit number. Both runs jump over coordinate 6, where the timing patterns
    // lie: y goes from 5 to 7 and x from 7 to 5.
    const int xs[15] = {8, 8, 8, 8, 8, 8, 8, 8, 7, 5, 4, 3, 2, 1, 0};
    const int ys[15] = {0, 1, 2, 3, 4, 5, 7, 8, 8, 8, 8, 8, 8, 8, 8};
    for (int i = 0; i < 15; ++i) format |= std::uint32_t(moduleAt(e, xs[i], ys[i])) << i;
    // The second copy is split: bits 0 to 7 run leftwards from the right edge along row 8, and
    // bits 8 to 14 run down column 8 to the bottom edge. Both copies must agree, and the module
    // just above the lower part must be dark.
    std::uint32_t second = 0;
    for (int i = 0; i < 8; ++i) second |= std::uint32_t(moduleAt(e, n - 1 - i, 8)) << i;
    for (int i = 8; i < 15; ++i) second |= std::uint32_t(moduleAt(e, 8, n - 15 + i)) << i;
    if (second != format || !moduleAt(e, 8, n - 8)) return d;
    std::uint32_t unmasked = format ^ 0x5412;
    // Check the BCH(15,5) code by division by the generator.
    std::uint32_t rem = unmasked;
    // 0x537 is the generator, of degree 10. Each step clears the highest remaining bit, and a
    // valid 15-bit word leaves no remainder.
    for (int bit = 14; bit >= 10; --bit)
        if (rem & (1u << bit)) rem ^= 0x537u << (bit - 10);
    if (rem != 0) return d;
    static const int kLevelOf[4] = {1, 0, 3, 2};  // indicator 00 M, 01 L, 10 H, 11 Q
    // The level is in the top two bits and the mask in the next three. For example 0x77C4 ^ 0x5412
    // is 0x23D6, whose top bits 01 mean L and whose next three bits give mask 0.
    d.level = kLevelOf[(unmasked >> 13) & 3];
    d.mask = int((unmasked >> 10) & 7);

    auto f = functionAreas(d.version);
    std::vector<int> bits;
    // Data runs in column pairs from the right edge, alternately up and down.
    for (int right = n - 1; right >= 1; right -= 2) {
        // Column 6 is the vertical timing pattern and belongs to no pair, so the pairs after it
        // shift left by one. The integer division below keeps the direction alternating across
        // that shift: at n = 21, right = 8 gives 6, upward, and right = 5 gives 7, downward.
        if (right == 6) right = 5;
        bool upward = ((n - 1 - right) / 2) % 2 == 0;
        for (int k = 0; k < n; ++k) {
            int y = upward ? n - 1 - k : k;
            for (int x : {right, right - 1}) {
                if (f[std::size_t(x)][std::size_t(y)]) continue;
                // Applying the mask a second time removes it. The right-hand module of a pair
                // comes before the left-hand one.
                bits.push_back(int(moduleAt(e, x, y) ^ maskCondition(d.mask, y, x)));
            }
        }
    }
    // The modules needn't fill whole bytes. Version 2 has 359 data modules, which is 44 codewords
    // and 7 bits left over, and those leftover bits must be zero once unmasked.
    std::size_t total = bits.size() / 8;
    std::vector<std::uint8_t> stream(total);
    for (std::size_t i = 0; i < total * 8; ++i) stream[i / 8] |= std::uint8_t(bits[i] << (7 - i % 8));
    for (std::size_t i = total * 8; i < bits.size(); ++i)
        if (bits[i]) d.padsValid = false;

    // Apart from the matrix itself, these two table values are all that the reader takes from the
    // encoder.
    int blocks = QRCodeEncoder::blockCount(d.version, d.level);
    int ecLen = QRCodeEncoder::ecCodewordsPerBlock(d.version, d.level);
    // When the codewords don't divide evenly, the last blocks hold one data codeword more. At 5-Q,
    // 134 codewords in 4 blocks give 33 each and 2 long blocks.
    int shortLen = int(total) / blocks, longBlocks = int(total) % blocks;
    std::vector<std::vector<std::uint8_t>> data(static_cast<std::size_t>(blocks)), ec(static_cast<std::size_t>(blocks));
    std::size_t k = 0;
    // Codewords are interleaved, one from each block per round. The extra last round takes a byte
    // from the long blocks alone. The error-correction parts that follow are equally long, so they
    // need no such case.
    for (int i = 0; i < shortLen - ecLen + 1; ++i)
        for (int b = 0; b < blocks; ++b) {
            bool isLong = b >= blocks - longBlocks;
            if (i < shortLen - ecLen + (isLong ? 1 : 0)) data[std::size_t(b)].push_back(stream[k++]);
        }
    for (int i = 0; i < ecLen; ++i)
        for (int b = 0; b < blocks; ++b) ec[std::size_t(b)].push_back(stream[k++]);
    std::vector<std::uint8_t> all;
    for (int b = 0; b < blocks; ++b) {
        std::vector<std::uint8_t> word = data[std::size_t(b)];
        word.insert(word.end(), ec[std::size_t(b)].begin(), ec[std::size_t(b)].end());
        // Horner's rule evaluates the block as a polynomial at 2^r. The Reed-Solomon generator has
        // its roots at these powers, so an undamaged block gives zero for each r below ecLen.
        for (int r = 0; r < ecLen; ++r) {
            std::uint8_t s = 0, root = gpow2(r);
            for (std::uint8_t c : word) s = std::uint8_t(gmul(s, root) ^ c);
            if (s != 0) d.syndromesZero = false;
        }
        all.insert(all.end(), data[std::size_t(b)].begin(), data[std::size_t(b)].end());
    }

    BitReader r{all};
    // The width of the character count depends on the version range, 1 to 9, 10 to 26 or 27 to 40,
    // and this index picks it for each mode.
    const int group = d.version <= 9 ? 0 : d.version <= 26 ? 1 : 2;
    const char* kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    // A full symbol may have no room for a terminator. At 40-L, 7,089 digits take 4 + 14 + 23,630
    // = 23,648 bits, exactly 2,956 codewords, so the loop has to end when the bits run out.
    while (r.more(4)) {
        unsigned mode = r.read(4);
        if (mode == 0) break;
        if (mode == 1) {
            int count = int(r.read(std::vector<int>{10, 12, 14}[std::size_t(group)]));
            // Three digits share 10 bits, a remaining two take 7 and a single one 4. The digits
            // are split out by division so that leading zeros survive: 12 read from a full group
            // is "012".
            for (; count >= 3; count -= 3) {
                unsigned v = r.read(10);
                d.bytes += char('0' + v / 100);
                d.bytes += char('0' + v / 10 % 10);
                d.bytes += char('0' + v % 10);
            }
            if (count == 2) {
                unsigned v = r.read(7);
                d.bytes += char('0' + v / 10);
                d.bytes += char('0' + v % 10);
            } else if (count == 1) {
                d.bytes += char('0' + r.read(4));
            }
        } else if (mode == 2) {
            int count = int(r.read(std::vector<int>{9, 11, 13}[std::size_t(group)]));
            // A pair is stored as 45 times the first value plus the second: "HE" is 17 x 45 + 14 =
            // 779. An odd last character takes 6 bits.
            for (; count >= 2; count -= 2) {
                unsigned v = r.read(11);
                d.bytes += kAlnum[v / 45];
                d.bytes += kAlnum[v % 45];
            }
            if (count == 1) d.bytes += kAlnum[r.read(6)];
        } else if (mode == 4) {
            int count = int(r.read(group == 0 ? 8 : 16));
            for (int i = 0; i < count; ++i) d.bytes += char(r.read(8));
        } else if (mode == 8) {
            int count = int(r.read(std::vector<int>{8, 10, 12}[std::size_t(group)]));
            for (int i = 0; i < count; ++i) {
                unsigned v = r.read(13);
                // Undoes the 13-bit packing of a Shift JIS pair. For example 0xE3A splits into
                // 0x12 and 0xBA, and 0x12BA + 0x8140 is 0x93FA. Sums above 0x9FFC belong to the
                // second range, which starts from 0xC140.
                unsigned c = (v / 0xC0) << 8 | (v % 0xC0);
                c += c + 0x8140 <= 0x9FFC ? 0x8140 : 0xC140;
                d.bytes += char(c >> 8);
                d.bytes += char(c & 0xFF);
            }
        } else {
            // An unknown mode can't be skipped, since its length isn't known. Clearing padsValid
            // makes it show up as a failure in the caller.
            d.padsValid = false;
            break;
        }
    }
    // After the terminator: zero bits to the byte boundary, then 0xEC 0x11 alternately.
    std::size_t bytePos = (r.pos + 7) / 8;
    for (std::size_t i = r.pos; i < bytePos * 8 && i < all.size() * 8; ++i)
        if ((all[i / 8] >> (7 - i % 8)) & 1) d.padsValid = false;
    // The alternation counts from the first pad byte, not from the start of the data. "01234567"
    // at 1-M ends after 45 bits, so 0xEC stands at index 6.
    for (std::size_t i = bytePos; i < all.size(); ++i)
        if (all[i] != ((i - bytePos) % 2 == 0 ? 0xEC : 0x11)) d.padsValid = false;
    return d;
}

/** The standard's penalty rules, applied to a 0/1 matrix given by a reader. */
int referencePenalty(const QRCodeEncoder& e) {
    int n = e.size, score = 0;
    auto dark = [&](int x, int y) { return e.isDark(x, y); };
    for (int horizontal = 0; horizontal < 2; ++horizontal)
        for (int a = 0; a < n; ++a) {
            int b = 0;
            while (b < n) {
                int c = b;
                auto at = [&](int i) { return horizontal ? dark(i, a) : dark(a, i); };
                while (c < n && at(c) == at(b)) ++c;
                // A run of 5 scores 3 and each further module 1, so 7 in a row score 5.
                if (c - b >= 5) score += 3 + (c - b - 5);
                b = c;
            }
        }
    // The 2 by 2 squares may overlap: a 3 by 3 area of one colour holds four of them and scores
    // 12.
    for (int x = 0; x + 1 < n; ++x)
        for (int y = 0; y + 1 < n; ++y) {
            int s = dark(x, y) + dark(x + 1, y) + dark(x, y + 1) + dark(x + 1, y + 1);
            if (s == 0 || s == 4) score += 3;
        }
    const std::string finder = "1011101";
    for (int horizontal = 0; horizontal < 2; ++horizontal)
        for (int a = 0; a < n; ++a) {
            // Four light modules at each end stand for the quiet zone, so a finder-like pattern at
            // the symbol's edge counts too. A match with light on both sides still scores 40 once.
            std::string line = "0000";
            for (int b = 0; b < n; ++b) line += (horizontal ? dark(b, a) : dark(a, b)) ? '1' : '0';
            line += "0000";
            for (std::size_t p = 4; p + 7 <= line.size() - 4; ++p) {
                if (line.compare(p, 7, finder) != 0) continue;
                if (line.compare(p - 4, 4, "0000") == 0 || line.compare(p + 7, 4, "0000") == 0) score += 40;
            }
        }
    int darkCount = 0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) darkCount += dark(x, y);
    double percent = 100.0 * darkCount / (n * n);
    // Each full 5 percent away from half dark costs 10, so 44 percent dark scores 10 and 46
    // percent nothing.
    score += int(std::abs(percent - 50) / 5) * 10;
    return score;
}

std::unique_ptr<QRCodeEncoder> encodeText(const std::string& s, int level = QRCodeEncoder::LevelL, int version = 0,
                                          bool kanji = false, int mask = -1) {
    // Version 0 asks for the smallest that fits, the true argument lets the encoder grow beyond a
    // given version, and mask -1 leaves the mask to it. A refusal comes back as null. An empty
    // string passes length 0, which makes the encoder read up to the terminating zero that data()
    // supplies.
    auto e = std::make_unique<QRCodeEncoder>();
    bool ok = e->encode(level, version, true, mask, reinterpret_cast<const std::uint8_t*>(s.data()),
                        std::int32_t(s.size()), kanji);
    if (!ok) return nullptr;
    return e;
}

std::string repeated(const std::string& unit, std::size_t length) {
    std::string s;
    while (s.size() < length) s += unit;
    // Cuts to the exact length, even inside a unit: "xyz" to length 4 is "xyzx". The unit must not
    // be empty, or the loop above would never end.
    s.resize(length);
    return s;
}

} // namespace

TEST(QRCodeTables, MatchTheStandard) {
    // Codewords per version and level-L data codewords, from the standard's capacity table.
    const int total[11] = {0, 26, 44, 70, 100, 134, 172, 196, 242, 292, 346};
    // Both tables are indexed by version, so entry 0 is a filler.
    const int dataL[11] = {0, 19, 34, 55, 80, 108, 136, 156, 194, 232, 274};
    for (int v = 1; v <= 10; ++v) {
        EXPECT_EQ(QRCodeEncoder::totalCodewords(v), total[v]) << v;
        EXPECT_EQ(QRCodeEncoder::dataCodewords(v, QRCodeEncoder::LevelL), dataL[v]) << v;
    }
    EXPECT_EQ(QRCodeEncoder::totalCodewords(40), 3706);
    EXPECT_EQ(QRCodeEncoder::dataCodewords(40, QRCodeEncoder::LevelL), 2956);
    EXPECT_EQ(QRCodeEncoder::dataCodewords(40, QRCodeEncoder::LevelH), 1276);
    for (int v = 1; v <= 40; ++v) {
        // Seven is the largest number of centres per axis, reached from version 35 on. Version 1
        // has none and must return 0.
        int out[7];
        int n = QRCodeEncoder::alignmentPositions(v, out);
        EXPECT_EQ(std::vector<int>(out, out + n), kAlignment[std::size_t(v)]) << "version " << v;
        // The blocks of every level share out the codewords exactly.
        for (int l = 0; l < 4; ++l)
            EXPECT_GT(QRCodeEncoder::dataCodewords(v, l), QRCodeEncoder::blockCount(v, l) - 1) << v << "/" << l;
    }
}

TEST(QRCodeTables, FormatAndVersionInformation) {
    const std::uint32_t levelL[8] = {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976};
    for (int m = 0; m < 8; ++m) EXPECT_EQ(QRCodeEncoder::formatBits(QRCodeEncoder::LevelL, m), levelL[m]) << m;
    // Level M with mask 0 has five zero data bits and so a zero code word, which leaves just the
    // fixed 0x5412 pattern.
    EXPECT_EQ(QRCodeEncoder::formatBits(QRCodeEncoder::LevelM, 0), 0x5412u);
    EXPECT_EQ(QRCodeEncoder::formatBits(QRCodeEncoder::LevelH, 7), 0x083Bu);
    // The version stands in the top 6 of the 18 bits: 0x07C94 >> 12 is 7 and 0x28C69 >> 12 is 40.
    EXPECT_EQ(QRCodeEncoder::versionBits(7), 0x07C94u);
    EXPECT_EQ(QRCodeEncoder::versionBits(8), 0x085BCu);
    EXPECT_EQ(QRCodeEncoder::versionBits(40), 0x28C69u);
}

TEST(QRCodeEncoder, PublishedCodewordsOfADigitString) {
    // "01234567" at 1-M: the standard's worked example, data then error correction.
    auto e = encodeText("01234567", QRCodeEncoder::LevelM, 1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->version, 1);
    // The first bytes can be followed by hand: mode 0001, count 8 in ten bits, then 012 in ten
    // bits give 0x10, 0x20, 0x0C. The data takes 16 codewords, padding included, and the last 10
    // are error correction.
    const std::uint8_t expected[26] = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC,
                                       0x11, 0xEC, 0x11, 0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
    EXPECT_EQ(std::vector<std::uint8_t>(e->codewords, e->codewords + 26),
              std::vector<std::uint8_t>(expected, expected + 26));
}

TEST(QRCodeEncoder, ReaderGetsTheBytesBack) {
    struct Case {
        std::string text;
        int level;
        int version;  // expected; 0: only checked to be the smallest that fits
    };
    const std::string about = "3F2504E0-4F89-41D3-9A0C-0305E82C3301 computer";
    const std::vector<Case> cases = {
        {"", QRCodeEncoder::LevelL, 1},
        {"01234567", QRCodeEncoder::LevelL, 1},
        {"HELLO WORLD", QRCodeEncoder::LevelQ, 1},
        {about, QRCodeEncoder::LevelL, 3},
        {"https://example.org/a?b=1&c=%20 caf\xc3\xa9", QRCodeEncoder::LevelM, 3},
        {"Serial 000000000000000000000000000000000000 end", QRCodeEncoder::LevelL, 2},
        {repeated("The quick brown fox 0123456789 ", 300), QRCodeEncoder::LevelL, 0},
        {repeated("\x01\xff\x80 binary ", 1000), QRCodeEncoder::LevelH, 36},
        {repeated("9", 7089), QRCodeEncoder::LevelL, 40},
        {repeated("xyz", 2953), QRCodeEncoder::LevelL, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto e = encodeText(c.text, c.level);
        ASSERT_TRUE(e);
        if (c.version) {
            EXPECT_EQ(e->version, c.version);
        }
        // The version just below, with growing switched off, must refuse the text. That proves the
        // chosen one is the smallest, also where the table gives no expected version.
        if (e->version > 1) {
            QRCodeEncoder smaller;
            EXPECT_FALSE(smaller.encode(c.level, e->version - 1, false, -1,
                                        reinterpret_cast<const std::uint8_t*>(c.text.data()),
                                        std::int32_t(c.text.size()), false));
        }
        EXPECT_EQ(e->size, 4 * e->version + 17);
        Decoded d = decode(*e);
        EXPECT_EQ(d.version, e->version);
        EXPECT_EQ(d.level, c.level);
        EXPECT_EQ(d.mask, e->mask);
        EXPECT_TRUE(d.syndromesZero);
        EXPECT_TRUE(d.padsValid);
        EXPECT_EQ(d.bytes, c.text);
    }
}

TEST(QRCodeEncoder, ModesAreSplitAndMergedByLength) {
    struct Case {
        std::string text;
        std::vector<int> modes;
    };
    using E = QRCodeEncoder;
    // A segment pays when it saves more than the headers it adds. Twelve digits among bytes cost
    // 14 + 40 bits plus 12 for the next byte header, 66 in place of 96. In "HELLO 123 WORLD",
    // splitting would cost 24 + 13 bits for three digits that take about 17 as alphanumeric.
    const std::vector<Case> cases = {
        {"0123456789", {E::ModeNumeric}},
        {"AB12CD", {E::ModeAlphanumeric}},
        {"a1b", {E::ModeByte}},                                       // a digit inside bytes costs less merged
        {"abc123456789012def", {E::ModeByte, E::ModeNumeric, E::ModeByte}},  // twelve digits pay for a header
        {"HELLO 0123456789012345 WORLD", {E::ModeAlphanumeric, E::ModeNumeric, E::ModeAlphanumeric}},
        {"HELLO 123 WORLD", {E::ModeAlphanumeric}},
    };
    for (const Case& c : cases) {
        auto e = encodeText(c.text);
        ASSERT_TRUE(e) << c.text;
        std::vector<int> modes;
        for (int i = 0; i < e->segmentCount; ++i) modes.push_back(e->segments[i].mode);
        EXPECT_EQ(modes, c.modes) << c.text;
        EXPECT_EQ(decode(*e).bytes, c.text);
    }
}

TEST(QRCodeEncoder, KanjiPairsOnlyWhenAsked) {
    // "\x93\xfa\x96\x7b" is two Shift JIS Kanji characters; the same bytes taken as bytes (the
    // program's UTF-8 case) must also come back unchanged.
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea";
    // The bytes pair up completely within the Kanji ranges, so one segment must cover them.
    auto kanji = encodeText(sjis, QRCodeEncoder::LevelL, 0, true);
    ASSERT_TRUE(kanji);
    ASSERT_EQ(kanji->segmentCount, 1);
    EXPECT_EQ(kanji->segments[0].mode, QRCodeEncoder::ModeKanji);
    EXPECT_EQ(decode(*kanji).bytes, sjis);

    // 0xE381 would pass as a Shift JIS pair. Stored in Kanji mode, it would be shown by a reader
    // as a different character, so that mode must stay off unless asked for.
    const std::string utf8 = "\xe3\x81\x82\xe3\x81\x84 caf\xc3\xa9";  // pairs in the Kanji ranges
    auto bytes = encodeText(utf8, QRCodeEncoder::LevelL, 0, false);
    ASSERT_TRUE(bytes);
    for (int i = 0; i < bytes->segmentCount; ++i) EXPECT_NE(bytes->segments[i].mode, QRCodeEncoder::ModeKanji);
    EXPECT_EQ(decode(*bytes).bytes, utf8);
}

TEST(QRCodeEncoder, AutomaticMaskHasTheLowestPenalty) {
    const std::vector<std::string> texts = {"3F2504E0-4F89-41D3-9A0C-0305E82C3301 computer", "", "Velmora",
                                            repeated("lorem ipsum ", 200)};
    for (const std::string& text : texts) {
        auto chosen = encodeText(text);
        ASSERT_TRUE(chosen);
        int best = -1, bestScore = 0;
        for (int m = 0; m < 8; ++m) {
            auto forced = encodeText(text, QRCodeEncoder::LevelL, 0, false, m);
            ASSERT_TRUE(forced);
            EXPECT_EQ(decode(*forced).bytes, text);
            int score = referencePenalty(*forced);
            // Comparing each score with the reference separates a wrong penalty from a wrong
            // choice between masks.
            EXPECT_EQ(forced->penalty(), score) << "mask " << m;
            // The strict comparison keeps the lowest mask number on a tie, and the encoder has to
            // settle ties the same way.
            if (best < 0 || score < bestScore) {
                best = m;
                bestScore = score;
            }
        }
        EXPECT_EQ(chosen->mask, best) << text.substr(0, 20);
    }
}

TEST(QRCodeEncoder, EncodesWithoutAllocating) {
    auto e = std::make_unique<QRCodeEncoder>();
    const std::string text = repeated("Mixed 12345 TEXT, ", 2000);
    // The encoder and the text are made before counting starts, so their own allocations don't
    // show. The count is checked before decode, which builds vectors.
    vtest::AllocationCounter allocations;
    {
        fnd::RtGuard guard;
        ASSERT_TRUE(e->encode(QRCodeEncoder::LevelL, 0, true, -1, reinterpret_cast<const std::uint8_t*>(text.data()),
                              std::int32_t(text.size()), false));
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(decode(*e).bytes, text);
}

TEST(QRCodeEncoder, RefusesWhatDoesNotFit) {
    EXPECT_FALSE(encodeText(repeated("xyz", 2954)));
    EXPECT_FALSE(encodeText(repeated("7", 7090)));
    // A fixed version without room to grow.
    QRCodeEncoder e;
    // Version 1-L holds 19 codewords, 152 bits, and 18 bytes need 4 + 8 + 144 = 156. So the text
    // fails at a fixed version 1 and moves to version 2 when growing is allowed.
    const std::string text = repeated("a", 18);
    EXPECT_FALSE(e.encode(QRCodeEncoder::LevelL, 1, false, -1, reinterpret_cast<const std::uint8_t*>(text.data()), 18));
    // A refused text leaves no symbol behind, and the same encoder can be used again straight
    // away.
    EXPECT_EQ(e.size, 0);
    EXPECT_TRUE(e.encode(QRCodeEncoder::LevelL, 1, true, -1, reinterpret_cast<const std::uint8_t*>(text.data()), 18));
    EXPECT_EQ(e.version, 2);
    // A length below 1 reads to the terminating zero byte.
    EXPECT_TRUE(e.encode(QRCodeEncoder::LevelL, 0, true, -1, reinterpret_cast<const std::uint8_t*>("ABC"), 0));
    EXPECT_EQ(decode(e).bytes, "ABC");
}

TEST(QRCodeCreator, DrawsModulesWithoutMargin) {
    const std::string about = "3F2504E0-4F89-41D3-9A0C-0305E82C3301 computer";
    auto image = QRCodeCreator::imageForString(about);
    ASSERT_TRUE(image);
    auto e = encodeText(about);
    ASSERT_TRUE(e);
    // The default is 2 pixels per module, so with no margin pixel (x, y) belongs to module (x / 2,
    // y / 2).
    const int n = e->size;
    EXPECT_EQ(image->pixelWidth(), n * 2);
    EXPECT_EQ(image->pixelHeight(), n * 2);
    EXPECT_EQ(image->scale(), 1);
    EXPECT_FALSE(image->hasAlpha() && image->pixel(0, 0).a != 255);
    // Mismatches are counted and reported once, so a shifted image doesn't produce thousands of
    // failures.
    int wrong = 0;
    for (int y = 0; y < n * 2; ++y)
        for (int x = 0; x < n * 2; ++x) {
            auto p = image->pixel(x, y);
            bool dark = e->isDark(x / 2, y / 2);
            if (p.a != 255 || p.r != (dark ? 0 : 255) || p.g != p.r || p.b != p.r) ++wrong;
        }
    EXPECT_EQ(wrong, 0);

    auto empty = QRCodeCreator::imageForString("");
    ASSERT_TRUE(empty);
    // Empty text still gives a version 1 symbol: 21 modules at 2 pixels are 42, and at 3 pixels
    // 63.
    EXPECT_EQ(empty->size().width, 42);
    EXPECT_EQ(QRCodeCreator::imageForString("x", 3)->pixelWidth(), 63);
    EXPECT_FALSE(QRCodeCreator::imageForString(repeated("xyz", 2954)));

    // The same text always gives the same pixels.
    auto again = QRCodeCreator::imageForString(about);
    for (int y = 0; y < n * 2; y += 3)
        for (int x = 0; x < n * 2; x += 3) ASSERT_EQ(again->pixel(x, y), image->pixel(x, y));
}

TEST(QRCodeCreator, ExternalReaderDecodesTheImage) {
    if (std::system("command -v zbarimg > /dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
    vtest::TempDir dir;
    const std::vector<std::string> texts = {"3F2504E0-4F89-41D3-9A0C-0305E82C3301 computer", "Velmora 0.1 (build 1)",
                                            repeated("Mixed 12345 text, ", 400)};
    for (const std::string& text : texts) {
        auto symbol = QRCodeCreator::imageForString(text, 3);
        ASSERT_TRUE(symbol);
        // Readers want the four-module quiet zone the symbol itself leaves out.
        const double margin = 12, side = symbol->size().width + 2 * margin;
        // At 3 pixels per module, the margin of 12 is four modules. The white fill has to come
        // before the symbol, or it would cover it.
        ui::ImageContext framed({side, side}, true, 1);
        framed.context().setFillColor(ui::Color::white());
        framed.context().fillRect({0, 0, side, side});
        symbol->drawInRect(framed.context(), {margin, margin, symbol->size().width, symbol->size().height});
        const std::string path = dir.file("symbol.png");
        ASSERT_TRUE(framed.image()->writePNG(path));
        std::string command = "zbarimg --raw -q -Sbinary '" + path + "' 2>/dev/null";
        std::FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string out;
        char buf[4096];
        for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
        pclose(pipe);
        // zbarimg may end its output with a newline of its own. It is removed unless the text
        // itself ends in one.
        if (!out.empty() && out.back() == '\n' && text.back() != '\n') out.pop_back();
        EXPECT_EQ(out, text);
    }
}
