/*
 * Turns a subject and an HTML body into an xdg-email command and runs it. The HTML is read in one
 * pass without building a tree: text runs are decoded and collapsed into a buffer, a few tags add
 * line breaks or link addresses, and other tags vanish while their text stays. A second pass trims
 * the buffer's lines. The result goes into the argument vector that compose hands to spawn, whose
 * outcome reaches the caller's completion.
 */
#include "platform/services/Mail.h"

#include "platform/services/Spawn.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

namespace services {

namespace {

// Works byte by byte and keeps the length, so a position found in the lowered copy is also valid
// in the source; attribute() relies on this.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    // Zero, surrogates and values past the Unicode range have no usable UTF-8 form here and become
    // U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC gives 0xE2, 0x82, 0xAC.
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

/** Decodes the entities of a run of text. */
std::string decodeEntities(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        const std::size_t semi = s.find(';', i);
        // A ";" more than 10 characters on does not belong to this "&", which then stays plain
        // text. The longest character number in hexadecimal fits: in "&#x10FFFF;" the ";" is 9
        // characters on.
        if (semi == std::string_view::npos || semi - i > 10) {
            out.push_back('&');
            continue;
        }
        // Lowering the name lets "&AMP;" and "&#X41;" work with the lower-case tests below.
        const std::string name = lower(s.substr(i + 1, semi - i - 1));
        bool known = true;
        // "nbsp" becomes an ordinary space, which textFromHTML collapses like other white space.
        // The numeric form "&#160;" keeps its own character and is not collapsed.
        if (name == "amp") out.push_back('&');
        else if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name == "nbsp") out.push_back(' ');
        else if (name.size() > 1 && name[0] == '#') {
            std::uint32_t cp = 0;
            const bool hexForm = name[1] == 'x';
            const std::string digits = name.substr(hexForm ? 2 : 1);
            if (digits.empty()) known = false;
            for (char c : digits) {
                const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : (hexForm && c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                                  : -1;
                if (v < 0) {
                    known = false;
                    break;
                }
                cp = cp * (hexForm ? 16 : 10) + std::uint32_t(v);
                // Holds a number that is too large just outside the range, so further digits
                // cannot wrap it round to a valid one; appendUtf8 then writes U+FFFD.
                if (cp > 0x10FFFF) cp = 0x110000;
            }
            if (known) appendUtf8(out, cp);
        } else {
            known = false;
        }
        // For a known entity the loop goes on after the ";". Otherwise only the "&" is written and
        // the following characters are copied in turn, so "&foo;" comes out unchanged.
        if (known)
            i = semi;
        else
            out.push_back('&');
    }
    return out;
}

/** The value of an attribute in a tag's text ("a href='x'"), entities decoded. */
std::string attribute(std::string_view tag, std::string_view name) {
    // The name is sought in the lowered copy and must be given in lower case; the value is cut
    // from the tag itself, so an address keeps its capitals.
    const std::string text = lower(tag);
    std::size_t at = 0;
    while ((at = text.find(name, at)) != std::string::npos) {
        const bool startsWord = at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]));
        std::size_t p = at + name.size();
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        // Only a whole name followed by "=" counts. For "href", "data-href=" fails because "-"
        // stands before it, and "hreflang=" fails because "l" follows it.
        if (!startsWord || p >= text.size() || text[p] != '=') {
            at += name.size();
            continue;
        }
        ++p;
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        if (p >= text.size()) return {};
        if (tag[p] == '"' || tag[p] == '\'') {
            // A missing closing quote lets the value run to the end of the tag.
            const std::size_t end = tag.find(tag[p], p + 1);
            return decodeEntities(tag.substr(p + 1, (end == std::string_view::npos ? tag.size() : end) - p - 1));
        }
        std::size_t end = p;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end]))) ++end;
        return decodeEntities(tag.substr(p, end - p));
    }
    return {};
}

} // namespace

