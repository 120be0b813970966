#pragma once

#include <string>
#include <utility>
#include <vector>

/** Text templates: "${KEY}" replaced by the key's text, key by key in the given order. A value
    put in for one key is searched again by the keys after it, so values from outside must be
    escaped by the caller (an HTML template wants its values HTML-escaped). */
using TokenDictionary = std::vector<std::pair<std::string, std::string>>;
std::string replaceTokensWithStrings(const std::string& text, const TokenDictionary& tokens);

/** Upper case, except that a leading lower-case "i" stays lower case ("iPhone" → "iPHONE"). */
std::string iUppercaseString(const std::string& text);
