#pragma once

// The filter contract: every effect and generator of the editor is one VelmoraFilter.
//
// The registry (FilterDatabase) holds one object per listed class for the life of the process.
// A run is prepareWithOptions, applyToSequence, cleanupWithOptions, all on one thread (the
// editor's preview worker, an apply task's thread, or the main thread for a generator that
// creates a track), so one filter object serves one run at a time and may keep the state of the
// run in its fields. No filter code runs on the render thread.
//
// Optional members of the contract are virtual functions whose default does what "not
// implemented" means to their callers: no-op hooks, false flags and empty optionals.

#include "effects/framework/FilterOptions.h"
#include "effects/framework/ProgressProtocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class WaveSequenceAccess;
class OrvelWaveSequence;
class Document;
class DocumentController;
class VelmoraFilter;

/** The audio a filter works on: the editor's selection (never changed by the run), or null for
    a generator that creates a new track. */
using FilterInput = std::shared_ptr<const WaveSequenceAccess>;
/** A run's result: a new sequence, or null when the run was cancelled or gave up. */
using FilterResult = std::shared_ptr<const OrvelWaveSequence>;

/** A filter's parameter screen, as the framework sees it. The screens' library implements it
    (with its base screen) and registers a factory per filter class, so the DSP builds and tests
    without a display. Main thread only. */
class VelmoraFilterControllerProtocol {
public:
    virtual ~VelmoraFilterControllerProtocol() = default;
    /** Loads these options into the screen. */
    virtual void setFilterOptions(const FilterOptionsDictionary &options) = 0;
    /** A snapshot of the options the screen shows now; later changes on the screen do not
        reach it. */
    virtual FilterOptionsDictionary getFilterOptions() = 0;
    /** The audio the filter will process, for screens that show or measure it. */
    virtual void setSequence(std::shared_ptr<const WaveSequenceAccess> sequence) { (void)sequence; }
};

/** Makes a new parameter screen for a filter object. */
using FilterScreenFactory =
    std::function<std::shared_ptr<VelmoraFilterControllerProtocol>(VelmoraFilter &filter)>;

/** Installs the screen factory of a filter class (the screens' library calls it at start-up).
    Replaces an earlier one. Any thread; usually before the first screen is asked for. */
void FilterRegisterScreen(std::string className, FilterScreenFactory factory);
/** Whether a screen factory is registered for the class. */
bool FilterHasScreen(const std::string &className);

class VelmoraFilter {
public:
    virtual ~VelmoraFilter() = default;

    // Required members

    /** The stable class name: the registry's key and the "filter.lastUsed.<className>" key. A
        listed class answers its own name even when it derives from another listed class. */
    virtual std::string className() const = 0;
    /** The display name, a localisation key whose English text is itself; also the undo action
        name and the name of a track a generator creates. */
    virtual std::string localizedName() const = 0;
    /** The section title under which the browser lists the filter. */
    virtual std::string localizedSection() const = 0;
    /** A one-line description. */
    virtual std::string localizedDescription() const = 0;
    /** True when the filter has a parameter screen; false ones are applied at once, without
        options. */
    virtual bool hasUI() const = 0;
    /** The run: a new sequence from `sequence` (may be null for a generator in create mode) and
        `options`; progress goes to `progressTarget` when given; new waves go into `folder`, the
        project's audio folder. Null when cancelled or when the filter gave up. Never changes the
        input. */
    virtual FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                         ProgressProtocol *progressTarget, const std::string &folder) = 0;

    // Optional members

    /** A new parameter screen: by default the one the screens' library registered for
        className(), null when none is (or when the filter has no UI). */
    virtual std::shared_ptr<VelmoraFilterControllerProtocol> viewController();
    /** True when the filter makes audio rather than changing it (offered to insert and create). */
    virtual bool isGenerator() const { return false; }
    /** True when the filter makes sense only as a generator (not offered as an effect). */
    virtual bool isGeneratorOnly() const { return false; }
    /** A reason the filter cannot run here; the registry leaves such a filter out. */
    virtual std::optional<std::string> incompatibilityMessage() const { return std::nullopt; }
    /** Called once before the run, on the run's thread. */
    virtual void prepareWithOptions(const FilterOptionsDictionary &options) { (void)options; }
    /** Called once after the run, on the run's thread, whenever prepare was called; frees what
        prepare set up. */
    virtual void cleanupWithOptions(const FilterOptionsDictionary &options) { (void)options; }
    virtual std::optional<std::string> localizedFullDescription() const { return std::nullopt; }
    virtual std::optional<std::string> localizedShortDescription() const { return std::nullopt; }
    /** When set, the flattening driver renders the input with this many channels (1 or 2)
        instead of the input's own count. */
    virtual std::optional<std::uint32_t> forceChannelCount() const { return std::nullopt; }
    /** Called by the editor on the main thread 1 s after an apply's result replaced the
        selection. */
    virtual void postUpdateCallback(DocumentController *editor) { (void)editor; }
    /** Called by the browser right after it shows the filter's screen, when its delegate is a
        document editor. Not owned. */
    virtual void setDocument(Document *document) { (void)document; }
};

/** One complete run as every caller makes it: prepare, apply, cleanup, on the calling thread,
    with subnormal numbers flushed to zero for its duration. */
FilterResult FilterRun(VelmoraFilter &filter, const FilterInput &sequence,
                       const FilterOptionsDictionary &options, ProgressProtocol *progressTarget,
                       const std::string &folder);
