/*
 * Keeps a process-wide table of screen factories by class name and carries out filter runs.
 * Registration fills the table, and a filter's default screen lookup copies its factory out and
 * calls it. Table access goes through one lock, while a run touches no shared state here.
 */
#include "effects/framework/VelmoraFilter.h"

#include "core/storage/OrvelWaveSequence.h"
#include "platform/dsp/ScopedFlushDenormals.h"

#include <map>
#include <mutex>

namespace {

struct ScreenTable {
    std::mutex lock;
    std::map<std::string, FilterScreenFactory, std::less<>> factories;
};

// Built on the first call, so a registration made during static initialisation finds a working
// table whatever the order of the source files.
ScreenTable &screens() {
    static ScreenTable table;
    return table;
}

} // namespace

void FilterRegisterScreen(std::string className, FilterScreenFactory factory) {
    ScreenTable &t = screens();
    std::lock_guard<std::mutex> guard(t.lock);
    // An empty factory unregisters the class, so a stored factory can be called without a check.
    if (factory)
        t.factories[std::move(className)] = std::move(factory);
    else
        t.factories.erase(className);
}

bool FilterHasScreen(const std::string &className) {
    ScreenTable &t = screens();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.factories.count(className) != 0;
}

std::shared_ptr<VelmoraFilterControllerProtocol> VelmoraFilter::viewController() {
    if (!hasUI()) return nullptr;
    FilterScreenFactory factory;
    {
        ScreenTable &t = screens();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.factories.find(className());
        if (it == t.factories.end()) return nullptr;
        factory = it->second;
    }
    // Called outside the lock: a screen may ask for other screens while it builds.
    return factory(*this);
}

FilterResult FilterRun(VelmoraFilter &filter, const FilterInput &sequence,
                       const FilterOptionsDictionary &options, ProgressProtocol *progressTarget,
                       const std::string &folder) {
    // Declared first, so it covers all three steps and ends when the function returns.
    dsp::ScopedFlushDenormals flush;
    filter.prepareWithOptions(options);
    FilterResult result = filter.applyToSequence(sequence, options, progressTarget, folder);
    filter.cleanupWithOptions(options);
    return result;
}
