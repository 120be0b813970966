/*
 * Supplies the application's built-in identity values, localized values that can replace them, and
 * the paths of resource files. RatePrompt::appInfo joins the first two into one dictionary. The
 * localized values come from a process-wide override if one is set, and otherwise from a property
 * list that is looked up anew on each call.
 */
#include "app/ApplicationInfo.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"

#include <mutex>
#include <optional>

namespace {
// The version the build describes itself with; the build number counts releases of one version.
#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0"
#endif
#ifndef VELMORA_BUILD
#define VELMORA_BUILD "1"
#endif
constexpr const char* kVersion = VELMORA_VERSION;
constexpr const char* kBuild = VELMORA_BUILD;

// Function-local statics are built on first use, so callers running during static initialization
// find them ready.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::optional<fnd::Value>& overrideValues() {
    static std::optional<fnd::Value> v;
    return v;
}
} // namespace

fnd::Value ApplicationInfo::infoDictionary() {
    return fnd::Value::dictionary({
        {"CFBundleName", "Velmora"},
        {"CFBundleDisplayName", "Velmora"},
        {"CFBundleIdentifier", "com.brantolux.velmora"},
        {"CFBundleShortVersionString", kVersion},
        {"CFBundleVersion", kBuild},
    });
}

fnd::Value ApplicationInfo::localizedInfoDictionary() {
    {
        // The lock covers only the override and is released before the file is read.
        std::lock_guard<std::mutex> g(lock());
        if (overrideValues()) return *overrideValues();
    }
    std::string path = fnd::appendingPathComponent(fnd::Localization::resourceFolder(), "InfoPlist.plist");
    if (!fnd::FileManager::defaultManager().fileExists(path)) return fnd::Value(fnd::Value::Dictionary{});
    auto values = fnd::PropertyList::valueWithContentsOfFile(path);
    if (!values || !values->dictionary()) return fnd::Value(fnd::Value::Dictionary{});
    return *values;
}

void ApplicationInfo::setLocalizedInfoDictionary(fnd::Value values) {
    std::lock_guard<std::mutex> g(lock());
    // Null removes the override and brings the file back; an empty dictionary is kept and hides
    // the file.
    if (values.isNull()) overrideValues().reset();
    else overrideValues() = std::move(values);
}

std::string ApplicationInfo::pathForResource(const std::string& name, const std::string& type) {
    const std::string file = type.empty() ? name : name + "." + type;
    const std::string folder = fnd::Localization::resourceFolder();
    auto& fm = fnd::FileManager::defaultManager();
    // The help folder is tried first: for faq and html, help/faq.html wins over faq.html.
    for (const std::string& candidate :
         {fnd::appendingPathComponent(fnd::appendingPathComponent(folder, "help"), file),
          fnd::appendingPathComponent(folder, file)}) {
        if (fm.fileExists(candidate)) return candidate;
    }
    return {};
}

fnd::Value RatePrompt::appInfo() {
    fnd::Value info = ApplicationInfo::infoDictionary();
    fnd::Value localized = ApplicationInfo::localizedInfoDictionary();
    // Localized entries are set last, so they win where both have a key; other built-in values
    // stay.
    if (const fnd::Value::Dictionary* entries = localized.dictionary())
        for (const auto& [key, value] : *entries) info.set(key, value);
    return info;
}
