/*
 * Turns sequences and their stream descriptions into the nested dictionaries of an archive, and
 * back. Writing walks the blocks in order and swaps each wave for a number the caller supplies, so
 * a dictionary can only be read with a wavetable that holds the same waves at the same numbers.
 * Reading repairs damage instead of giving up: it settles the description first, because its
 * channel count shapes the silence put in for bad entries, then the extract type, then the list
 * entry by entry.
 */
#include "core/storage/SequenceDictionary.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Writer and reader share these keys, and they are part of the stored form: changing one makes
// existing archives read as damaged.
const char* const kDescriptionKey = "description";
const char* const kListKey = "list";
const char* const kExtractKey = "xType";

/** An archived number as an unsigned 32-bit value, or nothing when it is missing, not a number,
    negative or too large: archives are outside input. */
std::optional<std::uint32_t> readU32(const fnd::Value& v) {
    const auto i = v.isNumber() ? v.integer() : std::nullopt;
    // Checked before the cast, which would otherwise turn −1 into 4294967295.
    if (!i || *i < 0 || *i > std::int64_t(UINT32_MAX))
        return std::nullopt;
    return std::uint32_t(*i);
}

} // namespace

fnd::Value OrvelStreamDescriptionDictionary(const StreamDescription* d) {
    // An empty dictionary reads back as zeros with *valid false, since every key is missing.
    if (!d)
        return fnd::Value::dictionary({});
    return fnd::Value::dictionary({
        {"sampleRate", d->mSampleRate},
        {"format", d->mFormatID},
        {"flags", d->mFormatFlags},
        {"bytesPerPacket", d->mBytesPerPacket},
        {"framesPerPacket", d->mFramesPerPacket},
        {"bytesPerFrame", d->mBytesPerFrame},
        {"channels", d->mChannelsPerFrame},
        {"bits", d->mBitsPerChannel},
    });
}

StreamDescription OrvelStreamDescriptionFromDictionary(const fnd::Value& dictionary, bool* valid) {
    StreamDescription d{AudioStreamBasicDescription{}};
    bool ok = dictionary.dictionary() != nullptr;
    const auto rate = dictionary["sampleRate"].real();
    ok = ok && rate;
    d.mSampleRate = rate.value_or(0);
    // Reads the key even when an earlier one failed, so a damaged description still yields the
    // fields that are good; sequenceFromDictionary relies on this to keep a usable channel count.
    auto field = [&](const char* key) {
        const auto v = readU32(dictionary[key]);
        ok = ok && v;
        return v.value_or(0);
    };
    d.mFormatID = field("format");
    d.mFormatFlags = field("flags");
    d.mBytesPerPacket = field("bytesPerPacket");
    d.mFramesPerPacket = field("framesPerPacket");
    d.mBytesPerFrame = field("bytesPerFrame");
    d.mChannelsPerFrame = field("channels");
    d.mBitsPerChannel = field("bits");
    d.mReserved = 0;
    if (valid)
        *valid = ok;
    return d;
}

