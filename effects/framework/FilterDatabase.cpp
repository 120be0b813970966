/*
 * Keeps a fixed table of the known filters, a map of factories registered under those class names,
 * and a sectioned list of filter objects built from both. Registration has to come before the
 * first call of sharedDatabase, which walks the table once, makes one object for each name that
 * has a factory and sorts the objects into sections. Later registrations still change what
 * makeFilter returns but not that shared list. The map has a mutex because registering and looking
 * up may happen on different threads; the sections are filled by rebuild and then just read by the
 * lookups.
 */
#include "effects/framework/FilterDatabase.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace {

// Names for the three flag columns of the table, in the order hasUI, isGenerator, isGeneratorOnly.
// "Click Track" with UI, Gen, Only has controls and is purely a generator, while "Synthesiser"
// with UI, Gen, NotOnly is a generator but not purely one.
constexpr bool UI = true, NoUI = false, Gen = true, NoGen = false, Only = true, NotOnly = false;

// In the order of the browser's effects mode: sections case-insensitively, names literally.
constexpr std::array<FilterClassInfo, 44> kTable{{
    {"DuckingFilter", "Fade Down & Up (Ducking)", "Amplitude", UI, NoGen, NotOnly, "DuckingController"},
    {"FadeIn", "Fade In", "Amplitude", NoUI, NoGen, NotOnly, ""},
    {"FadeOut", "Fade Out", "Amplitude", NoUI, NoGen, NotOnly, ""},
    {"BasicGain", "Gain", "Amplitude", UI, NoGen, NotOnly, "GainController"},
    {"AmplitudeCompressionFilter", "Gain Compressor", "Amplitude", UI, NoGen, NotOnly,
     "AmplitudeCompressionController"},
    {"Normalise", "Normalise", "Amplitude", UI, NoGen, NotOnly, "NormaliseController"},
    {"PeakLimiterFilter", "Peak Limiter", "Amplitude", UI, NoGen, NotOnly, "PeakLimiterController"},
    {"Silence", "Silence", "Amplitude", NoUI, NoGen, NotOnly, ""},
    {"LevelSmoothingFilter", "Vocal Levels Smoother", "Amplitude", UI, NoGen, NotOnly,
     "LevelSmoothingController"},
    {"ACPCopy", "AudioCopy", "AudioCopy & Paste", NoUI, NoGen, NotOnly, ""},
    {"ACPPaste", "AudioPaste", "AudioCopy & Paste", UI, Gen, NotOnly, "AudioPasteController"},
    {"FrequencyBoostFilter", "Frequency Booster", "Frequency", UI, NoGen, NotOnly, "BandFilterController"},
    {"FrequencyCutFilter", "Frequency Filter", "Frequency", UI, NoGen, NotOnly, "BandFilterController"},
    {"ChebyshevFilter", "Frequency Filter (Advanced)", "Frequency", UI, NoGen, NotOnly,
     "ChebyshevFilterController"},
    {"PitchBendFilter", "Pitch Bend", "Frequency", UI, NoGen, NotOnly, "PitchBendController"},
    {"PitchShiftFilter", "Pitch Shift", "Frequency", UI, NoGen, NotOnly, "PitchShiftController"},
    {"iPodEQFilter", "Preset EQ", "Frequency", UI, NoGen, NotOnly, "GenericPresetAndStrengthController"},
    {"GrainChaosFilter", "Chaotic Grains", "Generate Audio", UI, NoGen, NotOnly, "GrainChaosController"},
    {"ClickTrack", "Click Track", "Generate Audio", UI, Gen, Only, "ClickTrackController"},
    {"SilenceInsert", "Silence", "Generate Audio", UI, Gen, Only, "GeneratorController"},
    {"WaveSynthesiser", "Synthesiser", "Generate Audio", UI, Gen, NotOnly, "WaveSynthesiserController"},
    {"WhiteNoiseSynthesiser", "White Noise", "Generate Audio", UI, Gen, NotOnly, "GeneratorController"},
    {"BitCrusherFilter", "Bit Crusher", "Grunging Up", UI, NoGen, NotOnly,
     "GenericPresetAndStrengthController"},
    {"FuzzboxFilter", "Fuzz Box", "Grunging Up", UI, NoGen, NotOnly, "FuzzboxController"},
    {"GramophoneFilter", "Gramophone", "Grunging Up", UI, NoGen, NotOnly, "GramophoneFilterController"},
    {"DepopFilter", "Depop/Seam Welder", "Noise Control", NoUI, NoGen, NotOnly, ""},
    {"NoiseGateFilter", "Noise Gate", "Noise Control", UI, NoGen, NotOnly, "NoiseGateController"},
    {"ChorusFilter", "Chorus", "Special FX", UI, NoGen, NotOnly, "ChorusFilterController"},
    {"FlangeFilter", "Flanger", "Special FX", UI, NoGen, NotOnly, "FlangeFilterController"},
    {"ModulationFilter", "Modulation", "Special FX", UI, NoGen, NotOnly, "ModulationFilterController"},
    {"MonsterVoiceFilter", "Monster Voice", "Special FX", UI, NoGen, NotOnly, "MonsterVoiceFilterController"},
    {"PhaserFilter", "Phaser", "Special FX", UI, NoGen, NotOnly, "PhaserFilterController"},
    {"ResonanceFilter", "Resonance", "Special FX", UI, NoGen, NotOnly, "ResonanceController"},
    {"DCOffset", "DC Offset", "Technical", UI, NoGen, NotOnly, "DCOffsetController"},
    {"DCInsideOut", "Fix signed/unsigned", "Technical", NoUI, NoGen, NotOnly, ""},
    {"DCInverse", "Invert Signal", "Technical", NoUI, NoGen, NotOnly, ""},
    {"SimpleDelayEcho", "Digital Echo", "Time & Space", UI, NoGen, NotOnly, "DelayController"},
    {"LoopFilter", "Loop", "Time & Space", UI, NoGen, NotOnly, "LoopFilterController"},
    {"ExperimentalReverbFilter2Home", "Reverb", "Time & Space", UI, NoGen, NotOnly, "HomeReverbController"},
    {"ExperimentalReverbFilter2", "Reverb (Advanced)", "Time & Space", UI, NoGen, NotOnly,
     "ReverbController"},
    {"Reverse", "Reverse", "Time & Space", NoUI, NoGen, NotOnly, ""},
    {"SoftLoopFilter", "Soften Loop", "Time & Space", UI, NoGen, NotOnly, "SoftLoopFilterController"},
    {"StereoSpacialiser", "Stereo Spacialiser", "Time & Space", UI, NoGen, NotOnly,
     "StereoSpacialiserController"},
    {"TimeStretchFilter", "Time Stretch", "Time & Space", UI, NoGen, NotOnly, "TimeStretchController"},
}};

