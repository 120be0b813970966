#include "core/storage/OrvelWaveBlock.h"

OrvelWaveBlock::OrvelWaveBlock(std::shared_ptr<OrvelWave3> wave, std::uint32_t start, std::uint32_t count)
    : wave_(std::move(wave)), startIndex_(start), frameCount_(count) {}

std::shared_ptr<const OrvelWaveBlock> OrvelWaveBlock::blockWithWave(std::shared_ptr<OrvelWave3> wave,
                                                                    std::uint32_t start, std::uint32_t count) {
    return std::make_shared<const OrvelWaveBlock>(std::move(wave), start, count);
}