std::string Mail::textFromHTML(std::string_view html) {
    // Text runs are collected with collapsed white space; breaks are explicit "\n".
    std::string out;
    // White space is only noted here and written before the next visible character. A run of it
    // therefore gives one space, even across tags, and none at the start or end of a line.
    bool pendingSpace = false;
    std::string linkHref;
    std::size_t linkStart = std::string::npos;
    auto text = [&](std::string_view run) {
        for (char c : run) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                pendingSpace = true;
                continue;
            }
            if (pendingSpace && !out.empty() && out.back() != '\n') out.push_back(' ');
            pendingSpace = false;
            out.push_back(c);
        }
    };
    auto lineBreak = [&] {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out.push_back('\n');
        pendingSpace = false;
    };
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t lt = html.find('<', i);
        std::string_view run = html.substr(i, (lt == std::string_view::npos ? html.size() : lt) - i);
        // Decoding comes after the split at "<", so an escaped "<" shows up as text and is not
        // taken for a tag.
        text(decodeEntities(run));
        if (lt == std::string_view::npos) break;
        // Comments are skipped up to their own end mark because they may contain ">". An unclosed
        // comment drops the rest of the body.
        if (html.compare(lt, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", lt + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) break;
        const std::string_view tag = html.substr(lt + 1, gt - lt - 1);
        i = gt + 1;
        const bool closing = !tag.empty() && tag[0] == '/';
        std::size_t nameEnd = closing ? 1 : 0;
        while (nameEnd < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[nameEnd])))) ++nameEnd;
        const std::string name = lower(tag.substr(closing ? 1 : 0, nameEnd - (closing ? 1 : 0)));
        // The contents are passed over rather than parsed, since a script may hold "<" or whole
        // tags as data. Only the element's own closing tag, in any letter case, ends the skip;
        // without one the rest is dropped.
        if (!closing && (name == "head" || name == "script" || name == "style" || name == "title")) {
            const std::string close = "</" + name;
            std::size_t p = i;
            for (;;) {
                const std::size_t hit = html.find('<', p);
                if (hit == std::string_view::npos) {
                    i = html.size();
                    break;
                }
                if (lower(html.substr(hit, close.size())) == close) {
                    const std::size_t end = html.find('>', hit);
                    i = end == std::string_view::npos ? html.size() : end + 1;
                    break;
                }
                p = hit + 1;
            }
            continue;
        }
        if (name == "br") {
            // Each br adds a break, so two in a row leave an empty line.
            lineBreak();
        } else if (name == "p" || name == "div" || name == "li" || name == "tr" || name == "h1" || name == "h2" ||
                   name == "h3" || name == "h4" || name == "h5" || name == "h6" || name == "ul" || name == "ol" ||
                   name == "table") {
            // Opening and closing block tags both come here, but a break is added only when the
            // line has text. Two paragraphs "a" and "b" thus give "a", one break and "b", without
            // an empty line between them.
            if (!out.empty() && out.back() != '\n') lineBreak();
        } else if (name == "a" && !closing) {
            linkHref = attribute(tag, "href");
            // A noted space will be written before the link's first character, so it is counted in
            // advance. After "See " the buffer holds 3 characters and linkStart is 4; with "here"
            // added, the shown text is "here" without the space.
            linkStart = out.size() + ((pendingSpace && !out.empty() && out.back() != '\n') ? 1 : 0);
        } else if (name == "a" && closing && linkStart != std::string::npos) {
            // linkStart can lie one past the end when a space was noted but the link had no text.
            // The shown text is then empty and the address itself is written in its place.
            const std::string shown = linkStart <= out.size() ? out.substr(linkStart) : std::string();
            if (!linkHref.empty() && shown != linkHref) {
                if (shown.empty())
                    text(linkHref);
                else
                    text(" (" + linkHref + ")");
            }
            linkStart = std::string::npos;
            linkHref.clear();
        }
    }
    // Trim each line's ends and the whole text's leading and trailing breaks.
    std::string result;
    std::size_t start = 0;
    // The test includes the end, so empty text takes one pass; the last line sets start past the
    // end and stops the loop.
    while (start <= out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::size_t lead = 0;
        while (lead < line.size() && line[lead] == ' ') ++lead;
        result += line.substr(lead);
        if (end < out.size()) result.push_back('\n');
        start = end + 1;
    }
    while (!result.empty() && result.back() == '\n') result.pop_back();
    std::size_t lead = 0;
    while (lead < result.size() && result[lead] == '\n') ++lead;
    return result.substr(lead);
}

bool Mail::canSendMail() {
    // The query must both succeed and print a handler name.
    const SpawnResult handler = runProgram({"xdg-mime", "query", "default", "x-scheme-handler/mailto"});
    if (!handler.succeeded() || handler.firstLine().empty()) return false;
    // xdg-email must be there too; asking for its version starts no mail program.
    return runProgram({"xdg-email", "--version"}).started;
}

// Subject and body are separate elements and are not quoted or escaped here. The subject is passed
// as it is; only the body is converted from HTML.
std::vector<std::string> Mail::composeArguments(const std::string& subject, const std::string& htmlBody) {
    return {"xdg-email", "--utf8", "--subject", subject, "--body", textFromHTML(htmlBody)};
}

void Mail::compose(const std::string& subject, const std::string& htmlBody,
                   std::function<void(bool opened)> completion) {
    // The completion is moved into the callback because it has to outlive this call. True tells
    // that the helper succeeded, not that a message was sent.
    spawn(composeArguments(subject, htmlBody), [completion = std::move(completion)](const SpawnResult& r) {
        if (completion) completion(r.succeeded());
    });
}

} // namespace services
