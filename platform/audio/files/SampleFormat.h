#pragma once

// Conversions between linear PCM buffers of a description and interleaved 32-bit floats.

#include "platform/audio/files/AudioFile.h"

#include <cstddef>
#include <cstdint>

namespace afs {

/** Reads `frames` frames starting at frame `offset` of the buffers into `out` (interleaved floats,
    d.mChannelsPerFrame per frame). Integers scale by 1/2^(bits-1). */
void pcmToFloat(const AudioStreamBasicDescription& d, const AudioBufferList& src, std::size_t offset,
                std::size_t frames, float* out);

/** Writes interleaved floats as PCM of the description into the buffers at frame `offset`;
    integers are rounded to nearest and clipped. */
void floatToPcm(const AudioStreamBasicDescription& d, const float* in, std::size_t frames,
                AudioBufferList& dst, std::size_t offset);

/** Changes the channel count of interleaved floats: 1 -> 2 copies, 2 -> 1 averages, others keep
    the first channels (more than two are downmixed before this). */
void mapChannels(const float* in, std::size_t frames, unsigned inChannels, float* out,
                 unsigned outChannels);

/** Whether the buffer list is laid out for the description: one buffer when interleaved, one per
    channel otherwise, each with data and room for `frames` frames. */
bool bufferListFits(const AudioStreamBasicDescription& d, const AudioBufferList* abl,
                    std::size_t frames);

} // namespace afs
