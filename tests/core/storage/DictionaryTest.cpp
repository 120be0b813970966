/*
 * Checks the archived form of a sequence: a dictionary with a stream description, an extract type
 * and a list of blocks. Writing turns waves into numbers through a callback, and reading turns the
 * numbers back into waves through a table in the same order. The first tests require an exact
 * round trip. The others feed damaged dictionaries and require a usable sequence, a raised damage
 * flag and a log entry instead of a failure.
 */
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/SequenceDictionary.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"
#include "tests/core/storage/SequenceFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>

using namespace vtest;
using fnd::Value;

namespace {

/** Numbers waves in order of first reference, as the archive writer's table does. */
struct Wavetable {
    // The position of a wave here is the number written into the list, so entries must not be
    // reordered or removed once handed out.
    std::vector<std::shared_ptr<OrvelWave3>> items;
    std::uint32_t reference(const std::shared_ptr<OrvelWave3>& w) {
        // Waves are compared by pointer: two objects for the same file would get two numbers.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == w) return std::uint32_t(i);
        items.push_back(w);
        return std::uint32_t(items.size() - 1);
    }
    auto fn() {
        // The function captures this object's address, so the table has to outlive it.
        return [this](const std::shared_ptr<OrvelWave3>& w) { return reference(w); };
    }
};

Value description(std::uint32_t channels) {
    const StreamDescription d = StreamDescription::workingFormat(channels);
    return OrvelStreamDescriptionDictionary(&d);
}

/** "w<start>+<count>" for a wave block, "s<channels>x<count>" for silence. */
std::vector<std::string> shape(const OrvelWaveSequence& s) {
    std::vector<std::string> v;
    for (const auto& b : s.blocks())
        v.push_back(b->isSilence() ? "s" + std::to_string(b->channels()) + "x" + std::to_string(b->frameCount())
                                   : "w" + std::to_string(b->startIndex()) + "+" + std::to_string(b->frameCount()));
    return v;
}

} // namespace

