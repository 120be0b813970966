#pragma once

// Localised texts. A key is the English text itself; the table resources/Localizable.plist
// (a dictionary of key → text) gives the text to show, and a key it lacks answers itself, so a
// missing table shows English rather than nothing. Any thread.

#include "platform/foundation/Value.h"

#include <string>
#include <string_view>

namespace fnd {

/** The localised text for key. */
std::string L(std::string_view key);

class Localization {
public:
    /** The folder searched for Localizable.plist: $VELMORA_RESOURCES, <executable>/../share/velmora,
        then the source tree's resources folder. */
    static std::string resourceFolder();
    /** Replaces the table (tests); a null value means "read the file again". */
    static void setTable(Value table);
};

} // namespace fnd
