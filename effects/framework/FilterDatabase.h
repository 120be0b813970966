#pragma once

// The filter registry.
//
// The editor knows its 44 filters by a fixed table of stable class names (the names also key the
// stored options, "filter.lastUsed.<className>"). Each filter class registers the constructor of
// its objects under its name (VELMORA_REGISTER_FILTER in FilterRegistration.h); the shared
// registry makes one object of every table class whose constructor is registered, on its first
// use, and keeps it for the life of the process. Until a filter's code lands, the registry lists
// the filters that exist. Classes outside the table (bases, helpers, test fakes) are never listed
// by the shared registry.

#include "effects/framework/VelmoraFilter.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/** One row of the table of listed filters. */
struct FilterClassInfo {
    const char *className;
    const char *localizedName;
    const char *localizedSection;
    bool hasUI;
    bool isGenerator;     ///< offered in the insert and create modes
    bool isGeneratorOnly; ///< not offered as an effect
    const char *screen;   ///< the class of its parameter screen, "" without one
};

using FilterFactory = std::function<std::shared_ptr<VelmoraFilter>()>;

class FilterDatabase {
public:
    using FilterList = std::vector<std::shared_ptr<VelmoraFilter>>;
    /** Section title to the section's filters sorted by localizedName (literal, case-sensitive).
        The titles are kept in literal order; the browser orders them for its modes. */
    using Sections = std::map<std::string, FilterList>;

    /** The process's registry, built on the first call from the registered table classes. Main
        thread (the first call may come from any one thread). */
    static FilterDatabase &sharedDatabase();

    /** A registry of its own over these filters (tests, tools): the same rules as the shared one,
        for any class. */
    explicit FilterDatabase(FilterList filters);
    FilterDatabase(const FilterDatabase &) = delete;
    FilterDatabase &operator=(const FilterDatabase &) = delete;

    /** Builds the sections anew from the filters given or made. */
    void rebuild();
    const Sections &sections() const { return sections_; }
    /** Adds one filter to the section being built; skipped when it gives an
        incompatibilityMessage. */
    void foundFilter(std::shared_ptr<VelmoraFilter> filter);

    /** Every listed filter, in section order then by name. */
    FilterList allFilters() const;
    /** The listed object of a class, or null. */
    std::shared_ptr<VelmoraFilter> filterNamed(std::string_view className) const;

    // The table and the constructors

    /** The 44 listed classes. */
    static std::span<const FilterClassInfo> filterTable();
    /** The table row of a class, or null. */
    static const FilterClassInfo *classInfo(std::string_view className);
    /** Installs the constructor of a class; answers false (logged) when the name is not in the
        table. A second registration replaces the first. Any thread; takes effect for the shared
        registry when it is built. */
    static bool registerFilterClass(std::string_view className, FilterFactory factory);
    /** A new private object of a registered table class (an effect made of other effects, the
        editor's normaliser), or null. */
    static std::shared_ptr<VelmoraFilter> makeFilter(std::string_view className);
    /** The table classes whose constructors are registered, in table order. */
    static std::vector<std::string> registeredClassNames();
    /** How a filter object's answers differ from its table row (name, section, screen and
        generator flags); empty when they agree. A filter's own test calls it. */
    static std::optional<std::string> tableMismatch(const VelmoraFilter &filter);

private:
    FilterDatabase();

    FilterList candidates_;
    std::map<std::string, FilterList> building_;
    Sections sections_;
};
