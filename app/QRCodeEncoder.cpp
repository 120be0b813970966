#include "app/QRCodeEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Error-correction codewords per block and number of blocks, by level (L, M, Q, H) and version.
constexpr std::int8_t kECPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr std::int8_t kBlocks[4][41] = {
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1.
struct Galois {
    std::uint8_t exp[512];
    std::uint8_t log[256];
    constexpr Galois() : exp(), log() {
        int v = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = std::uint8_t(v);
            log[v] = std::uint8_t(i);
            v <<= 1;
            if (v & 0x100) v ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    }
    constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]];
    }
};
constexpr Galois kGF;

constexpr bool isAlphanumeric(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '$' || c == '%' || c == '*' ||
           c == '+' || c == '-' || c == '.' || c == '/' || c == ':';
}

int alphanumericValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    static constexpr char kRest[] = " $%*+-./:";
    return 36 + int(std::strchr(kRest, c) - kRest);
}

/** The Shift JIS value of a double-byte character in the Kanji mode's ranges, or -1. */
int kanjiValue(const std::uint8_t* p, int remaining) {
    if (remaining < 2) return -1;
    int c = (p[0] << 8) | p[1];
    if (p[1] < 0x40 || p[1] == 0x7F || p[1] > 0xFC) return -1;
    if ((c >= 0x8140 && c <= 0x9FFC) || (c >= 0xE040 && c <= 0xEBBF)) return c;
    return -1;
}

int dataBitsFor(int mode, int length) {
    switch (mode) {
    case QRCodeEncoder::ModeNumeric: return 10 * (length / 3) + (length % 3 == 1 ? 4 : length % 3 == 2 ? 7 : 0);
    case QRCodeEncoder::ModeAlphanumeric: return 11 * (length / 2) + 6 * (length % 2);
    case QRCodeEncoder::ModeByte: return 8 * length;
    default: return 13 * (length / 2);
    }
}

int characterCount(int mode, int length) { return mode == QRCodeEncoder::ModeKanji ? length / 2 : length; }

int widerMode(int a, int b) {
    if (a == b) return a;
    if (a == QRCodeEncoder::ModeByte || b == QRCodeEncoder::ModeByte) return QRCodeEncoder::ModeByte;
    if (a == QRCodeEncoder::ModeKanji || b == QRCodeEncoder::ModeKanji) return QRCodeEncoder::ModeByte;
    return QRCodeEncoder::ModeAlphanumeric;  // numeric with alphanumeric
}

constexpr int kGroupFirst[3] = {1, 10, 27};
constexpr int kGroupLast[3] = {9, 26, 40};

constexpr std::uint8_t kDark = 1;
constexpr std::uint8_t kFunction = 2;

} // namespace

// ---- Tables --------------------------------------------------------------------------------

int QRCodeEncoder::totalCodewords(int v) {
    int modules = (16 * v + 128) * v + 64;
    if (v >= 2) {
        int n = v / 7 + 2;
        modules -= (25 * n - 10) * n - 55;
        if (v >= 7) modules -= 36;
    }
    return modules / 8;
}

int QRCodeEncoder::ecCodewordsPerBlock(int v, int l) { return kECPerBlock[l][v]; }
int QRCodeEncoder::blockCount(int v, int l) { return kBlocks[l][v]; }
int QRCodeEncoder::dataCodewords(int v, int l) { return totalCodewords(v) - kECPerBlock[l][v] * kBlocks[l][v]; }

