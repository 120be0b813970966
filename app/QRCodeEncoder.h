#pragma once

// A QR Code model 2 encoder (ISO/IEC 18004): mode segmentation with merging of neighbouring runs,
// the smallest fitting version, Reed-Solomon blocks with interleaving, function patterns,
// placement, the eight masks scored by the standard's penalty rules, format and version
// information. No ECI, structured append or FNC1 header is written.
//
// All working storage lives in the record (about 80 KB), so one encoding allocates nothing;
// make it on the stack of the call that draws the symbol, or on the heap on a thread with a
// small stack. Any thread; one record serves one encoding at a time.

#include <cstddef>
#include <cstdint>

struct QRCodeEncoder {
    enum Level : std::int32_t { LevelL = 0, LevelM = 1, LevelQ = 2, LevelH = 3 };
    enum Mode : std::uint8_t { ModeNumeric = 0, ModeAlphanumeric = 1, ModeByte = 2, ModeKanji = 3 };

    static constexpr int kMaxSize = 177;
    static constexpr int kMaxDataCodewords = 2956;
    static constexpr int kMaxCodewords = 3706;
    /** More input than this cannot fit even as digits in version 40-L. */
    static constexpr int kMaxInput = 7089;

    struct Segment {
        std::uint8_t mode;
        std::uint16_t start;   // byte offset in the text
        std::uint16_t length;  // bytes (a Kanji character is two)
    };

    std::int32_t level = LevelL;
    std::int32_t version = 0;
    /** 0 to 7, or -1 to choose by penalty. After encode: the mask used. */
    std::int32_t mask = -1;
    std::int32_t size = 0;
    /** [x][y]; after encode 1 dark, 0 light. While encoding bit 0 is dark, bit 1 a function module. */
    std::uint8_t modules[kMaxSize][kMaxSize];

    std::uint8_t dataBits[kMaxDataCodewords];
    std::int32_t bitLength = 0;

    Segment segments[kMaxInput];
    std::int32_t segmentCount = 0;

    std::uint8_t codewords[kMaxCodewords];
    std::uint8_t blockEC[32];

    /** Encodes `length` bytes of text (length < 1: up to a terminating zero byte). `requestedVersion`
        0 takes the smallest version that fits; otherwise that version, or with `allowLarger`
        the smallest fitting one from it on. `requestedMask` -1 chooses by penalty. With
        `detectKanji`, byte pairs in the Shift JIS Kanji ranges become Kanji characters; leave
        it off for UTF-8 text, whose pairs often fall in those ranges. False, leaving `size` 0,
        when the text does not fit. */
    bool encode(std::int32_t level, std::int32_t requestedVersion, bool allowLarger, std::int32_t requestedMask,
                const std::uint8_t* text, std::int32_t length, bool detectKanji = true);

    bool isDark(int x, int y) const { return modules[x][y] != 0; }

    // The standard's tables and formulas, shared with tests.

    /** All codewords of a version (data and error correction). */
    static int totalCodewords(int version);
    static int dataCodewords(int version, int level);
    static int ecCodewordsPerBlock(int version, int level);
    static int blockCount(int version, int level);
    /** Centre coordinates of the alignment patterns along one axis; answers how many. */
    static int alignmentPositions(int version, int out[7]);
    static int countBits(int mode, int version);
    /** The 15 format bits of a level and mask, BCH-coded and masked. */
    static std::uint32_t formatBits(int level, int mask);
    /** The 18 version bits (version 7 on). */
    static std::uint32_t versionBits(int version);
    /** The penalty score of the matrix as it stands (after masking and format bits). */
    int penalty() const;

private:
    bool segment(const std::uint8_t* text, int length, bool detectKanji);
    int streamBits(int version) const;
    void mergeSegments(int version);
    bool buildStream(const std::uint8_t* text, int version);
    void appendBits(std::uint32_t value, int count);
    void buildCodewords();
    void drawFunctionPatterns();
    void setFunction(int x, int y, bool dark);
    void drawFormat(int mask);
    void placeCodewords();
    void applyMask(int mask);
};
