#pragma once

// The dictionary forms that project index archives store.
//
// A sequence: {"description": <description>, "list": [entry, ...], "xType": extract type}, with a
// wave block as [wave number, start, count] (the number indexes the archive's wavetable) and a
// silence block as [−channels, 0, count, silence folder]. OrvelWaveSequence writes and reads it
// (dictionaryRepresentationUsingWavetable, sequenceFromDictionary).
//
// A description: "sampleRate" (real), "format", "flags", "bytesPerPacket", "framesPerPacket",
// "bytesPerFrame", "channels", "bits" (integers). The reserved field is not written.

#include "core/storage/StreamDescription.h"
#include "platform/foundation/Value.h"

/** The dictionary form of a description. */
fnd::Value OrvelStreamDescriptionDictionary(const StreamDescription* description);

/** The description a dictionary holds; a missing or non-numeric key reads as 0 (and clears
    *valid when given), and so does the reserved field. */
StreamDescription OrvelStreamDescriptionFromDictionary(const fnd::Value& dictionary, bool* valid = nullptr);
