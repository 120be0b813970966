/*
 * Computes SHA-1 digests over byte runs of any size, given in one piece or many. Input passes
 * through a 64-byte buffer into the compression step, which folds each full block into five 32-bit
 * state words; finishing pads the last block and writes the state out big-endian. The static
 * helpers for strings and files each drive a fresh object through the same path. One object can
 * hash several messages in turn, because finishing also resets it.
 */
#include "platform/services/Sha1.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace services {

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the callers
// pass 1, 5 and 30.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

} // namespace

void Sha1::reset() {
    h_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    buffered_ = 0;
    length_ = 0;
}

void Sha1::block(const std::uint8_t* p) {
    std::uint32_t w[80];
    // Words are read big-endian whatever the machine's byte order: bytes 61 62 63 80 give
    // 0x61626380.
    for (int t = 0; t < 16; ++t)
        w[t] = std::uint32_t(p[4 * t]) << 24 | std::uint32_t(p[4 * t + 1]) << 16 | std::uint32_t(p[4 * t + 2]) << 8 |
               std::uint32_t(p[4 * t + 3]);
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

// Between calls buffered_ stays below 64. With 60 bytes waiting and 200 arriving, 4 complete the
// buffer, 192 are hashed in place as three blocks and the last 4 are kept for the next call.
void Sha1::update(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    length_ += n;
    if (buffered_) {
        const std::size_t take = std::min(n, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        n -= take;
        if (buffered_ < buffer_.size()) return;
        block(buffer_.data());
        buffered_ = 0;
    }
    for (; n >= 64; p += 64, n -= 64) block(p);
    if (n) {
        std::memcpy(buffer_.data(), p, n);
        buffered_ = n;
    }
}

void Sha1::update(std::string_view bytes) {
    update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha1::Digest Sha1::finish() {
    // Taken before padding, because the update calls below also add to length_.
    const std::uint64_t bits = length_ * 8;
    std::uint8_t pad[72] = {0x80};
    // Pad to 56 bytes modulo 64, then the 64-bit big-endian bit length.
    const std::size_t padLength = (buffered_ < 56 ? 56 : 120) - buffered_;
    // Example: 3 buffered bytes get 53 of padding, and 3 + 53 + 8 is one block; 60 get 60, which
    // spills into a second block. The padding is never empty, so the 0x80 marker is always
    // written.
    std::uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = std::uint8_t(bits >> (56 - 8 * i));
    update(std::span<const std::uint8_t>(pad, padLength));
    update(std::span<const std::uint8_t>(lengthBytes, 8));
    Digest out;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[std::size_t(4 * i + j)] = std::uint8_t(h_[std::size_t(i)] >> (24 - 8 * j));
    reset();
    return out;
}

std::string Sha1::hex(const Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(40);
    for (std::uint8_t b : digest) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::string Sha1::hexDigest(std::string_view bytes) {
    Sha1 sha;
    sha.update(bytes);
    return hex(sha.finish());
}

std::string Sha1::hexDigestOfFile(const std::string& path) {
    Sha1 sha;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return hex(sha.finish());
    std::vector<std::uint8_t> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        sha.update(std::span<const std::uint8_t>(buffer.data(), std::size_t(n)));
    }
    ::close(fd);
    // Drops the bytes hashed before the read error, so a partly read file cannot yield a digest of
    // its first part.
    if (!ok) sha.reset();
    return hex(sha.finish());
}

} // namespace services