// The lock guards the map. The transparent comparison std::less<> lets find and count take a
// string view without building a std::string for each lookup.
struct Constructors {
    std::mutex lock;
    std::map<std::string, FilterFactory, std::less<>> byName;
};

// Created on first use, so a registration made while static objects of other source files are
// being constructed already finds a working map.
Constructors &constructors() {
    static Constructors c;
    return c;
}

// Returns a copy of the factory, empty when none is registered. The lock is released before the
// caller runs it, so a factory may itself use the registry without deadlocking on this
// non-recursive mutex.
FilterFactory constructorFor(std::string_view className) {
    Constructors &c = constructors();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.byName.find(className);
    return it == c.byName.end() ? FilterFactory() : it->second;
}

} // namespace

std::span<const FilterClassInfo> FilterDatabase::filterTable() { return kTable; }

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid for the whole process; an unlisted name gives null.
const FilterClassInfo *FilterDatabase::classInfo(std::string_view className) {
    for (const FilterClassInfo &info : kTable)
        if (className == info.className) return &info;
    return nullptr;
}

// Refuses names outside the table, since sharedDatabase and registeredClassNames walk the table
// and would not come across them. A second factory for the same name replaces the first.
bool FilterDatabase::registerFilterClass(std::string_view className, FilterFactory factory) {
    if (!classInfo(className)) {
        fnd::Log("Filter class %@ is not one of the listed filters", className);
        return false;
    }
    Constructors &c = constructors();
    std::lock_guard<std::mutex> guard(c.lock);
    // An empty factory removes the registration; this answers true even if there was none to
    // remove.
    if (factory)
        c.byName[std::string(className)] = std::move(factory);
    else
        c.byName.erase(std::string(className));
    return true;
}

// Runs the factory on each call and leaves the database's own list alone. The result is null when
// the name has no factory.
std::shared_ptr<VelmoraFilter> FilterDatabase::makeFilter(std::string_view className) {
    FilterFactory factory = constructorFor(className);
    return factory ? factory() : nullptr;
}

// Walks the table instead of the map, so the names come in the table's order, by section, and not
// alphabetically by class name.
std::vector<std::string> FilterDatabase::registeredClassNames() {
    std::vector<std::string> names;
    Constructors &c = constructors();
    std::lock_guard<std::mutex> guard(c.lock);
    for (const FilterClassInfo &info : kTable)
        if (c.byName.count(info.className)) names.emplace_back(info.className);
    return names;
}

