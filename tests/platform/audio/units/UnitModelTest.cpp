// Component lookup, the property model and the converter's conversions.

#include "UnitTestSupport.h"

#include "platform/audio/units/AudioDevices.h"

#include <cmath>
#include <limits>

using namespace vtest;
using aud::makeDescription;
using aud::SampleKind;

namespace {

// Selects the manual device before each test creates its units, the hardware unit among them.
class UnitModel : public ::testing::Test {
protected:
    void SetUp() override { aud::AudioDevices::useManual(); }
};

// Walks the component list from the start (null) until the search returns null, and collects the
// subtypes in the order found.
std::vector<OSType> subtypesMatching(OSType type, OSType sub, OSType maker) {
    AudioComponentDescription d{type, sub, maker, 0, 0};
    std::vector<OSType> out;
    for (AudioComponent c = AudioComponentFindNext(nullptr, &d); c; c = AudioComponentFindNext(c, &d)) {
        AudioComponentDescription got;
        EXPECT_EQ(AudioComponentGetDescription(c, &got), noErr);
        out.push_back(got.componentSubType);
    }
    return out;
}

TEST_F(UnitModel, LookupTreatsZeroFieldsAsWildcards) {
    const OSType appl = kAudioUnitManufacturer_Apple;
    // The result is compared as a whole vector, so a missing, extra or reordered component fails.
    // The rows with an unknown subtype or maker expect an empty list, which shows that a field
    // other than zero has to match exactly.
    struct Case {
        OSType type, sub, maker;
        std::vector<OSType> expect;
    } cases[] = {
        {kAudioUnitType_Mixer, 0, 0, {kAudioUnitSubType_MultiChannelMixer, kAudioUnitSubType_AU3DMixerEmbedded}},
        {0, kAudioUnitSubType_AUiPodEQ, 0, {kAudioUnitSubType_AUiPodEQ}},
        {0, 0, appl,
         {kAudioUnitSubType_RemoteIO, kAudioUnitSubType_MultiChannelMixer, kAudioUnitSubType_AU3DMixerEmbedded,
          kAudioUnitSubType_AUConverter, kAudioUnitSubType_AUiPodEQ}},
        {kAudioUnitType_Effect, fnd::fourCC("pmeq"), appl, {}},
        {kAudioUnitType_Effect, fnd::fourCC("rvb2"), 0, {}},
        {kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, fnd::fourCC("xxxx"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(subtypesMatching(c.type, c.sub, c.maker), c.expect) << fnd::fourCCString(c.sub);

    // The pointer starts as a dummy value other than null and is never dereferenced; it shows that
    // a failed creation writes null and does not leave the caller's variable alone.
    AudioComponentInstance none = reinterpret_cast<AudioComponentInstance>(1);
    EXPECT_EQ(AudioComponentInstanceNew(nullptr, &none), kAudioComponentErr_NotFound);
    EXPECT_EQ(none, nullptr);
}

TEST_F(UnitModel, PropertySizesAreChecked) {
    OwnedUnit mixer(kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer);
    UInt32 size = 0;
    Boolean writable = 0;
    ASSERT_EQ(AudioUnitGetPropertyInfo(mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &size, &writable), noErr);
    EXPECT_EQ(size, sizeof(AudioStreamBasicDescription));
    EXPECT_TRUE(writable);
    // The writable flag is optional: null is passed for it here and must be accepted.
    ASSERT_EQ(AudioUnitGetPropertyInfo(mixer, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, &size, nullptr), noErr);
    EXPECT_EQ(size, sizeof(AudioUnitConnection));
    ASSERT_EQ(AudioUnitGetPropertyInfo(mixer, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &size, nullptr), noErr);
    EXPECT_EQ(size, sizeof(AURenderCallbackStruct));

    // A destination smaller than the value is refused and left untouched.
    unsigned char small[39];
    // A stream description takes 40 bytes, so this buffer is one byte short. The fill pattern
    // makes a partial copy visible, and the last byte is the one checked.
    std::memset(small, 0xAB, sizeof small);
    size = sizeof small;
    EXPECT_EQ(AudioUnitGetProperty(mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, small, &size),
              kAudioUnitErr_InvalidPropertySize);
    EXPECT_EQ(small[38], 0xAB);

    // Setting needs the value's own size (a 32-bit build's 8 or 12 bytes are refused).
    AURenderCallbackStruct cb{&Source::render, nullptr};
    // With 64-bit pointers the callback structure takes 16 bytes and 8 is refused; where pointers
    // have 32 bits, 8 is the full size and is accepted, hence the conditional expectation.
    EXPECT_EQ(AudioUnitSetProperty(mixer, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, 8),
              sizeof(AURenderCallbackStruct) == 8 ? noErr : kAudioUnitErr_InvalidPropertySize);
    AudioUnitConnection conn{};
    EXPECT_EQ(AudioUnitSetProperty(mixer, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, &conn, 12),
              kAudioUnitErr_InvalidPropertySize);

    // Scopes and elements.
    AudioStreamBasicDescription d = makeDescription(SampleKind::Int16, 2, true);
    EXPECT_EQ(setFormat(mixer, kAudioUnitScope_Global, 0, d), kAudioUnitErr_InvalidScope);
    // A new multichannel mixer has input buses 0 to 7, so 8 is the first one outside.
    EXPECT_EQ(setFormat(mixer, kAudioUnitScope_Input, 8, d), kAudioUnitErr_InvalidElement);
    // The property number is unknown to the unit, and that has to be reported whatever the data
    // and size are.
    EXPECT_EQ(AudioUnitSetProperty(mixer, 9999, kAudioUnitScope_Global, 0, &d, sizeof d), kAudioUnitErr_InvalidProperty);
}

// Runs one table of changes twice, first on initialised units and then on uninitialised ones. What
// the second run leaves behind is then read back, so the checks further down depend on the table's
// values.
TEST_F(UnitModel, FormatsCountsAndEnableIOChangeOnlyWhileUninitialised) {
    OwnedUnit mixer(kAudioUnitType_Mixer, kAudioUnitSubType_AU3DMixerEmbedded);
    OwnedUnit io(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
    const AudioStreamBasicDescription int16 = makeDescription(SampleKind::Int16, 2, true);
    const UInt32 buses = 34, one = 1, frames = 2048;
    Source src{int16, [](UInt32, double) { return 0.0f; }};

    // Each row wraps one property call. The last two may change at any time, since the graph tests
    // connect, disconnect and replace callbacks while audio is running.
    struct Change {
        const char* name;
        std::function<OSStatus()> apply;
        bool refusedWhileInitialised;
    } changes[] = {
        {"bus count", [&] { return AudioUnitSetProperty(mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses, 4); }, true},
        {"bus format", [&] { return setFormat(mixer, kAudioUnitScope_Input, 3, int16); }, true},
        {"max frames", [&] { return AudioUnitSetProperty(mixer, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, 4); }, true},
        {"enable input", [&] { return AudioUnitSetProperty(io, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4); }, true},
        {"callback", [&] { return setCallback(mixer, 2, &Source::render, &src); }, false},
        {"connection", [&] { return connect(io, 1, mixer, 1); }, false},
    };
    ASSERT_EQ(AudioUnitInitialize(mixer), noErr);
    ASSERT_EQ(AudioUnitInitialize(io), noErr);
    for (const Change& c : changes)
        EXPECT_EQ(c.apply(), c.refusedWhileInitialised ? kAudioUnitErr_Initialized : noErr) << c.name;
    ASSERT_EQ(AudioUnitUninitialize(mixer), noErr);
    ASSERT_EQ(AudioUnitUninitialize(io), noErr);
    // Now every change must succeed, the ones refused before as well as the callback and
    // connection that are already in place.
    for (const Change& c : changes) EXPECT_EQ(c.apply(), noErr) << c.name;

    UInt32 got = 0, size = 4;
    ASSERT_EQ(AudioUnitGetProperty(mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &got, &size), noErr);
    // Confirms that the second run really stored the count and did not merely answer noErr.
    EXPECT_EQ(got, 34u);
    AudioStreamBasicDescription f;
    size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 3, &f, &size), noErr);
    // Compares all bytes of the description, so each field has to come back as it was set on bus
    // 3.
    EXPECT_EQ(std::memcmp(&f, &int16, sizeof f), 0);
    // Bus 1 adopted the microphone's client format from its connection.
    ASSERT_EQ(AudioUnitGetProperty(mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &f, &size), noErr);
    EXPECT_EQ(f.mFormatFlags, kAudioFormatFlagsNativeFloatPacked);

    // Formats we do not carry, and rate conversion, are refused.
    AudioStreamBasicDescription bad = int16;
    // Each refused format starts as a copy of the valid int16 one with a single field changed, so
    // the refusal can be traced to that field.
    bad.mChannelsPerFrame = 6;
    EXPECT_EQ(setFormat(mixer, kAudioUnitScope_Input, 0, bad), kAudioUnitErr_FormatNotSupported);
    bad = int16;
    // A mixer bus refuses a foreign rate as soon as the format is set, whereas the converter
    // accepts it then and refuses at initialisation.
    bad.mSampleRate = 48000;
    EXPECT_EQ(setFormat(mixer, kAudioUnitScope_Input, 0, bad), kAudioUnitErr_FormatNotSupported);
    bad = int16;
    // Two int16 channels need 4 bytes per packed frame, so 2 contradicts the other fields.
    bad.mBytesPerFrame = 2;
    EXPECT_EQ(setFormat(mixer, kAudioUnitScope_Input, 0, bad), kAudioUnitErr_FormatNotSupported);
    // The mixer is uninitialised by now, so the refusal concerns the value itself; 34 was accepted
    // above.
    const UInt32 tooMany = 65;
    EXPECT_EQ(AudioUnitSetProperty(mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &tooMany, 4),
              kAudioUnitErr_InvalidPropertyValue);
}

// Converter ---------------------------------------------------------------------------------------

/** A source that hands out fixed buffers (one per channel when non-interleaved). */
struct RawSource {
    // The outer vector follows the buffer list: one entry for interleaved audio, one per channel
    // otherwise.
    std::vector<std::vector<unsigned char>> buffers;
    static OSStatus render(void* ctx, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                           AudioBufferList* io) {
        auto* s = static_cast<RawSource*>(ctx);
        // Checks that the converter asks in the layout set on its input. The distinct negative
        // codes tell a wrong buffer count (-1) from a buffer that is too small (-2), and the
        // render then fails in the test.
        if (io->mNumberBuffers != s->buffers.size()) return -1;
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            // A larger destination is allowed; only the fixed bytes are copied. The requested
            // frame count is ignored, so the caller has to ask for as many frames as the source
            // holds.
            if (io->mBuffers[b].mDataByteSize < s->buffers[b].size()) return -2;
            std::memcpy(io->mBuffers[b].mData, s->buffers[b].data(), s->buffers[b].size());
        }
        return noErr;
    }
};

// Turns typed samples into raw bytes in the machine's own order, so that sources and results of
// different sample types fit one table. Callers name T explicitly, which lets integer literals
// become floats.
template <class T>
std::vector<unsigned char> bytesOf(std::initializer_list<T> v) {
    std::vector<unsigned char> out(v.size() * sizeof(T));
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
}

TEST_F(UnitModel, ConverterConvertsBetweenEveryFormWeCarry) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One int16 step as a float: 1.5 * q is a tie that goes to 2, and 40000 * q lies above 1 and
    // is clamped to 32767.
    const float q = 1.0f / 32768;
    // In 8.24 fixed point 1.0 is 16,777,216, so 0.5 becomes 8,388,608 and -2 becomes -33,554,432.
    // 200 does not fit, as the range ends just below 128, and is clamped to the largest 32-bit
    // integer.
    struct Case {
        const char* name;
        AudioStreamBasicDescription from, to;
        // One inner vector per buffer: a non-interleaved target expects two, the first with the
        // left samples and the second with the right.
        std::vector<std::vector<unsigned char>> in, expect;
    } cases[] = {
        {"int16 -> float", makeDescription(SampleKind::Int16, 2, true), makeDescription(SampleKind::Float32, 2, true),
         {bytesOf<std::int16_t>({16384, -32768, 1, 32767})},
         {bytesOf<float>({0.5f, -1.0f, q, 32767 * q})}},
        {"float -> int16: half to even, clamped, NaN to 0", makeDescription(SampleKind::Float32, 2, true),
         makeDescription(SampleKind::Int16, 2, true),
         {bytesOf<float>({0.5f, -1.5f, nan, 1.5f * q, 2.5f * q, -0.5f * q, 40000 * q, -0.75f})},
         {bytesOf<std::int16_t>({16384, -32768, 0, 2, 2, 0, 32767, -24576})}},
        {"interleaved -> non-interleaved", makeDescription(SampleKind::Float32, 2, true),
         makeDescription(SampleKind::Float32, 2, false), {bytesOf<float>({1, 2, 3, 4})},
         {bytesOf<float>({1, 3}), bytesOf<float>({2, 4})}},
        {"mono -> stereo duplicates", makeDescription(SampleKind::Float32, 1, true),
         makeDescription(SampleKind::Int16, 2, true), {bytesOf<float>({0.5f, -0.25f})},
         {bytesOf<std::int16_t>({16384, 16384, -8192, -8192})}},
        {"stereo -> mono keeps the left", makeDescription(SampleKind::Int16, 2, true),
         makeDescription(SampleKind::Float32, 1, true), {bytesOf<std::int16_t>({100, -7, 200, -7})},
         {bytesOf<float>({100 * q, 200 * q})}},
        {"float -> 8.24, clamped", makeDescription(SampleKind::Float32, 2, true),
         makeDescription(SampleKind::Fixed824, 2, false), {bytesOf<float>({0.5f, -2.0f, 200.0f, nan})},
         {bytesOf<std::int32_t>({8388608, 2147483647}), bytesOf<std::int32_t>({-33554432, 0})}},
        {"8.24 -> int16", makeDescription(SampleKind::Fixed824, 1, false), makeDescription(SampleKind::Int16, 1, true),
         {bytesOf<std::int32_t>({8388608, -16777216})}, {bytesOf<std::int16_t>({16384, -32768})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new converter for each case, so no format or state carries over from the one before.
        OwnedUnit conv(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
        RawSource src{c.in};
        ASSERT_EQ(setFormat(conv, kAudioUnitScope_Input, 0, c.from), noErr);
        ASSERT_EQ(setFormat(conv, kAudioUnitScope_Output, 0, c.to), noErr);
        ASSERT_EQ(setCallback(conv, 0, &RawSource::render, &src), noErr);
        ASSERT_EQ(AudioUnitInitialize(conv), noErr);
        // The layout of the target format tells how many buffers the output list needs: one when
        // interleaved, one per channel when not.
        aud::PcmLayout l;
        ASSERT_TRUE(aud::pcmLayout(c.to, &l));
        // Derived from the first input buffer: four int16 samples are 8 bytes, and at 4 bytes per
        // stereo frame that makes 2 frames.
        const UInt32 frames = UInt32(c.in[0].size() / (c.from.mBytesPerFrame));
        AudioBufferListStorage<2> out;
        out.mNumberBuffers = l.bufferCount();
        // Null data asks the unit to supply its own buffers. After the render the list points at
        // memory of the converter, which is read below while the converter still exists.
        for (UInt32 b = 0; b < l.bufferCount(); ++b) out.mBuffers[b] = AudioBuffer{1, 0, nullptr};
        AudioTimeStamp ts;
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(AudioUnitRender(conv, &flags, &ts, 0, frames, out.list()), noErr);
        ASSERT_EQ(c.expect.size(), l.bufferCount());
        for (UInt32 b = 0; b < l.bufferCount(); ++b) {
            ASSERT_EQ(out.mBuffers[b].mDataByteSize, c.expect[b].size());
            // The comparison is on bytes, with no tolerance, so even a difference in the last bit
            // of a float fails.
            EXPECT_EQ(std::memcmp(out.mBuffers[b].mData, c.expect[b].data(), c.expect[b].size()), 0) << "buffer " << b;
        }
    }
}

TEST_F(UnitModel, ConverterRefusesRateConversionAndOversizedSlices) {
    OwnedUnit conv(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
    // The output keeps its default rate, so the two sides differ. Setting the format succeeds
    // because the rates are compared only when the unit is initialised.
    AudioStreamBasicDescription in = makeDescription(SampleKind::Int16, 2, true, 22050);
    ASSERT_EQ(setFormat(conv, kAudioUnitScope_Input, 0, in), noErr);
    EXPECT_EQ(AudioUnitInitialize(conv), kAudioUnitErr_FormatNotSupported);
    in.mSampleRate = 44100;
    // The failed initialisation left the unit uninitialised, so the format can still be corrected
    // and a second attempt succeeds.
    ASSERT_EQ(setFormat(conv, kAudioUnitScope_Input, 0, in), noErr);
    ASSERT_EQ(AudioUnitInitialize(conv), noErr);
    AudioBufferListStorage<1> out;
    out.mBuffers[0] = AudioBuffer{2, 0, nullptr};
    AudioTimeStamp ts;
    // 4,097 is one frame above the default limit. Nothing is connected yet, so this also shows
    // that the slice length is checked before the missing input is reported.
    EXPECT_EQ(AudioUnitRender(conv, nullptr, &ts, 0, 4097, out.list()), kAudioUnitErr_TooManyFramesToProcess);
    // Unconnected: the render says so rather than inventing audio.
    EXPECT_EQ(AudioUnitRender(conv, nullptr, &ts, 0, 16, out.list()), kAudioUnitErr_NoConnection);
}

} // namespace
