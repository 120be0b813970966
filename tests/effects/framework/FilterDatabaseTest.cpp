/*
 * Checks the fixed filter table, the way a database groups and sorts its filters, and the rule for
 * which classes may register. Fakes with chosen names and sections make the sorting and skipping
 * predictable. The registered classes and the shared database belong to the whole process, so the
 * last test installs the library and completes its registrations before it fetches that database.
 */
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Carries only the strings a listing needs. Applying it gives no result, so it is of no use for
// tests that process audio.
class FakeFilter : public VelmoraFilter {
public:
    FakeFilter(std::string cls, std::string name, std::string section, bool incompatible = false)
        : cls_(std::move(cls)), name_(std::move(name)), section_(std::move(section)),
          incompatible_(incompatible) {}
    std::string className() const override { return cls_; }
    std::string localizedName() const override { return name_; }
    std::string localizedSection() const override { return section_; }
    std::string localizedDescription() const override { return "A fake"; }
    bool hasUI() const override { return false; }
    // An empty optional means the filter can be used here; a message makes the database leave it
    // out.
    std::optional<std::string> incompatibilityMessage() const override {
        if (incompatible_) return std::string("Not here.");
        return std::nullopt;
    }
    FilterResult applyToSequence(const FilterInput &, const FilterOptionsDictionary &, ProgressProtocol *,
                                 const std::string &) override {
        return nullptr;
    }

private:
    std::string cls_, name_, section_;
    bool incompatible_;
};

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> namesOf(const FilterDatabase::FilterList &list) {
    std::vector<std::string> names;
    for (const auto &f : list)
        names.push_back(f->localizedName());
    return names;
}

TEST(FilterDatabase, TableListsFortyFourFiltersInNineSections) {
    const auto table = FilterDatabase::filterTable();
    ASSERT_EQ(table.size(), 44u);
    std::map<std::string, int> sections;
    std::set<std::string> classes;
    int effects = 0, generators = 0;
    for (const FilterClassInfo &info : table) {
        ++sections[info.localizedSection];
        // Inserting into a set reports false for a name already there, which catches two rows with
        // the same class.
        EXPECT_TRUE(classes.insert(info.className).second) << info.className;
        // The two counts overlap. 42 of the 44 rows are not generator-only, which leaves two that
        // are, so at least three of the five generators also count as effects.
        effects += !info.isGeneratorOnly;
        generators += info.isGenerator;
        // Holds in both directions: a filter with a UI names its screen, and one without leaves it
        // empty.
        EXPECT_EQ(info.hasUI, std::string(info.screen) != "") << info.className;
        // Compares addresses, not contents. The table was taken by value, so it has to be a view
        // of the same rows that classInfo points into.
        EXPECT_EQ(FilterDatabase::classInfo(info.className), &info);
    }
    EXPECT_EQ(sections, (std::map<std::string, int>{{"Amplitude", 9},
                                                    {"AudioCopy & Paste", 2},
                                                    {"Frequency", 6},
                                                    {"Generate Audio", 5},
                                                    {"Grunging Up", 3},
                                                    {"Noise Control", 2},
                                                    {"Special FX", 6},
                                                    {"Technical", 3},
                                                    {"Time & Space", 8}}));
    EXPECT_EQ(effects, 42);
    EXPECT_EQ(generators, 5);
    EXPECT_EQ(FilterDatabase::classInfo("ClickTrack")->isGeneratorOnly, true);
    EXPECT_EQ(FilterDatabase::classInfo("ACPPaste")->isGenerator, true);
}

