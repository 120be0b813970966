// Every filter that the driver filters while flattening gives, bit for bit, what its hooks give
// over the whole buffer in the driver's own calls.

#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "effects/framework/FlatteningFilter.h"
#include "tests/effects/kit/FilterTestKit.h"
#include "tests/support/TempDir.h"

#include "platform/dsp/ScopedFlushDenormals.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using fnd::Value;

/** Options that make a filter do real work; the others run with their defaults. */
const std::map<std::string, Value> &optionsFor() {
    static const std::map<std::string, Value> options = {
        {"FrequencyCutFilter", Value::dictionary({{"cutoff", 1000}, {"bandMode", 0}})},
        {"FrequencyBoostFilter", Value::dictionary({{"cutoff", 1000}, {"bandMode", 2}, {"strength", 0.5}})},
        {"ChebyshevFilter", Value::dictionary({{"cutoff", 1000}, {"q", 0.5}, {"highpass", 0}})},
        {"DCOffset", Value::dictionary({{"offset", 0.1}})},
        {"BitCrusherFilter", Value::dictionary({{"preset", 2}, {"strength", 1.0}})},
        {"FuzzboxFilter", Value::dictionary({{"preset", 2}, {"strength", 0.7}, {"frequency", 2000}})},
        {"NoiseGateFilter", Value::dictionary({{"cutoff", 0.1}, {"strength", 1.0}, {"harshness", 0.25}})},
        {"DuckingFilter", Value::dictionary({{"duckLevel", 0.5}, {"introTime", 0.25}, {"outroTime", 0.25}})},
        {"BasicGain", Value::dictionary({{"gain", 0.5}})},
    };
    return options;
}

TEST(StreamedFilters, MatchTheWholeBufferCallsBitForBit) {
    fnd::LogCapture quiet;
    VelmoraInstallFilterLibrary();
    vtest::TempDir dir;
    int streamedClasses = 0;
    for (const std::string &name : FilterDatabase::registeredClassNames()) {
        auto filter = FilterDatabase::makeFilter(name);
        auto *flattening = dynamic_cast<FlatteningFilter *>(filter.get());
        if (!flattening) continue;
        const auto found = optionsFor().find(name);
        const Value options = found == optionsFor().end() ? Value::dictionary({}) : found->second;
        for (std::uint32_t channels : {1u, 2u}) {
            filter->prepareWithOptions(options);
            const bool streamable = flattening->streamable();
            const bool chunkable = flattening->chunkable();
            filter->cleanupWithOptions(options);
            if (!streamable) continue;
            streamedClasses += channels == 2;
            // Longer than two pieces, ending in part of one.
            const auto input = fxtest::noise(40000, channels, 5, 0.8f);
            std::vector<float> expected;
            {
                dsp::ScopedFlushDenormals flush;
                expected = fxtest::processInChunks(*flattening, input, channels, options,
                                                   chunkable ? FlatteningFilter::kChunkFrames : 0);
            }
            const auto run = fxtest::runFilter(*filter, input, channels, options, dir.path());
            ASSERT_TRUE(run.result) << name;
            EXPECT_TRUE(fxtest::samplesNear(run.samples, expected, 0)) << name << ", " << channels << " channel(s)";
        }
    }
    EXPECT_GT(streamedClasses, 10);
}

} // namespace
