#pragma once

// Paths, descriptors and system errors for the audio-file services.

#include "platform/audio/files/AudioFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace afs {

/** The local path of a file URL or plain path; empty for other URL schemes or a null URL. */
std::string pathFromURL(CFURLRef url);

/** The status for a system error number (ENOSPC -> kVelmoraFileErr_DiskFull, ...). */
OSStatus statusFromErrno(int err);

/** Opens an existing regular file read-only. Answers the descriptor, or -1 with *status set. */
int openForReading(const std::string& path, OSStatus* status, std::int64_t* size = nullptr);

/** A new file being written. Created exclusively beside the target and renamed over it at once
    when erasing is allowed, so an existing file is never truncated in place. */
struct NewFile {
    int fd = -1;
    std::string path;
};
/** Answers 0 and the open descriptor, or a status. */
OSStatus createFile(const std::string& path, bool erase, NewFile* out);

/** Writes all bytes at the offset, retrying short writes. */
OSStatus writeAll(int fd, const void* data, std::size_t bytes, std::int64_t offset);

/** Bytes per sample of a PCM description, 0 when it is not one we handle. */
inline UInt32 bytesPerSample(const AudioStreamBasicDescription& d) { return d.mBitsPerChannel / 8; }

/** Whether a description is linear PCM this layer converts: 8/16/24/32-bit integer or 32/64-bit
    float, packed, consistent byte counts, 1 frame per packet, 1..maxChannels channels. */
bool isUsablePCM(const AudioStreamBasicDescription& d, UInt32 maxChannels);

} // namespace afs
