/*
 * Lists the audio files below the music folder as MediaItem records. items() walks the folder
 * through scan, which hands each acceptable file to itemForFile; that opens it as audio for its
 * length and asks FFmpeg for a title tag. Files that cannot be read as audio are left out without
 * an error. Nothing is cached here, so each call to items() reads the disk again.
 */
#include "platform/media/MediaLibrary.h"

#include "platform/audio/files/ExtAudioFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace media {

namespace {

/** The title tag of the file, read from its header only; empty when there is none. */
std::string titleTag(const std::string &path) {
    AVFormatContext *format = nullptr;
    AVDictionary *options = nullptr;
    // Local files only: no network protocol, playlist or concatenation behind a file's name.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Limits probing to these demuxers. A file in another format fails to open here and simply has
    // no title tag.
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,mp3,aac,wav,w64,aiff,caf,flac,ogg", 0);
    // The explicit prefix keeps a colon in the path from being read as the end of a protocol name.
    const std::string url = "file:" + path;
    const int err = avformat_open_input(&format, url.c_str(), nullptr, &options);
    // The open call leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&options);
    if (err < 0) return {};
    std::string title;
    const AVDictionaryEntry *entry = av_dict_get(format->metadata, "title", nullptr, 0);
    // Some containers, Ogg among them, keep tags on the stream, so the streams are searched in
    // order when the file itself has no title.
    for (unsigned i = 0; !entry && i < format->nb_streams; ++i)
        entry = av_dict_get(format->streams[i]->metadata, "title", nullptr, 0);
    // The entry belongs to the format context, so its text is copied before the context is closed.
    if (entry && entry->value) title = entry->value;
    avformat_close_input(&format);
    return title;
}

void scan(const fnd::FileManager &files, const std::string &root, const std::string &folder, int level,
          std::vector<MediaItem> &out) {
    auto entries = files.contentsOfDirectory(folder);
    // A folder that cannot be listed is skipped, and the rest of the scan goes on.
    if (!entries) return;
    for (const std::string &name : *entries) {
        if (name.empty() || name.front() == '.') continue;
        const std::string path = fnd::appendingPathComponent(folder, name);
        // Asks about the entry itself without following a link, so links are recognised before the
        // folder test. Linked folders are never entered, which also rules out endless loops.
        auto link = files.attributes(path, false);
        if (!link) continue;
        if (link->isSymbolicLink) {
            // A link may stand for a file of the library, never lead out of it or into a folder.
            auto target = files.attributes(path, true);
            if (!target || !target->isRegularFile || !files.isPathInside(path, root)) continue;
        } else if (link->isDirectory) {
            // The root is level 1. Folders at level kScanDepth are still read, but not their
            // subfolders.
            if (level < MediaLibrary::kScanDepth) scan(files, root, path, level + 1, out);
            continue;
        } else if (!link->isRegularFile) {
            continue;
        }
        if (auto item = MediaLibrary::itemForFile(path)) out.push_back(std::move(*item));
    }
}

} // namespace

std::string MediaLibrary::folder() { return fnd::Folders::music(); }

bool MediaLibrary::isAvailable() { return fnd::FileManager::defaultManager().isDirectory(folder()); }

std::optional<MediaItem> MediaLibrary::itemForFile(const std::string &path) {
    ExtAudioFileRef file = nullptr;
    if (ExtAudioFileOpenURL(path.c_str(), &file) != 0 || !file) {
        // A handle may be set even though opening reported an error, and it must still be disposed
        // of.
        if (file) ExtAudioFileDispose(file);
        return std::nullopt;
    }
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    SInt64 frames = 0;
    UInt32 framesSize = sizeof frames;
    const bool described =
        ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &format) == 0 &&
        ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &framesSize, &frames) == 0;
    ExtAudioFileDispose(file);
    // Written as a negation so that a NaN sample rate is refused too. It also keeps zero out of
    // the division below.
    if (!described || format.mChannelsPerFrame == 0 || !(format.mSampleRate > 0)) return std::nullopt;
    MediaItem item;
    item.title = titleTag(path);
    // Without a tag the file name serves as title: "Song.m4a" becomes "Song".
    if (item.title.empty()) item.title = fnd::deletingPathExtension(fnd::lastPathComponent(path));
    const double seconds = double(frames) / format.mSampleRate;
    // 441000 frames at 44100 Hz give 10 seconds. A negative or non-finite result becomes 0, which
    // stands for unknown.
    item.playbackDuration = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    item.assetURL = path;
    return item;
}

std::vector<MediaItem> MediaLibrary::items() {
    std::vector<MediaItem> out;
    const std::string root = folder();
    const fnd::FileManager &files = fnd::FileManager::defaultManager();
    if (!files.isDirectory(root)) return out;
    scan(files, root, root, 1, out);
    // Compares titles byte by byte, so "Zebra" comes before "apple". Items with equal titles keep
    // the order in which the scan found them.
    std::stable_sort(out.begin(), out.end(),
                     [](const MediaItem &a, const MediaItem &b) { return a.title < b.title; });
    return out;
}

} // namespace media
