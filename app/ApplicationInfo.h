#pragma once

// The application's information dictionary (name, version, build) with its localised values
// laid over it, and the lookup of bundle resources by name and type.

#include "platform/foundation/Value.h"

#include <string>

class ApplicationInfo {
public:
    /** The built-in dictionary: CFBundleName, CFBundleDisplayName, CFBundleIdentifier,
        CFBundleShortVersionString and CFBundleVersion. */
    static fnd::Value infoDictionary();
    /** Localised values: the dictionary in InfoPlist.plist of the resources folder, when it is
        there and readable; else empty. */
    static fnd::Value localizedInfoDictionary();
    /** Replaces the localised values (tests); null reads the file again. */
    static void setLocalizedInfoDictionary(fnd::Value values);

    /** The path of resource name.type: the resources folder's help/ first, then the folder
        itself; "" when there is none. */
    static std::string pathForResource(const std::string& name, const std::string& type);
};

/** The rating prompt's class operation that answers the application information. */
class RatePrompt {
public:
    /** Every entry of the information dictionary, then the localised ones over them. */
    static fnd::Value appInfo();
};
