/*
 * Fills text templates by plain search and replace, one pass per key, and upper-cases text around
 * a leading small i.
 */
#include "display/TokenReplacement.h"

#include "platform/ui/Text.h"

std::string replaceTokensWithStrings(const std::string& text, const TokenDictionary& tokens) {
    if (tokens.empty()) return text;
    std::string out = text;
    for (const auto& [key, value] : tokens) {
        std::string token = "${" + key + "}";
        std::size_t at = 0;
        while ((at = out.find(token, at)) != std::string::npos) {
            out.replace(at, token.size(), value);
            // Skips the inserted value, so one holding its own token cannot loop forever.
            at += value.size();
        }
    }
    return out;
}

std::string iUppercaseString(const std::string& text) {
    if (!text.empty() && text[0] == 'i') return "i" + ui::upperCase(text.substr(1));
    return ui::upperCase(text);
}
