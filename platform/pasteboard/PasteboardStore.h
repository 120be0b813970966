#pragma once

// What a clipboard holds: one item offered in several representations, each under a MIME type.
// The system clipboard (QClipboard) and an in-memory one for tests stand behind one interface,
// so everything above them is tested without a desktop. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pasteboard {

/** One representation: bytes, or a file whose bytes are read only when a reader asks (audio
    can be large, and most readers ask for one type only). */
struct Representation {
    std::string type;
    std::vector<std::uint8_t> bytes;
    std::string filePath; ///< when set, the data is this file's content and `bytes` is unused

    static Representation text(std::string type, std::string_view value);
    static Representation file(std::string type, std::string path);
};

class PasteboardStore {
public:
    virtual ~PasteboardStore() = default;
    /** Replaces the content with these representations of one item. */
    virtual void setRepresentations(std::vector<Representation> representations) = 0;
    virtual void clear() = 0;
    /** The MIME types on offer, in the order offered. */
    virtual std::vector<std::string> types() const = 0;
    /** The data of a type; empty when it is not offered, cannot be read or is larger than
        maxBytes. */
    virtual std::optional<std::vector<std::uint8_t>> dataForType(const std::string& type,
                                                                 std::uint64_t maxBytes) const = 0;
    /** Grows whenever the content changes, whoever changed it. */
    virtual std::uint64_t changeCount() const = 0;

    bool hasType(const std::string& type) const;
};

/** A store in memory, for tests; what another program would put on the clipboard is set with
    setRepresentations. */
std::shared_ptr<PasteboardStore> makeMemoryPasteboardStore();

/** The desktop's clipboard through Qt (made on first use, with an offscreen application when
    none exists and no display is available). */
std::shared_ptr<PasteboardStore> makeSystemPasteboardStore();

/** Reads a whole file of at most maxBytes; empty when it is not a regular file or larger. */
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path, std::uint64_t maxBytes);

} // namespace pasteboard