TEST(DictionaryTest, DescriptionRoundTrip) {
    StreamDescription d = StreamDescription::workingFormat(2);
    // The reserved field is not archived. It gets a value here to show that it is dropped, and is
    // cleared below because reading gives 0.
    d.mReserved = 7;
    const Value v = OrvelStreamDescriptionDictionary(&d);
    EXPECT_EQ(v.count(), 8u) << "no reserved field";
    EXPECT_EQ(v["sampleRate"].type(), Value::Type::Real);
    EXPECT_EQ(v["channels"].integer(), 2);
    // Two channels of 4-byte floats make 8 bytes.
    EXPECT_EQ(v["bytesPerFrame"].integer(), 8);
    bool valid = false;
    const StreamDescription back = OrvelStreamDescriptionFromDictionary(v, &valid);
    EXPECT_TRUE(valid);
    d.mReserved = 0;
    EXPECT_EQ(back, d);

    // The flag is still true from the reading above, so the call has to clear it. Good fields are
    // kept, while missing or wrongly typed ones stay 0.
    const StreamDescription partial =
        OrvelStreamDescriptionFromDictionary(Value::dictionary({{"channels", 1}, {"bits", "32"}}), &valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(partial.mChannelsPerFrame, 1u);
    EXPECT_EQ(partial.mBitsPerChannel, 0u) << "a string is no number";
    EXPECT_EQ(partial.mFormatID, 0u);
    EXPECT_EQ(partial.mSampleRate, 0.0);
}

TEST(DictionaryTest, SequenceRoundTrip) {
    TempDir dir, other;
    auto a = staircaseWave(dir.path(), 100, 2);
    auto b = staircaseWave(dir.path(), 100, 1, 1000);
    // The mono wave comes first so that numbering by first use differs from the order in which the
    // waves were made. Slicing the right channel sets extract type 2 but leaves the stored
    // two-channel description alone.
    auto seq = OrvelWaveSequence::sequenceWithBlocks(
        {b->sliceBlockFrom(10, 5), a->sliceBlockFrom(20, 30), OrvelWaveBlock::blockOfSilenceLength(7, 2, dir.path()),
         a->sliceBlockFrom(0, 3)},
        a->audioDescription(), 0)
                   ->sequenceBySlicingChannel(false);
    Wavetable table;
    const Value dict = seq->dictionaryRepresentationUsingWavetable(table.fn());
    EXPECT_EQ(table.items, (std::vector<std::shared_ptr<OrvelWave3>>{b, a}));
    EXPECT_EQ(dict["xType"].integer(), 2);
    EXPECT_EQ(dict["description"]["channels"].integer(), 2) << "the stored description, not the one-channel one";
    // A wave entry is its table number, start and count. Silence has the negated channel count in
    // place of a wave number, then 0, its length and its folder, so -2 with 7 is seven stereo
    // frames. The second use of a wave repeats its number.
    EXPECT_EQ(dict["list"], Value::array({Value::array({0, 10, 5}), Value::array({1, 20, 30}),
                                          Value::array({-2, 0, 7, dir.path()}), Value::array({1, 0, 3})}));

    bool damaged = false;
    auto back = OrvelWaveSequence::sequenceFromDictionary(dict, table.items, {}, &damaged);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(shape(*back), (std::vector<std::string>{"w10+5", "w20+30", "s2x7", "w0+3"}));
    EXPECT_EQ(back->extractType(), 2);
    EXPECT_EQ(back->storedDescription(), seq->storedDescription());
    // The block must hold the very wave object from the table, not another one opened from the
    // same file.
    EXPECT_EQ(back->blocks()[1]->waveOrNil(), a);
    EXPECT_EQ(back->blocks()[2]->silenceFolder(), dir.path());
    EXPECT_EQ(samplesOf(*back, 1), samplesOf(*seq, 1));

    // Read for a project in another folder, silence belongs to that project.
    auto rebased = OrvelWaveSequence::sequenceFromDictionary(dict, table.items, other.path(), &damaged);
    EXPECT_EQ(rebased->blocks()[2]->silenceFolder(), other.path());
    EXPECT_EQ(rebased->blocks()[2]->channels(), 2u);

    // A missing extract type reads as 0.
    Value noType = dict;
    noType.remove("xType");
    EXPECT_EQ(OrvelWaveSequence::sequenceFromDictionary(noType, table.items)->extractType(), 0);
}

TEST(DictionaryTest, BadInputBecomesSilenceOrNothing) {
    TempDir dir;
    auto wave = staircaseWave(dir.path(), 100, 2);
    // Number 1 lies inside the table but has no wave, which differs from a number outside it; both
    // must give silence.
    const std::vector<std::shared_ptr<OrvelWave3>> table = {wave, nullptr};
    // The defaults are sound, so a case damages just the part it passes itself.
    auto seqOf = [&](Value list, Value desc = description(2), Value xType = 0) {
        return Value::dictionary({{"description", desc}, {"list", list}, {"xType", xType}});
    };
    struct Case {
        const char* name;
        Value dict;
        std::vector<std::string> blocks;
        std::int32_t extract;
        std::uint32_t channels;
    };
    // An entry with a usable count but a bad place becomes silence of that length, which keeps
    // later audio in position. An entry with an unusable count is dropped. A range is split where
    // its wave ends: 30 frames from 90 in a 100-frame wave give 10 real and 20 silent ones. In the
    // last case two blocks of 4000000000 frames would exceed what 32 bits can count, so the second
    // is dropped.
    const Case cases[] = {
        {"not a dictionary", Value("sequence"), {}, 0, 2},
        {"no list", Value::dictionary({{"description", description(1)}}), {}, 0, 1},
        {"list of another type", seqOf(Value(5)), {}, 0, 2},
        {"entry not an array", seqOf(Value::array({Value("x"), Value::array({0, 1, 2})})), {"w1+2"}, 0, 2},
        {"wave number outside the table", seqOf(Value::array({Value::array({7, 0, 40})})), {"s2x40"}, 0, 2},
        {"wave that failed to open", seqOf(Value::array({Value::array({1, 0, 40})})), {"s2x40"}, 0, 2},
        {"wave number not a number", seqOf(Value::array({Value::array({"0", 0, 40})})), {}, 0, 2},
        {"negative count", seqOf(Value::array({Value::array({0, 0, -5}), Value::array({0, 1, 1})})), {"w1+1"}, 0, 2},
        {"huge count", seqOf(Value::array({Value::array({0, 0, std::int64_t(1) << 40})})), {}, 0, 2},
        {"count as text", seqOf(Value::array({Value::array({0, 0, "9"})})), {}, 0, 2},
        {"negative start", seqOf(Value::array({Value::array({0, -10, 20})})), {"s2x20"}, 0, 2},
        {"range past the wave", seqOf(Value::array({Value::array({0, 90, 30})})), {"w90+10", "s2x20"}, 0, 2},
        {"start past the wave", seqOf(Value::array({Value::array({0, 4000000000, 30})})), {"s2x30"}, 0, 2},
        {"short entry", seqOf(Value::array({Value::array({0, 5})})), {}, 0, 2},
        {"three-channel silence", seqOf(Value::array({Value::array({-3, 0, 4, "/x"})})), {"s2x4"}, 0, 2},
        {"extract type out of range", seqOf(Value::array({}), description(2), 7), {}, 0, 2},
        {"extract type as text", seqOf(Value::array({}), description(2), "1"), {}, 0, 2},
        {"description of 6 channels", seqOf(Value::array({Value::array({0, 0, 5})}), description(6)), {"w0+5"}, 0, 2},
        {"description not a dictionary", seqOf(Value::array({}), Value(3)), {}, 0, 2},
        {"total past 2^32 frames",
         seqOf(Value::array({Value::array({-2, 0, 4000000000}), Value::array({-2, 0, 4000000000})})), {"s2x4000000000"},
         0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the log check cannot be met by lines from an earlier one.
        fnd::LogCapture log;
        bool damaged = false;
        auto s = OrvelWaveSequence::sequenceFromDictionary(c.dict, table, dir.path(), &damaged);
        ASSERT_TRUE(s);
        EXPECT_TRUE(damaged);
        EXPECT_FALSE(log.lines().empty()) << "the repair is logged";
        EXPECT_EQ(shape(*s), c.blocks);
        EXPECT_EQ(s->extractType(), c.extract);
        EXPECT_EQ(s->storedDescription().mChannelsPerFrame, c.channels);
        // Even a description that was missing or had 6 channels must end up as a working format.
        EXPECT_TRUE(s->storedDescription().isWorkingFormat());
        for (const auto& b : s->blocks()) {
            if (b->isSilence()) {
                EXPECT_EQ(b->silenceFolder(), dir.path());
            }
        }
        // Whatever was read can be used.
        std::uint32_t n = std::min<std::uint32_t>(s->sampleCount(), 64);
        std::vector<float> out(std::size_t(n) * 2);
        EXPECT_EQ(s->write(n, out.data()), n);
    }

    // Silence archived without its folder is whole: it takes the project's folder.
    bool fine = false;
    auto bare = OrvelWaveSequence::sequenceFromDictionary(seqOf(Value::array({Value::array({-1, 0, 4})})), table,
                                                          dir.path(), &fine);
    // Despite its name, this variable receives the damage flag, so false is the good result.
    EXPECT_FALSE(fine);
    EXPECT_EQ(shape(*bare), (std::vector<std::string>{"s1x4"}));
    EXPECT_EQ(bare->blocks()[0]->silenceFolder(), dir.path());

    // A mono description stays mono when its wave says so.
    auto mono = staircaseWave(dir.path(), 10, 1);
    bool damaged = false;
    // With no description in the dictionary, the channel count follows the mono wave instead of
    // the 2 that the cases without a usable wave get. The missing description still counts as
    // damage.
    auto repaired = OrvelWaveSequence::sequenceFromDictionary(
        Value::dictionary({{"list", Value::array({Value::array({0, 0, 10})})}}), {mono}, dir.path(), &damaged);
    EXPECT_TRUE(damaged);
    EXPECT_EQ(repaired->storedDescription().mChannelsPerFrame, 1u);
    EXPECT_EQ(samplesOf(*repaired, 1), stairs(0, 10));
}