int QRCodeEncoder::alignmentPositions(int v, int out[7]) {
    if (v == 1) return 0;
    int n = v / 7 + 2;
    int size = 4 * v + 17;
    // Evenly spaced from the last towards 6, the step rounded up to an even number (version 32 is
    // the one exception the standard makes to that rule).
    int step = (v == 32) ? 26 : (v * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
    out[0] = 6;
    for (int i = n - 1, pos = size - 7; i >= 1; --i, pos -= step) out[i] = pos;
    return n;
}

int QRCodeEncoder::countBits(int mode, int v) {
    static constexpr int kWidths[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};
    int group = v <= 9 ? 0 : v <= 26 ? 1 : 2;
    return kWidths[mode][group];
}

std::uint32_t QRCodeEncoder::formatBits(int l, int m) {
    static constexpr std::uint32_t kLevelBits[4] = {1, 0, 3, 2};
    std::uint32_t data = (kLevelBits[l] << 3) | std::uint32_t(m);
    std::uint32_t rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((data << 10) | (rem & 0x3FF)) ^ 0x5412;
}

std::uint32_t QRCodeEncoder::versionBits(int v) {
    std::uint32_t rem = std::uint32_t(v);
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    return (std::uint32_t(v) << 12) | (rem & 0xFFF);
}

// ---- Segments and bit stream ---------------------------------------------------------------

bool QRCodeEncoder::segment(const std::uint8_t* text, int length, bool detectKanji) {
    segmentCount = 0;
    for (int i = 0; i < length;) {
        int mode, step = 1;
        if (detectKanji && kanjiValue(text + i, length - i) >= 0) {
            mode = ModeKanji;
            step = 2;
        } else if (text[i] >= '0' && text[i] <= '9') {
            mode = ModeNumeric;
        } else if (isAlphanumeric(text[i])) {
            mode = ModeAlphanumeric;
        } else {
            mode = ModeByte;
        }
        if (segmentCount > 0 && segments[segmentCount - 1].mode == mode) {
            segments[segmentCount - 1].length = std::uint16_t(segments[segmentCount - 1].length + step);
        } else {
            if (segmentCount == kMaxInput) return false;
            segments[segmentCount++] = {std::uint8_t(mode), std::uint16_t(i), std::uint16_t(step)};
        }
        i += step;
    }
    return true;
}

void QRCodeEncoder::mergeSegments(int v) {
    auto cost = [v](int mode, int length) { return 4 + countBits(mode, v) + dataBitsFor(mode, length); };
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i = 0; i + 1 < segmentCount;) {
            const Segment& a = segments[i];
            const Segment& b = segments[i + 1];
            int merged = widerMode(a.mode, b.mode);
            int together = a.length + b.length;
            if (cost(merged, together) < cost(a.mode, a.length) + cost(b.mode, b.length)) {
                segments[i].mode = std::uint8_t(merged);
                segments[i].length = std::uint16_t(together);
                std::memmove(&segments[i + 1], &segments[i + 2], sizeof(Segment) * std::size_t(segmentCount - i - 2));
                --segmentCount;
                changed = true;
                if (i > 0) --i;  // the wider segment may now pay to absorb its left neighbour
            } else {
                ++i;
            }
        }
    }
}

int QRCodeEncoder::streamBits(int v) const {
    int bits = 0;
    for (int i = 0; i < segmentCount; ++i) {
        const Segment& s = segments[i];
        int width = countBits(s.mode, v);
        if (characterCount(s.mode, s.length) >= (1 << width)) return -1;
        bits += 4 + width + dataBitsFor(s.mode, s.length);
    }
    return bits;
}

void QRCodeEncoder::appendBits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bitLength) {
        if ((value >> i) & 1) dataBits[bitLength >> 3] |= std::uint8_t(0x80 >> (bitLength & 7));
    }
}

bool QRCodeEncoder::buildStream(const std::uint8_t* text, int v) {
    static constexpr std::uint32_t kIndicator[4] = {0x1, 0x2, 0x4, 0x8};
    std::memset(dataBits, 0, sizeof dataBits);
    bitLength = 0;
    for (int s = 0; s < segmentCount; ++s) {
        const Segment& seg = segments[s];
        const std::uint8_t* p = text + seg.start;
        appendBits(kIndicator[seg.mode], 4);
        appendBits(std::uint32_t(characterCount(seg.mode, seg.length)), countBits(seg.mode, v));
        switch (seg.mode) {
        case ModeNumeric:
            for (int i = 0; i < seg.length; i += 3) {
                int n = std::min(3, seg.length - i), value = 0;
                for (int k = 0; k < n; ++k) value = value * 10 + (p[i + k] - '0');
                appendBits(std::uint32_t(value), n == 3 ? 10 : n == 2 ? 7 : 4);
            }
            break;
        case ModeAlphanumeric:
            for (int i = 0; i < seg.length; i += 2) {
                if (i + 1 < seg.length)
                    appendBits(std::uint32_t(alphanumericValue(p[i]) * 45 + alphanumericValue(p[i + 1])), 11);
                else
                    appendBits(std::uint32_t(alphanumericValue(p[i])), 6);
            }
            break;
        case ModeByte:
            for (int i = 0; i < seg.length; ++i) appendBits(p[i], 8);
            break;
        default:
            for (int i = 0; i + 1 < seg.length; i += 2) {
                int c = kanjiValue(p + i, 2);
                c -= (c <= 0x9FFC) ? 0x8140 : 0xC140;
                appendBits(std::uint32_t((c >> 8) * 0xC0 + (c & 0xFF)), 13);
            }
            break;
        }
    }
    int capacity = dataCodewords(v, level) * 8;
    if (bitLength > capacity) return false;
    appendBits(0, std::min(4, capacity - bitLength));
    appendBits(0, (8 - (bitLength & 7)) & 7);
    for (std::uint8_t pad = 0xEC; bitLength < capacity; pad ^= 0xEC ^ 0x11) appendBits(pad, 8);
    return true;
}

