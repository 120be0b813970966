#pragma once

#include "platform/audio/units/AudioUnit.h"

#include <memory>
#include <vector>

/** Finds a platform audio component by type, subtype and manufacturer (0 matches anything). */
class OrvelUnitDescription {
public:
    /** Fills the record and finds the first matching component (null when none). */
    OrvelUnitDescription(OSType type, OSType subtype, OSType creator);
    /** Keeps the component and reads its description from the platform. */
    explicit OrvelUnitDescription(AudioComponent component);

    AudioComponent component() const { return component_; }
    const AudioComponentDescription& componentDescription() const { return componentDescription_; }

    static std::shared_ptr<OrvelUnitDescription> unitDescriptionWithType(OSType type, OSType subtype, OSType creator);
    /** Manufacturer 'appl', the maker of the platform's own units. */
    static std::shared_ptr<OrvelUnitDescription> appleUnitDescriptionWithType(OSType type, OSType subtype);
    static std::shared_ptr<OrvelUnitDescription> unitDescriptionForComponent(AudioComponent component);
    /** A description for every matching component, in the platform's order. */
    static std::vector<std::shared_ptr<OrvelUnitDescription>> unitDescriptionsMatchingType(OSType type, OSType subtype,
                                                                                           OSType creator);

private:
    AudioComponent component_ = nullptr;
    AudioComponentDescription componentDescription_;
};
