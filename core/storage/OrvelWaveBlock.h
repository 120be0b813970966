#pragma once

#include <cstdint>
#include <memory>
#include <string>

class OrvelWave3;

/** A range of one wave, or a run of silence, with one format. Immutable once handed on:
    shared as std::shared_ptr<const OrvelWaveBlock> and read from any thread without locks. */
class OrvelWaveBlock {
public:
    /** A block over `count` frames of `wave` from `start`; not checked against the wave's length. */
    static std::shared_ptr<const OrvelWaveBlock> blockWithWave(std::shared_ptr<OrvelWave3> wave,
                                                               std::uint32_t start, std::uint32_t count);

    std::uint32_t startIndex() const { return startIndex_; }
    std::uint32_t frameCount() const { return frameCount_; }

    OrvelWaveBlock(std::shared_ptr<OrvelWave3> wave, std::uint32_t start, std::uint32_t count);

private:
    std::shared_ptr<OrvelWave3> wave_;
    std::uint32_t startIndex_ = 0;
    std::uint32_t frameCount_ = 0;
};
