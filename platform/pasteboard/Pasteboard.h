#pragma once

// The general pasteboard: text shared with other programs through the desktop's clipboard. The
// sharing screens put links and messages on it. Main thread only.

#include "platform/pasteboard/PasteboardStore.h"

#include <memory>
#include <optional>
#include <string>

namespace pasteboard {

class Pasteboard {
public:
    /** The pasteboard over the system clipboard, or over the store installed for tests. */
    static Pasteboard& generalPasteboard();
    /** Puts the general pasteboard over another store (tests: a memory store); null returns it
        to the system clipboard. */
    static void setGeneralPasteboardStore(std::shared_ptr<PasteboardStore> store);

    explicit Pasteboard(std::shared_ptr<PasteboardStore> store);

    /** The text on offer (UTF-8 plain text), or empty when there is none. */
    std::optional<std::string> string() const;
    void setString(const std::string& text);
    std::uint64_t changeCount() const { return store_->changeCount(); }

    const std::shared_ptr<PasteboardStore>& store() const { return store_; }

    static constexpr const char* kTextType = "text/plain";
    static constexpr const char* kUtf8TextType = "text/plain;charset=utf-8";
    /** Largest text read back: 16 MiB. */
    static constexpr std::uint64_t kTextLimit = 16ull << 20;

private:
    std::shared_ptr<PasteboardStore> store_;
};

} // namespace pasteboard
