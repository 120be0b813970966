/*
 * Looks up platform audio components, either from a type, subtype and manufacturer or from a
 * component already in hand, and pairs the result with its description record. The static makers
 * wrap the two constructors in shared pointers, and the listing of matches builds its entries
 * through the component constructor.
 */
#include "core/engine/OrvelUnitDescription.h"

#include "platform/foundation/Log.h"

OrvelUnitDescription::OrvelUnitDescription(OSType type, OSType subtype, OSType creator) {
    componentDescription_.componentType = type;
    componentDescription_.componentSubType = subtype;
    componentDescription_.componentManufacturer = creator;
    // A null first argument starts the search at the head of the platform's list; callers must
    // check component() for null before using it.
    component_ = AudioComponentFindNext(nullptr, &componentDescription_);
}

OrvelUnitDescription::OrvelUnitDescription(AudioComponent component) : component_(component) {
    fnd::checkStatus(AudioComponentGetDescription(component, &componentDescription_));
}

std::shared_ptr<OrvelUnitDescription> OrvelUnitDescription::unitDescriptionWithType(OSType type, OSType subtype,
                                                                                   OSType creator) {
    return std::make_shared<OrvelUnitDescription>(type, subtype, creator);
}

std::shared_ptr<OrvelUnitDescription> OrvelUnitDescription::appleUnitDescriptionWithType(OSType type, OSType subtype) {
    return unitDescriptionWithType(type, subtype, kAudioUnitManufacturer_Apple);
}

std::shared_ptr<OrvelUnitDescription> OrvelUnitDescription::unitDescriptionForComponent(AudioComponent component) {
    return std::make_shared<OrvelUnitDescription>(component);
}

std::vector<std::shared_ptr<OrvelUnitDescription>>
OrvelUnitDescription::unitDescriptionsMatchingType(OSType type, OSType subtype, OSType creator) {
    AudioComponentDescription d;
    d.componentType = type;
    d.componentSubType = subtype;
    d.componentManufacturer = creator;
    std::vector<std::shared_ptr<OrvelUnitDescription>> out;
    // Passing the last match back in resumes the search after it, so the loop ends when the
    // platform answers null. No match gives an empty vector.
    for (AudioComponent c = AudioComponentFindNext(nullptr, &d); c; c = AudioComponentFindNext(c, &d))
        out.push_back(unitDescriptionForComponent(c));
    return out;
}
