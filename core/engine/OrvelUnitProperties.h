#pragma once

// Setting and reading unit properties, with every failing status logged as "AU Error %d / %x",
// and the texts of stream descriptions.

#include "core/storage/StreamDescription.h"
#include "platform/audio/units/AudioUnit.h"

#include <string>

/** Sets a value of a fixed type; its size is the type's own size. Answers the status (logged
    when not zero). */
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AudioStreamBasicDescription* value,
                              AudioUnitScope scope, AudioUnitElement element);
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const UInt32* value, AudioUnitScope scope,
                              AudioUnitElement element);
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AURenderCallbackStruct* value,
                              AudioUnitScope scope, AudioUnitElement element);
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AUPreset* value, AudioUnitScope scope,
                              AudioUnitElement element);
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AudioUnitConnection* value,
                              AudioUnitScope scope, AudioUnitElement element);

/** Asks the platform for the property's size, then reads it into `destination`; a property
    larger than the destination is refused (logged) and the destination left as it was. */
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, UInt32* destination, AudioUnitScope scope,
                              AudioUnitElement element);
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, StreamDescription* destination,
                              AudioUnitScope scope, AudioUnitElement element);
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, AudioStreamBasicDescription* destination,
                              AudioUnitScope scope, AudioUnitElement element);
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AUPresetArray** destination,
                              AudioUnitScope scope, AudioUnitElement element);
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, AUPreset* destination, AudioUnitScope scope,
                              AudioUnitElement element);

/** Logs the description, one field a line, between two dashed lines. */
void OrvelPrintStreamDescription(const AudioStreamBasicDescription* description);
/** The names of flag bits 0 to 6 joined by single blanks, then " (plus %d/%x)" with any other
    bits: 9 gives "Float Packed". */
std::string OrvelFormatFlagsText(UInt32 flags);
