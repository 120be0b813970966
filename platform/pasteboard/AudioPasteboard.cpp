/*
 * Offers a WAV file to other programs and turns what they offer into a checked audio file.
 * copyFile makes a private copy and puts it in the store as audio data, a URI list and a name.
 * currentItem reads those types back and prefers a file path to raw data, and pasteItem writes
 * that source into a new file, which stays only if isReadableAudioFile accepts it. The copies live
 * in the folder from copiesFolder(), where setup() removes those the clipboard no longer offers.
 */
#include "platform/pasteboard/AudioPasteboard.h"

#include "platform/audio/files/ExtAudioFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SafeComponent.h"
#include "platform/pasteboard/Pasteboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pasteboard {

namespace {

fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

// The text is logged even when the caller passes no place for it, and before it is moved away.
void setError(std::string* error, std::string text) {
    fnd::Log("Paste: %@", text);
    if (error) *error = std::move(text);
}

// Loops because a write may take only part of the bytes. An interrupted write is repeated; an
// error or a write of nothing ends in false.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

/** Streams a regular file into fd, at most `limit` bytes. */
bool copyInto(int fd, const std::string& from, std::uint64_t limit, std::string* error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        setError(error, "The pasted file could not be opened.");
        return false;
    }
    struct stat st {};
    // The test is made on the open descriptor, so it concerns the very file that is read next. A
    // file over the limit is refused before anything is written.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > limit) {
        ::close(in);
        setError(error, "The pasted item is not an audio file.");
        return false;
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            setError(error, "The pasted file could not be read.");
            break;
        }
        if (n == 0) break;
        total += std::uint64_t(n);
        // The running total is checked as well, since the file can grow after the size was read.
        // The block that passes the limit is not written.
        if (total > limit || !writeAll(fd, buffer.data(), std::size_t(n))) {
            ok = false;
            setError(error, "The pasted audio could not be written.");
            break;
        }
    }
    ::close(in);
    return ok;
}

std::vector<std::string> uriLines(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string all(bytes.begin(), bytes.end());
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty() && line.front() != '#') lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

/** Only printable text of a name, for showing; the name stays outside input. */
std::string displayable(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    // Control bytes are dropped, so "A\nB" becomes "AB"; bytes from 0x80 up stay, which keeps
    // UTF-8 letters whole.
    for (std::uint8_t b : bytes)
        if (b >= 0x20 && b != 0x7F) s.push_back(char(b));
    if (s.size() > 255) s.resize(255);
    return s;
}

} // namespace

std::string AudioPasteboard::copiesFolder() {
    const std::string folder = fnd::appendingPathComponent(fnd::Folders::runtime(), "pasteboard");
    // The chmod below sets owner-only access also on a folder that already existed with other
    // permissions.
    files().createDirectory(folder, true, 0700);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

void AudioPasteboard::setup() {
    const std::string folder = copiesFolder();
    std::string offered;
    // Another program may still paste from the offered path, so the entry holding that file is
    // kept. If the clipboard offers no file, offered stays empty and every entry is removed.
    if (auto item = AudioPasteboard().currentItem()) offered = item->filePath;
    if (auto entries = files().contentsOfDirectory(folder))
        for (const std::string& entry : *entries) {
            const std::string path = fnd::appendingPathComponent(folder, entry);
            if (!offered.empty() && files().isPathInside(offered, path)) continue;
            files().removeItem(path);
        }
}

AudioPasteboard::AudioPasteboard(std::shared_ptr<PasteboardStore> store)
    : store_(store ? std::move(store) : Pasteboard::generalPasteboard().store()) {}

bool AudioPasteboard::isReadableAudioFile(const std::string& path, fnd::Value* metadata) {
    ExtAudioFileRef file = nullptr;
    if (ExtAudioFileOpenURL(path.c_str(), &file) != 0 || !file) return false;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    SInt64 frames = 0;
    UInt32 framesSize = sizeof frames;
    // The rate must be above zero because the duration divides by it: 88200 frames at 44100 give
    // 2.0 seconds. On failure the metadata is left as it was.
    const bool ok = ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &format) == 0 &&
                    format.mChannelsPerFrame > 0 && format.mSampleRate > 0 &&
                    ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &framesSize, &frames) == 0;
    ExtAudioFileDispose(file);
    if (ok && metadata)
        *metadata = fnd::Value::dictionary({{"channels", std::int64_t(format.mChannelsPerFrame)},
                                            {"sampleRate", format.mSampleRate},
                                            {"frames", std::int64_t(frames)},
                                            {"duration", double(frames) / format.mSampleRate}});
    return ok;
}

std::string AudioPasteboard::fileURL(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Works on unsigned bytes, which isalnum and the shift need. A space, 0x20, splits into 2 and
    // 0 and becomes "%20".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url.push_back(char(c));
        } else {
            url.push_back('%');
            url.push_back(digits[c >> 4]);
            url.push_back(digits[c & 15]);
        }
    }
    return url;
}

std::optional<std::string> AudioPasteboard::pathFromFileURL(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("file:///"))
        rest = url.substr(7);
    else if (url.starts_with("file://localhost/"))
        rest = url.substr(16);
    else
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#') break;
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        // An escape needs two hex digits within the text; a cut one such as "%4" refuses the whole
        // URL.
        if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
            return std::nullopt;
        const char hex[3] = {rest[i + 1], rest[i + 2], 0};
        const char c = char(std::strtol(hex, nullptr, 16));
        // A decoded zero byte would end the path early in C calls, and a decoded slash would add a
        // folder level the URL did not show.
        if (c == '\0' || c == '/') return std::nullopt;
        path.push_back(c);
        i += 2;
    }
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