// Compares what the filter answers with the row of its class name; the controller column is not
// compared. No value means agreement. A DCOffset that denied having a UI would give: DCOffset:
// hasUI "NO" instead of "YES".
std::optional<std::string> FilterDatabase::tableMismatch(const VelmoraFilter &filter) {
    const FilterClassInfo *info = classInfo(filter.className());
    if (!info) return fnd::format("%@ is not a listed class", filter.className());
    std::string differences;
    // Appends one difference, with a comma before it unless it is the first, so a single message
    // carries them all.
    auto differ = [&differences](const char *what, const std::string &is, const std::string &listed) {
        if (is != listed)
            differences += fnd::format("%s%s \"%@\" instead of \"%@\"", differences.empty() ? "" : ", ", what,
                                       is, listed);
    };
    auto flag = [](bool b) { return std::string(b ? "YES" : "NO"); };
    differ("name", filter.localizedName(), info->localizedName);
    differ("section", filter.localizedSection(), info->localizedSection);
    differ("hasUI", flag(filter.hasUI()), flag(info->hasUI));
    differ("isGenerator", flag(filter.isGenerator()), flag(info->isGenerator));
    differ("isGeneratorOnly", flag(filter.isGeneratorOnly()), flag(info->isGeneratorOnly));
    if (differences.empty()) return std::nullopt;
    return fnd::format("%@: %@", filter.className(), differences);
}

FilterDatabase::FilterDatabase() = default;

// Takes the given filters as they are, without the table, the factories or the mismatch check;
// null entries are skipped by rebuild.
FilterDatabase::FilterDatabase(FilterList filters) : candidates_(std::move(filters)) { rebuild(); }

FilterDatabase &FilterDatabase::sharedDatabase() {
    // The initialiser of a local static runs once even if several threads arrive together; the
    // others wait until the list is complete.
    static FilterDatabase *shared = [] {
        auto *db = new FilterDatabase(); // lives as long as the process, like its filters
        for (const FilterClassInfo &info : kTable) {
            // A listed name without a factory, or whose factory returns null, is left out without
            // a log line.
            FilterFactory factory = constructorFor(info.className);
            if (!factory) continue;
            std::shared_ptr<VelmoraFilter> filter = factory();
            if (!filter) continue;
            // Listed as it answers; the log line points at the slip (typically a subclass
            // answering its base's class name).
            if (filter->className() != info.className)
                fnd::Log("Filter %@ answers the class name %@", info.className, filter->className());
            else if (auto mismatch = tableMismatch(*filter))
                fnd::Log("Filter %@ differs from its listing", *mismatch);
            db->candidates_.push_back(std::move(filter));
        }
        db->rebuild();
        return db;
    }();
    return *shared;
}

// Groups the candidates by section afresh, sorts each group and then replaces the old sections in
// one step. Since candidates_ is kept, another call asks each filter about its compatibility
// again. A section without a usable filter does not appear.
void FilterDatabase::rebuild() {
    building_.clear();
    for (const auto &filter : candidates_)
        if (filter) foundFilter(filter);
    Sections sorted;
    for (auto &[title, list] : building_) {
        FilterList filters = list;
        // Plain string comparison puts a name before its longer forms, so "Reverb" precedes
        // "Reverb (Advanced)", and capitals before small letters. The stable sort keeps filters of
        // equal name in candidate order.
        std::stable_sort(filters.begin(), filters.end(), [](const auto &a, const auto &b) {
            return a->localizedName() < b->localizedName();
        });
        sorted.emplace(title, std::move(filters));
    }
    building_.clear();
    sections_ = std::move(sorted);
}

// A filter with an incompatibility message is dropped here, which also hides it from allFilters
// and filterNamed.
void FilterDatabase::foundFilter(std::shared_ptr<VelmoraFilter> filter) {
    if (!filter) return;
    if (filter->incompatibilityMessage()) return;
    // The section title is fetched before push_back takes over the pointer, so the filter is still
    // there to be asked.
    building_[filter->localizedSection()].push_back(std::move(filter));
}

// Joins the sections in their map order, each already sorted by name, into a new list that shares
// the filter objects.
FilterDatabase::FilterList FilterDatabase::allFilters() const {
    FilterList all;
    for (const auto &[title, list] : sections_)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

// Compares the class name the filter itself answers, not the table name it was made under. If two
// filters answer the same name, the first in section order is returned; null means none was found.
std::shared_ptr<VelmoraFilter> FilterDatabase::filterNamed(std::string_view className) const {
    for (const auto &[title, list] : sections_)
        for (const auto &f : list)
            if (f->className() == className) return f;
    return nullptr;
}
