/*
 * Moves typed values in and out of audio units and turns stream descriptions into log text. The
 * public overloads only fix the value type; two templates do the work, taking the byte count from
 * that type and passing the status to the logger before returning it. Callers may therefore ignore
 * the result without losing the log entry. The printing function relies on the flag text function
 * for its flags line.
 */
#include "core/engine/OrvelUnitProperties.h"

#include "platform/foundation/Log.h"

namespace {

// T decides the size handed to the unit, so it must be the exact struct the property expects, not
// a type derived from it.
template <class T>
OSStatus setFixed(AudioUnit unit, AudioUnitPropertyID id, const T* value, AudioUnitScope scope, AudioUnitElement element) {
    const OSStatus st = AudioUnitSetProperty(unit, id, scope, element, value, UInt32(sizeof(T)));
    fnd::checkStatus(st);
    return st;
}

// Works in three steps: ask for the size, compare it with T, then read into a local copy. Any
// failing step skips the later ones, and one check at the end reports whichever status came out.
template <class T>
OSStatus getFixed(AudioUnit unit, AudioUnitPropertyID id, T* destination, AudioUnitScope scope, AudioUnitElement element) {
    UInt32 size = 0;
    OSStatus st = AudioUnitGetPropertyInfo(unit, id, scope, element, &size, nullptr);
    // For a UInt32 destination the limit is 4 bytes, so a property reporting 8 becomes an invalid
    // size error and is not read. A smaller property is accepted.
    if (st == noErr && size > sizeof(T)) st = kAudioUnitErr_InvalidPropertySize;
    if (st == noErr) {
        // The copy starts from the caller's present value, so if the unit writes fewer bytes than
        // T holds, the remaining bytes keep what they had. A failed read never reaches the
        // destination.
        T value = *destination;
        UInt32 room = UInt32(sizeof(T));
        st = AudioUnitGetProperty(unit, id, scope, element, &value, &room);
        if (st == noErr) *destination = value;
    }
    fnd::checkStatus(st);
    return st;
}

} // namespace

OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AudioStreamBasicDescription* value,
                              AudioUnitScope scope, AudioUnitElement element) {
    return setFixed(unit, id, value, scope, element);
}
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const UInt32* value, AudioUnitScope scope,
                              AudioUnitElement element) {
    return setFixed(unit, id, value, scope, element);
}
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AURenderCallbackStruct* value,
                              AudioUnitScope scope, AudioUnitElement element) {
    return setFixed(unit, id, value, scope, element);
}
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AUPreset* value, AudioUnitScope scope,
                              AudioUnitElement element) {
    return setFixed(unit, id, value, scope, element);
}
OSStatus OrvelSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AudioUnitConnection* value,
                              AudioUnitScope scope, AudioUnitElement element) {
    return setFixed(unit, id, value, scope, element);
}

OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, UInt32* destination, AudioUnitScope scope,
                              AudioUnitElement element) {
    return getFixed(unit, id, destination, scope, element);
}
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, StreamDescription* destination,
                              AudioUnitScope scope, AudioUnitElement element) {
    // The cast makes T the plain platform struct, so the size check and the read cover the base
    // part alone.
    return getFixed(unit, id, static_cast<AudioStreamBasicDescription*>(destination), scope, element);
}
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, AudioStreamBasicDescription* destination,
                              AudioUnitScope scope, AudioUnitElement element) {
    return getFixed(unit, id, destination, scope, element);
}
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, const AUPresetArray** destination,
                              AudioUnitScope scope, AudioUnitElement element) {
    // T is itself a pointer here: what gets read is the address of the unit's preset array, not
    // the array's contents.
    return getFixed(unit, id, destination, scope, element);
}
OSStatus OrvelGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, AUPreset* destination, AudioUnitScope scope,
                              AudioUnitElement element) {
    return getFixed(unit, id, destination, scope, element);
}

std::string OrvelFormatFlagsText(UInt32 flags) {
    static const char* const kNames[7] = {"Float",       "BigEndian",      "SignedInteger", "Packed",
                                          "AlignedHigh", "NonInterleaved", "NonMixable"};
    std::string text;
    // Bit n selects kNames[n]. Flags 41 are bits 0, 3 and 5 and give "Float Packed
    // NonInterleaved"; flags 0 give an empty text.
    for (int bit = 0; bit < 7; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (!text.empty()) text += ' ';
        text += kNames[bit];
    }
    // The mask clears the seven named bits. Flags 0x81 leave 0x80, so the text is "Float (plus
    // 128/80)", the same number in decimal and hex.
    const UInt32 rest = flags & ~0x7Fu;
    if (rest) text += fnd::format(" (plus %d/%x)", rest, rest);
    return text;
}

// The pointer is read without a check, so it must not be null.
void OrvelPrintStreamDescription(const AudioStreamBasicDescription* d) {
    static const char kLine[] = "- - - - - - - - - - - - - - - - - - - -";
    fnd::Log(kLine);
    fnd::Log("  Sample Rate:%f", d->mSampleRate);
    fnd::Log("  Format ID:%s", fnd::fourCCString(d->mFormatID));
    fnd::Log("  Format Flags:x%lX [%@]", (unsigned long)d->mFormatFlags, OrvelFormatFlagsText(d->mFormatFlags));
    fnd::Log("  Bytes per Packet:%ld", long(d->mBytesPerPacket));
    fnd::Log("  Frames per Packet:%ld", long(d->mFramesPerPacket));
    fnd::Log("  Bytes per Frame:%ld", long(d->mBytesPerFrame));
    fnd::Log("  Channels per Frame:%ld", long(d->mChannelsPerFrame));
    fnd::Log("  Bits per Channel:%ld", long(d->mBitsPerChannel));
    fnd::Log(kLine);
}