std::optional<std::string> AudioPasteboard::copyFile(const std::string& path, const std::string& name) {
    // The clipboard is set only at the end of this method, so every failure on the way leaves its
    // contents alone.
    if (!isReadableAudioFile(path)) {
        fnd::Log("AudioCopy: %@ is not an audio file", path);
        return std::nullopt;
    }
    const std::string folder = copiesFolder();
    std::string pattern = fnd::appendingPathComponent(folder, "copy-XXXXXX");
    // mkdtemp writes the new folder's name over the X's in pattern. A folder for each copy lets
    // the file carry its plain name without meeting an older copy.
    if (!::mkdtemp(pattern.data())) {
        fnd::Log("AudioCopy: no folder for the copy (errno %d)", errno);
        return std::nullopt;
    }
    const std::string holder = pattern;
    std::string base = fnd::safeComponent(name, 200).value_or("");
    // "Loop.wav" is cut from 8 to 4 characters, so the copy is not called "Loop.wav.wav". A name
    // that is nothing but ".wav" is not cut.
    if (base.size() > 4 && base.ends_with(".wav")) base.resize(base.size() - 4);
    if (base.empty()) base = "Audio";
    const std::string copy = fnd::appendingPathComponent(holder, base + ".wav");
    if (!files().copyItem(path, copy)) {
        files().removeItem(holder);
        return std::nullopt;
    }
    // Only the newest copy is offered; the older ones go.
    if (auto entries = files().contentsOfDirectory(folder))
        for (const std::string& entry : *entries)
            if (fnd::appendingPathComponent(folder, entry) != holder)
                files().removeItem(fnd::appendingPathComponent(folder, entry));

    // One copy is offered in several forms: as WAV under two type names, as a URI for programs
    // that take files, and with its name. The URI points at the copy, so the file has to stay in
    // place while it is offered.
    store_->setRepresentations({
        Representation::file(kWavType, copy),
        Representation::file(kWavTypeAlternative, copy),
        Representation::text(kUriListType, fileURL(copy) + "\r\n"),
        Representation::text(kNameType, base),
    });
    return copy;
}

std::optional<AudioPasteItem> AudioPasteboard::currentItem() const {
    AudioPasteItem item;
    // Taken before the data, so a clipboard change during the reads leaves the item with the older
    // count.
    item.changeCount = store_->changeCount();
    if (auto uris = store_->dataForType(kUriListType, 1 << 20)) {
        for (const std::string& line : uriLines(*uris)) {
            auto path = pathFromFileURL(line);
            // Lines that are not local regular files are passed over, and the first that is one
            // wins. Whether it holds audio is decided in pasteItem.
            if (!path) continue;
            auto attributes = files().attributes(*path);
            if (!attributes || !attributes->isRegularFile) continue;
            item.filePath = *path;
            break;
        }
    }
    // Only the presence of a type is asked here; the audio itself is fetched when it is pasted.
    if (item.filePath.empty())
        for (const char* type : {kWavType, kWavTypeAlternative})
            if (store_->hasType(type)) {
                item.dataType = type;
                break;
            }
    if (item.filePath.empty() && item.dataType.empty()) return std::nullopt;
    // The name is the offered one, else the file's name without extension, else a fixed text, so
    // it is never empty.
    if (auto name = store_->dataForType(kNameType, 4096)) item.name = displayable(*name);
    if (item.name.empty() && !item.filePath.empty())
        item.name = displayable([&] {
            const std::string stem = fnd::deletingPathExtension(fnd::lastPathComponent(item.filePath));
            return std::vector<std::uint8_t>(stem.begin(), stem.end());
        }());
    if (item.name.empty()) item.name = "Pasted Audio";
    return item;
}

bool AudioPasteboard::pasteItem(const AudioPasteItem& item, const std::string& destinationPath,
                                std::string* error) const {
    if (item.filePath.empty() && item.dataType.empty()) {
        setError(error, "There is no audio on the pasteboard.");
        return false;
    }
    // An existing file at the destination makes this fail, and the return here leaves that file
    // alone, before the unlink below can apply.
    const int fd = files().createExclusive(destinationPath, 0600);
    if (fd < 0) {
        setError(error, "The pasted audio could not be saved.");
        return false;
    }
    bool ok;
    if (!item.filePath.empty()) {
        ok = copyInto(fd, item.filePath, kAudioLimit, error);
    } else {
        auto bytes = store_->dataForType(item.dataType, kAudioLimit);
        // Data that is present but empty counts as a failure.
        ok = bytes && !bytes->empty();
        if (!ok) setError(error, "The pasted audio could not be read.");
        if (ok && !writeAll(fd, bytes->data(), bytes->size())) {
            ok = false;
            setError(error, "The pasted audio could not be written.");
        }
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        setError(error, "The pasted audio could not be written.");
    }
    // A late write error can show up at close, so its result counts. The close runs even after a
    // failure, and the first error text is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        setError(error, "The pasted audio could not be written.");
    }
    // The offered type or file name proves nothing about the contents, so the finished file itself
    // is opened and tested.
    if (ok && !isReadableAudioFile(destinationPath)) {
        ok = false;
        setError(error, "The pasted item is not audio that can be read.");
    }
    // On any failure after the file was created it is removed, so a false answer leaves no partial
    // audio for the caller.
    if (!ok) ::unlink(destinationPath.c_str());
    return ok;
}

} // namespace pasteboard