fnd::Value OrvelWaveSequence::dictionaryRepresentationUsingWavetable(
    const std::function<std::uint32_t(const std::shared_ptr<OrvelWave3>&)>& referenceItem) const {
    fnd::Value::Array list;
    list.reserve(blocks_.size());
    for (const Block& b : blocks_) {
        if (auto wave = b->waveOrNil()) {
            // Asked once per wave block, not per wave: `referenceItem` must answer the same number
            // each time it is given the same wave.
            list.push_back(fnd::Value::array({std::int64_t(referenceItem(wave)), std::int64_t(b->startIndex()),
                                              std::int64_t(b->frameCount())}));
        } else {
            // The negative first number is what marks silence, as wave numbers start at 0: 500
            // frames of stereo silence become [−2, 0, 500, folder]. Widening comes before the
            // minus because negating an unsigned count would wrap.
            list.push_back(fnd::Value::array({-std::int64_t(b->channels()), std::int64_t(0),
                                              std::int64_t(b->frameCount()), b->silenceFolder()}));
        }
    }
    // The stored description goes out, not audioDescription(): a right-channel view of stereo
    // keeps 2 channels beside its extract type 2 and comes back as the same view.
    return fnd::Value::dictionary({
        {kDescriptionKey, OrvelStreamDescriptionDictionary(&myAudioDescription_)},
        {kListKey, fnd::Value(std::move(list))},
        {kExtractKey, std::int64_t(extractType_)},
    });
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::sequenceFromDictionary(
    const fnd::Value& dictionary, const std::vector<std::shared_ptr<OrvelWave3>>& wavetable,
    const std::string& audioFolder, bool* damaged) {
    bool bad = false;
    auto repair = [&](std::string_view what, std::int64_t a = 0, std::int64_t b = 0) {
        fnd::Log(what, a, b);
        bad = true;
    };
    if (!dictionary.dictionary())
        repair("Sequence: not a dictionary");

    bool descriptionOk = false;
    StreamDescription description = OrvelStreamDescriptionFromDictionary(dictionary[kDescriptionKey], &descriptionOk);
    const fnd::Value& list = dictionary[kListKey];
    if (!list.array())
        repair("Sequence: no block list");

    // Every block of the system is in the working format; anything else would give readers
    // channel counts and strides they cannot use.
    if (!descriptionOk || !description.isWorkingFormat()) {
        // The archived channel count is kept when it is 1 or 2, even if other fields are bad.
        // Otherwise the first entry naming a known wave decides, and stereo is the last resort.
        // With entries [−1, 0, 100] and [3, 0, 500], the silence is passed over and wave 3 gives
        // the count.
        std::uint32_t channels = description.mChannelsPerFrame;
        if (channels < 1 || channels > 2) {
            channels = 2;
            for (std::size_t i = 0; i < list.count(); ++i) {
                const auto n = list.at(i).at(0).integer();
                if (n && *n >= 0 && std::size_t(*n) < wavetable.size() && wavetable[std::size_t(*n)]) {
                    channels = wavetable[std::size_t(*n)]->channels();
                    break;
                }
            }
        }
        repair("Sequence: description of %d channels replaced by the working format with %d",
               description.mChannelsPerFrame, channels);
        description = StreamDescription::workingFormat(channels);
    }

    std::int32_t extract = OrvelExtractAll;
    const fnd::Value& xType = dictionary[kExtractKey];
    // A null value means type 0 and is no damage; a value such as 3 also gives 0 but counts as a
    // repair.
    if (!xType.isNull()) {
        const auto t = xType.isNumber() ? xType.integer() : std::nullopt;
        if (t && *t >= 0 && *t <= 2)
            extract = std::int32_t(*t);
        else
            repair("Sequence: extract type replaced by 0");
    }

    BlockList blocks;
    std::uint64_t total = 0;
    // Keeps the total within 32 bits, summing in 64 so the test itself cannot wrap. Only the block
    // that does not fit is dropped; a shorter one after it may still be added.
    auto add = [&](Block block) {
        if (total + block->sampleCount() > UINT32_MAX) {
            repair("Sequence: blocks past 2^32 frames dropped");
            return;
        }
        total += block->sampleCount();
        blocks.push_back(std::move(block));
    };
    for (std::size_t i = 0; i < list.count(); ++i) {
        const fnd::Value& entry = list.at(i);
        const auto number = entry.at(0).isNumber() ? entry.at(0).integer() : std::nullopt;
        // The 0 is a mere placeholder: an entry without a number is dropped below before it is
        // used.
        const std::int64_t waveNumber = number ? *number : 0;
        const auto count = readU32(entry.at(2));
        if (!entry.array() || !number || !count) {
            repair("Sequence: entry %d dropped", std::int64_t(i));
            continue;
        }
        if (waveNumber < 0) {
            // −1 and −2 give 1 and 2 channels; anything lower takes the description's count, which
            // has been repaired by now.
            std::uint32_t channels = waveNumber >= -2 ? std::uint32_t(-waveNumber) : 0;
            if (channels == 0) {
                repair("Sequence: silence of %d channels read as %d", -waveNumber, description.mChannelsPerFrame);
                channels = description.mChannelsPerFrame;
            }
            // The archived folder goes stale when a project is renamed, duplicated or moved,
            // and it is outside input: the loading project's folder takes its place.
            const std::string* stored = entry.at(3).string();
            const std::string& folder = !audioFolder.empty() ? audioFolder : stored ? *stored : audioFolder;
            add(OrvelWaveBlock::blockOfSilenceLength(*count, channels, folder));
            continue;
        }
        auto silence = [&](std::uint32_t frames) {
            add(OrvelWaveBlock::blockOfSilenceLength(frames, description.mChannelsPerFrame, audioFolder));
        };
        // A number past the table and an empty slot in it both end as null, and so as silence.
        const std::shared_ptr<OrvelWave3> wave =
            std::uint64_t(waveNumber) < wavetable.size() ? wavetable[std::size_t(waveNumber)] : nullptr;
        const auto start = readU32(entry.at(1));
        if (!wave || !start) {
            repair("Sequence: wave %d is unknown or its range bad; %d frames of silence instead", waveNumber, *count);
            silence(*count);
            continue;
        }
        const std::uint32_t length = wave->sampleCount();
        // For a wave of 1000 frames, [4, 900, 300] gives min(300, 100) = 100 frames of wave and
        // 200 of silence, so later blocks keep their positions. The test on the start comes first
        // because 1000 − 1200 would wrap to a huge length. A count of 0 adds no block.
        const std::uint32_t inside = *start >= length ? 0 : std::min(*count, length - *start);
        if (inside > 0)
            add(OrvelWaveBlock::blockWithWave(wave, *start, inside));
        if (inside < *count) {
            repair("Sequence: wave %d ends before the block; %d frames of silence instead", waveNumber, *count - inside);
            silence(*count - inside);
        }
    }
    // Set but never cleared, so one flag can gather the damage of several sequences; the caller
    // must start it at false.
    if (bad && damaged)
        *damaged = true;
    return sequenceWithBlocks(std::move(blocks), &description, extract);
}
