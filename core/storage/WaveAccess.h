#pragma once

#include "core/storage/StreamDescription.h"
#include "core/storage/WaveWindow.h"

#include <cstdint>
#include <memory>
#include <optional>

class OrvelWaveBlock;

/** What waves, blocks and sequences share. Every operation may be called from any thread
    except the render thread (the window array and block answers allocate); the render thread
    only reads arrays handed to it. */
class WaveAccess {
public:
    virtual ~WaveAccess() = default;

    /** Length in frames. */
    virtual std::uint32_t sampleCount() const = 0;
    /** Valid as long as the object. */
    virtual const StreamDescription* audioDescription() const = 0;
    /** Windows from frame `start`; *count in: frames wanted, out: frames covered. */
    virtual WaveWindowArray retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const = 0;
    /** Copies the first `count` frames into `into`; answers the frames written. */
    virtual std::uint32_t write(std::uint32_t count, float* into) const = 0;
    /** A new block over the range. */
    virtual std::shared_ptr<const OrvelWaveBlock> sliceBlockFrom(std::uint32_t start,
                                                                 std::uint32_t count) const = 0;
    /** Document length with the gutter, for those that know one; empty otherwise. */
    virtual std::optional<std::uint32_t> frameCountIncludingGutter() const { return std::nullopt; }
};
