#pragma once

#include "effects/framework/VelmoraFilter.h"

#include <cstdint>

/** The base of most effects: renders the input into one new wave of interleaved floats and
    hands its samples to the subclass, in chunks when the subclass allows it, to change in place.

    A run creates exactly one new wave in the folder, whatever the chunking, and leaves the input
    untouched. The samples are changed in the new wave's writable mapping, so a run needs no
    second buffer of the selection's size.

    A subclass that evaluates parameters over time does so at (offset + i) / fullLength for frame
    i of a chunk, so its result does not depend on the chunk size. */
class FlatteningFilter : public VelmoraFilter {
public:
    /** Frames per filterData call for chunkable filters: bounds the work between progress
        reports and cancel tests. */
    static constexpr std::uint32_t kChunkFrames = 16384;

    bool isGenerator() const override { return false; }

    /** The subclass's work on `length` frames of `channels` interleaved samples at `data`, in
        place; `offset` is the chunk's first frame within the whole buffer of `fullLength` frames.
        Does nothing here. */
    virtual void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                            const FilterOptionsDictionary &options, std::uint32_t offset,
                            std::uint32_t fullLength);
    /** False when the subclass needs the whole buffer in one filterData call. */
    virtual bool chunkable() const { return true; }
    /** Called once over the whole buffer before any chunk. Does nothing here. */
    virtual void prepassData(float *data, std::uint32_t length, std::uint32_t channels,
                             const FilterOptionsDictionary &options);

    /** The driver: flatten, prepass, chunks with progress and cancel tests, a sequence over the
        new wave. Null when cancelled before or right after flattening, when the input is null,
        or when the new wave cannot be made or written. A cancel between chunks stops early and
        still answers the partly processed sequence (the task that cancelled discards it). */
    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;
};
