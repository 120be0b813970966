/*
 * Checks the conversion of float samples to 16-bit integers: each input is written into a
 * prefilled buffer through a one-buffer list and compared with a hand-worked result, first at the
 * buffer's start and then three samples in.
 */
#include "FileTestSupport.h"

#include "platform/audio/files/SampleFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace aftest;

TEST(SampleFormat, SixteenBitOutputRoundsHalfToEvenClipsAndZeroesNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        std::int16_t out;
    };
    // Dividing by 32768 is exact in float, so the halves are true ties: 0.5 goes to 0, while 1.5
    // and 2.5 both go to 2. 32767.5 would round to 32768 and is clipped to 32767.
    const Case cases[] = {
        {0.0f, 0},
        {0.5f / 32768, 0},
        {1.5f / 32768, 2},
        {2.5f / 32768, 2},
        {-1.5f / 32768, -2},
        {-2.5f / 32768, -2},
        {1000.49f / 32768, 1000},
        {-1000.51f / 32768, -1001},
        {32766.5f / 32768, 32766},
        {32767.5f / 32768, 32767},
        {1.0f, 32767},
        {-1.0f, -32768},
        {3.0f, 32767},
        {-3.0f, -32768},
        {inf, 32767},
        {-inf, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e-40f, 0},
        {0.25f, 8192},
    };
    // Every value at every place of a run of eight and in the tail after the last whole run.
    std::vector<Case> all;
    for (int repeat = 0; repeat < 3; ++repeat) all.insert(all.end(), std::begin(cases), std::end(cases));
    std::vector<float> in;
    for (const Case& c : all) in.push_back(c.in);
    const auto mono16 = pcm(44100, 1, 16, false);
    for (std::size_t offset : {std::size_t(0), std::size_t(3)}) {
        SCOPED_TRACE(offset);
        // The 99 fill is a marker: a write ahead of the requested offset would replace it. The
        // list spans the whole buffer, offset included, and its size is in bytes, hence two per
        // sample.
        std::vector<std::int16_t> out(offset + in.size(), 99);
        AudioBufferList list = oneBuffer(out.data(), UInt32(out.size() * 2), 1);
        afs::floatToPcm(mono16, in.data(), in.size(), list, offset);
        for (std::size_t i = 0; i < offset; ++i) EXPECT_EQ(out[i], 99) << "before the offset";
        for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(out[offset + i], all[i].out) << "input " << all[i].in;
    }
}