TEST(FilterDatabase, SectionsSortNamesLiterallyAndSkipIncompatibleFilters) {
    // Given out of order, with names that differ only in case. One section mixes a usable and an
    // incompatible filter, and another has nothing but an incompatible one.
    FilterDatabase db({
        std::make_shared<FakeFilter>("B", "beta", "One"),
        std::make_shared<FakeFilter>("A", "Alpha", "One"),
        std::make_shared<FakeFilter>("Z", "Zeta", "One"),
        std::make_shared<FakeFilter>("a", "alpha", "One"),
        std::make_shared<FakeFilter>("X", "Xylo", "two"),
        std::make_shared<FakeFilter>("N", "Never", "two", true),
        std::make_shared<FakeFilter>("O", "Only incompatible", "three", true),
    });
    ASSERT_EQ(db.sections().size(), 2u) << "a section of incompatible filters is not made";
    // Literal order goes by character code, so capitals come before small letters: A is 65, Z 90,
    // a 97 and b 98. Ignoring case would have put Zeta last.
    EXPECT_EQ(namesOf(db.sections().at("One")), (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta"}));
    EXPECT_EQ(namesOf(db.sections().at("two")), (std::vector<std::string>{"Xylo"}));
    EXPECT_EQ(db.filterNamed("Z")->localizedName(), "Zeta");
    EXPECT_FALSE(db.filterNamed("N"));
    // Seven filters went in and the two incompatible ones are left out here too.
    EXPECT_EQ(db.allFilters().size(), 5u);

    // A rebuild has to start from empty sections, or each name would now appear twice.
    db.rebuild(); // the same objects, the same result
    EXPECT_EQ(namesOf(db.sections().at("One")), (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta"}));
}

TEST(FilterDatabase, OnlyTableClassesRegister) {
    fnd::LogCapture log;
    // A working factory, so a refusal can only come from the class name.
    auto factory = [] { return std::make_shared<FakeFilter>("FlatteningFilter", "Base", "None"); };
    for (const char *base : {"FlatteningFilter", "IIRFilter", "GenericBandFilter", "Generator",
                             "CoreEffectFilter", "GrainBox", "AllPassDelayFilter", "RecordingFilter"})
        EXPECT_FALSE(FilterDatabase::registerFilterClass(base, factory)) << base;
    EXPECT_TRUE(log.contains("GrainBox is not one of the listed filters"));
    // The refused registration must leave nothing behind that could be made later.
    EXPECT_FALSE(FilterDatabase::makeFilter("GrainBox"));
}

// The shared registry lists exactly the table classes whose code is linked; with every filter
// present it is the full table.
TEST(FilterDatabase, SharedRegistryListsTheRegisteredTableClasses) {
    // Has to come before the registered names are read, as it is what brings in the linked
    // filters.
    VelmoraInstallFilterLibrary();
    std::vector<std::string> registered = FilterDatabase::registeredClassNames();
    if (registered.size() < 44) {
        // Stand in for one filter that has not landed, through the same registration path.
        for (const FilterClassInfo &info : FilterDatabase::filterTable()) {
            // Passes over classes that already have a factory, so the fake never competes with a
            // real filter.
            if (std::find(registered.begin(), registered.end(), info.className) != registered.end()) continue;
            // The factory is kept after this loop ends, so it captures its own copy of the row.
            const FilterClassInfo row = info;
            ASSERT_TRUE(FilterDatabase::registerFilterClass(row.className, [row] {
                return std::make_shared<FakeFilter>(row.className, row.localizedName, row.localizedSection);
            }));
            break;
        }
        // The earlier list was a copy and does not contain the class just added.
        registered = FilterDatabase::registeredClassNames();
    }
    FilterDatabase &shared = FilterDatabase::sharedDatabase();
    EXPECT_EQ(&shared, &FilterDatabase::sharedDatabase());

    std::set<std::string> listed;
    for (const auto &f : shared.allFilters())
        listed.insert(f->className());
    // Equal sets rule out both a missing class and an extra one. As incompatible filters are not
    // listed, this also needs every registered filter to be compatible.
    EXPECT_EQ(listed, std::set<std::string>(registered.begin(), registered.end()));
    for (const auto &[title, filters] : shared.sections())
        for (const auto &f : filters)
            EXPECT_EQ(title, FilterDatabase::classInfo(f->className())->localizedSection);

    const auto fresh = FilterDatabase::makeFilter(registered.front());
    ASSERT_TRUE(fresh);
    // Compares the pointers, so an equal but separate object passes.
    EXPECT_NE(fresh, shared.filterNamed(registered.front())) << "a private object, not the registry's";

    if (registered.size() == 44) {
        std::map<std::string, std::size_t> sizes;
        for (const auto &[title, filters] : shared.sections())
            sizes[title] = filters.size();
        EXPECT_EQ(sizes.size(), 9u);
        EXPECT_EQ(shared.allFilters().size(), 44u);
    }
}

} // namespace
