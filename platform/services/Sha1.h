#pragma once

// SHA-1 (FIPS 180-4). Used to tell whether a downloaded file is still the copy that was
// stored and to hash folder listings; not for anything that needs collision resistance.
// A Sha1 object is used by one thread at a time; the free functions are safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace services {

class Sha1 {
public:
    using Digest = std::array<std::uint8_t, 20>;

    Sha1() { reset(); }
    void reset();
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    /** The digest of everything given since the last reset; the object is reset afterwards. */
    Digest finish();

    /** 40 lower-case hexadecimal digits, each byte as "%02x". */
    static std::string hex(const Digest& digest);
    static std::string hexDigest(std::string_view bytes);
    /** The digest of a file's bytes, read in pieces; a file that cannot be opened or read to its
        end hashes as empty (the digest of no bytes). */
    static std::string hexDigestOfFile(const std::string& path);

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 5> h_{};
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0; // bytes
};

} // namespace services