void QRCodeEncoder::buildCodewords() {
    const int blocks = blockCount(version, level);
    const int ecLen = ecCodewordsPerBlock(version, level);
    const int raw = totalCodewords(version);
    const int shortDataLen = raw / blocks - ecLen;
    const int shortBlocks = blocks - raw % blocks;
    const int dataTotal = dataCodewords(version, level);

    // Generator polynomial of degree ecLen with roots a^0 .. a^(ecLen-1), highest term implicit.
    std::uint8_t generator[32] = {};
    generator[ecLen - 1] = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < ecLen; ++i) {
        for (int j = 0; j < ecLen; ++j) {
            generator[j] = kGF.mul(generator[j], root);
            if (j + 1 < ecLen) generator[j] ^= generator[j + 1];
        }
        root = kGF.mul(root, 2);
    }

    int k = 0;
    for (int i = 0; i <= shortDataLen; ++i) {
        for (int b = 0, offset = 0; b < blocks; ++b) {
            int len = shortDataLen + (b >= shortBlocks ? 1 : 0);
            if (i < len) codewords[k++] = dataBits[offset + i];
            offset += len;
        }
    }
    for (int b = 0, offset = 0; b < blocks; ++b) {
        int len = shortDataLen + (b >= shortBlocks ? 1 : 0);
        std::memset(blockEC, 0, sizeof blockEC);
        for (int i = 0; i < len; ++i) {
            std::uint8_t factor = dataBits[offset + i] ^ blockEC[0];
            std::memmove(blockEC, blockEC + 1, std::size_t(ecLen - 1));
            blockEC[ecLen - 1] = 0;
            for (int j = 0; j < ecLen; ++j) blockEC[j] ^= kGF.mul(generator[j], factor);
        }
        for (int i = 0; i < ecLen; ++i) codewords[dataTotal + i * blocks + b] = blockEC[i];
        offset += len;
    }
}

// ---- Matrix --------------------------------------------------------------------------------

void QRCodeEncoder::setFunction(int x, int y, bool dark) {
    modules[x][y] = std::uint8_t(kFunction | (dark ? kDark : 0));
}

void QRCodeEncoder::drawFunctionPatterns() {
    for (int i = 0; i < size; ++i) {
        setFunction(6, i, i % 2 == 0);
        setFunction(i, 6, i % 2 == 0);
    }
    const int centres[3][2] = {{3, 3}, {size - 4, 3}, {3, size - 4}};
    for (const auto& c : centres) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                int x = c[0] + dx, y = c[1] + dy;
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                int dist = std::max(std::abs(dx), std::abs(dy));
                setFunction(x, y, dist != 2 && dist != 4);
            }
        }
    }
    int pos[7];
    int n = alignmentPositions(version, pos);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    setFunction(pos[i] + dx, pos[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
    }
    drawFormat(0);  // reserves the format areas; drawn for real once the mask is known
    if (version >= 7) {
        std::uint32_t bits = versionBits(version);
        for (int i = 0; i < 18; ++i) {
            bool dark = (bits >> i) & 1;
            int a = size - 11 + i % 3, b = i / 3;
            setFunction(a, b, dark);
            setFunction(b, a, dark);
        }
    }
}

void QRCodeEncoder::drawFormat(int m) {
    std::uint32_t bits = formatBits(level, m);
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    for (int i = 0; i <= 5; ++i) setFunction(8, i, bit(i));
    setFunction(8, 7, bit(6));
    setFunction(8, 8, bit(7));
    setFunction(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) setFunction(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) setFunction(size - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) setFunction(8, size - 15 + i, bit(i));
    setFunction(8, size - 8, true);
}

void QRCodeEncoder::placeCodewords() {
    const int total = totalCodewords(version) * 8;
    int i = 0;
    for (int right = size - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;
        bool upward = ((right + 1) & 2) == 0;
        for (int vert = 0; vert < size; ++vert) {
            int y = upward ? size - 1 - vert : vert;
            for (int j = 0; j < 2; ++j) {
                int x = right - j;
                if (modules[x][y] & kFunction) continue;
                bool dark = i < total && ((codewords[i >> 3] >> (7 - (i & 7))) & 1);
                modules[x][y] = dark ? kDark : 0;
                ++i;
            }
        }
    }
}

void QRCodeEncoder::applyMask(int m) {
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (modules[x][y] & kFunction) continue;
            bool invert;
            switch (m) {
            case 0: invert = (x + y) % 2 == 0; break;
            case 1: invert = y % 2 == 0; break;
            case 2: invert = x % 3 == 0; break;
            case 3: invert = (x + y) % 3 == 0; break;
            case 4: invert = (x / 3 + y / 2) % 2 == 0; break;
            case 5: invert = x * y % 2 + x * y % 3 == 0; break;
            case 6: invert = (x * y % 2 + x * y % 3) % 2 == 0; break;
            default: invert = ((x + y) % 2 + x * y % 3) % 2 == 0; break;
            }
            if (invert) modules[x][y] ^= kDark;
        }
    }
}

