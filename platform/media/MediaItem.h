#pragma once

// Plain records of the music library, complete in this header so that code which does not link
// the media library (the import tasks of the audio core) can use them.

#include <string>
#include <string_view>

namespace media {

/** One item of the music library: plain data, copied freely between threads. */
struct MediaItem {
    std::string title;
    /** Seconds; 0 when unknown. */
    double playbackDuration = 0;
    /** The asset's URL, the absolute path of its file; empty when the item has no asset to read. */
    std::string assetURL;
};

/** A "file://" URL (percent escapes decoded) or an absolute path, as a path; empty for
    anything else. */
inline std::string pathOfFileURL(const std::string &url) {
    if (!url.empty() && url.front() == '/') return url;
    constexpr std::string_view scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0) return {};
    std::string rest = url.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest.front() != '/') return {};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            const char c = char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            if (c == '\0') return {};
            path += c;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

/** An asset read from a URL. */
class URLAsset {
public:
    explicit URLAsset(std::string url) : url_(std::move(url)), path_(pathOfFileURL(url_)) {}
    const std::string &url() const { return url_; }
    /** The file the URL names; empty for a URL of another scheme. */
    const std::string &path() const { return path_; }

private:
    std::string url_;
    std::string path_;
};

} // namespace media
