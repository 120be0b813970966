/*
 * Checks SHA-1 digests against fixed expected values, with the same message hashed in one call and
 * in pieces, and with short, missing and unreadable files.
 */
#include "platform/services/Sha1.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using services::Sha1;

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

} // namespace

// The FIPS 180 example messages, plus the padding boundaries (55, 56 and 64 bytes).
TEST(Sha1, KnownVectors) {
    // 55 bytes plus the marker byte and the 8-byte length fill one 64-byte block exactly; 56 bytes
    // push the length into a second block.
    const Vector vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(Sha1::hexDigest(v.message), v.digest) << v.message.size() << " bytes";
        // Fed in uneven pieces across block edges, the digest is the same.
        Sha1 pieces;
        // Piece sizes run 1, 14, 27 and so on up to 105, then 105 % 97 + 13 = 21; substr cuts the
        // last piece to what is left. The empty message gets no update at all.
        for (std::size_t at = 0, step = 1; at < v.message.size(); at += step, step = step % 97 + 13)
            pieces.update(std::string_view(v.message).substr(at, step));
        EXPECT_EQ(Sha1::hex(pieces.finish()), v.digest) << v.message.size() << " bytes in pieces";
    }
}

TEST(Sha1, FilesAndUnreadableFiles) {
    vtest::TempDir dir;
    {
        // The inner block closes the stream, so the bytes are written out before the file is
        // hashed.
        std::ofstream out(dir.file("abc"), std::ios::binary);
        out << "abc";
    }
    EXPECT_EQ(Sha1::hexDigestOfFile(dir.file("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Missing files and folders hash as empty.
    EXPECT_EQ(Sha1::hexDigestOfFile(dir.file("missing")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1::hexDigestOfFile(dir.path()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}
