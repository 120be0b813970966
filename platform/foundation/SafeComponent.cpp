#include "platform/foundation/SafeComponent.h"

namespace fnd {

std::optional<std::string> safeComponent(std::string_view name, std::size_t maxBytes) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c < 0x20 || c == 0x7F) continue;
        // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size()) {
            auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        if (out.empty() && c == '.') continue;
        out += char(c);
    }
    if (out.size() > maxBytes) {
        std::size_t cut = maxBytes;
        // Back up over continuation bytes to the start of the sequence that would be split.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

} // namespace fnd