int QRCodeEncoder::penalty() const {
    auto dark = [this](int x, int y) { return (modules[x][y] & kDark) != 0; };
    int score = 0;
    // Runs of five or more, rows then columns.
    for (int pass = 0; pass < 2; ++pass) {
        for (int a = 0; a < size; ++a) {
            int run = 0;
            bool colour = false;
            for (int b = 0; b < size; ++b) {
                bool d = pass == 0 ? dark(b, a) : dark(a, b);
                if (b > 0 && d == colour) {
                    ++run;
                } else {
                    if (run >= 5) score += 3 + run - 5;
                    colour = d;
                    run = 1;
                }
            }
            if (run >= 5) score += 3 + run - 5;
        }
    }
    // 2 × 2 blocks of one colour.
    for (int y = 0; y + 1 < size; ++y)
        for (int x = 0; x + 1 < size; ++x) {
            bool d = dark(x, y);
            if (d == dark(x + 1, y) && d == dark(x, y + 1) && d == dark(x + 1, y + 1)) score += 3;
        }
    // 1:1:3:1:1 with four light modules on one side (beyond the symbol counts as light).
    static constexpr bool kFinder[7] = {true, false, true, true, true, false, true};
    for (int pass = 0; pass < 2; ++pass) {
        for (int a = 0; a < size; ++a) {
            auto at = [&](int b) {
                if (b < 0 || b >= size) return false;
                return pass == 0 ? dark(b, a) : dark(a, b);
            };
            for (int b = 0; b + 7 <= size; ++b) {
                bool match = true;
                for (int k = 0; k < 7 && match; ++k) match = at(b + k) == kFinder[k];
                if (!match) continue;
                bool before = true, after = true;
                for (int k = 1; k <= 4; ++k) {
                    before = before && !at(b - k);
                    after = after && !at(b + 6 + k);
                }
                if (before || after) score += 40;
            }
        }
    }
    // Balance of dark and light.
    int darkCount = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) darkCount += dark(x, y) ? 1 : 0;
    int total = size * size;
    score += std::abs(darkCount * 20 - total * 10) / total * 10;
    return score;
}

// ---- Encoding ------------------------------------------------------------------------------

bool QRCodeEncoder::encode(std::int32_t lvl, std::int32_t requestedVersion, bool allowLarger, std::int32_t requestedMask,
                           const std::uint8_t* text, std::int32_t length, bool detectKanji) {
    size = 0;
    version = 0;
    if (lvl < 0 || lvl > 3 || requestedVersion < 0 || requestedVersion > 40 || requestedMask < -1 || requestedMask > 7)
        return false;
    if (length < 1) length = text ? std::int32_t(std::strlen(reinterpret_cast<const char*>(text))) : 0;
    if (length > kMaxInput) return false;
    level = lvl;

    int chosen = 0;
    for (int g = 0; g < 3 && chosen == 0; ++g) {
        int first = std::max(kGroupFirst[g], requestedVersion == 0 ? 1 : requestedVersion);
        int last = (requestedVersion != 0 && !allowLarger) ? requestedVersion : kGroupLast[g];
        if (first > kGroupLast[g] || last < kGroupFirst[g]) continue;
        last = std::min(last, kGroupLast[g]);
        if (!segment(text, length, detectKanji)) return false;
        mergeSegments(kGroupFirst[g]);
        int bits = streamBits(kGroupFirst[g]);
        if (bits < 0) continue;
        for (int v = first; v <= last; ++v) {
            if (bits <= dataCodewords(v, level) * 8) {
                chosen = v;
                break;
            }
        }
    }
    if (chosen == 0) return false;
    version = chosen;
    if (!buildStream(text, version)) return false;
    buildCodewords();

    size = 4 * version + 17;
    for (int x = 0; x < size; ++x) std::memset(modules[x], 0, std::size_t(size));
    drawFunctionPatterns();
    placeCodewords();

    int best = requestedMask;
    if (best < 0) {
        int bestScore = 0;
        for (int m = 0; m < 8; ++m) {
            applyMask(m);
            drawFormat(m);
            int score = penalty();
            if (best < 0 || score < bestScore) {
                best = m;
                bestScore = score;
            }
            applyMask(m);  // masks are their own inverse
        }
    }
    mask = best;
    applyMask(mask);
    drawFormat(mask);
    for (int x = 0; x < size; ++x)
        for (int y = 0; y < size; ++y) modules[x][y] &= kDark;
    return true;
}
