/*
 * Keeps a project's folder, its index archives and its in-memory track list in step. saveTo turns
 * the tracks into values while a lookup table numbers the waves they refer to, then writes both
 * lists into one archive; loadFrom opens the waves in that stored order and rebuilds the tracks
 * against them. Both also set collectable_, which garbageCollect checks before it deletes audio
 * that the current tracks do not use. Changes to the track list register their inverse on the undo
 * manager first and then alter the list; insertions and removals are afterwards reported to the
 * owner, if there is one.
 */
#include "core/model/Document.h"

#include "core/model/DocumentOwner.h"
#include "core/model/LookupTable.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SafeComponent.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Has no dot, unlike kIndexExtension below, so nameToPath puts one in front.
constexpr const char* kExtension = "velmora";
constexpr const char* kIndexExtension = ".velmora-index";
constexpr const char* kMarker = "open.marker";

fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the suffix.
bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so bytes above 127 must arrive as
    // unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

/** The number of "Version N", or -1. */
long versionNumber(const std::string& name) {
    constexpr std::string_view prefix = "Version ";
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    char* end = nullptr;
    long n = std::strtol(name.c_str() + prefix.size(), &end, 10);
    // The text after the prefix must be a number to its very end: "Version 12" gives 12, while
    // "Version 12b" stops at the b and gives -1.
    return (end && *end == 0) ? n : -1;
}

} // namespace

Document::Document() : Document(unusedDocumentName()) {}

Document::Document(const std::string& nameOrPath)
    : undoManager_(std::make_unique<NotifyingUndoManager>()), path_(nameToPath(nameOrPath)) {}

Document::~Document() {
    // The undo history holds tracks and closures over this document: let it go first.
    undoManager_->removeAllActions();
    // Tracks are shared, so one held elsewhere can outlive this object; detaching clears its
    // pointer back here.
    detachTracks();
}

// Folder -------------------------------------------------------------------------------------

std::string Document::nameToPath(const std::string& nameOrPath) {
    // A slash anywhere marks the argument as a path. "Mix" becomes "Mix.velmora" in the documents
    // folder, and "Mix.v2" becomes "Mix.v2.velmora", because the extension found there is ".v2".
    std::string path = nameOrPath.find('/') == std::string::npos ? documentFolder() + "/" + nameOrPath : nameOrPath;
    if (std::filesystem::path(path).extension() != std::string(".") + kExtension) path += std::string(".") + kExtension;
    return path;
}

bool Document::existsOnDisk() const { return files().entryExists(path_); }

void Document::ensureDocumentExists() {
    if (!files().entryExists(path_)) {
        files().createDirectory(path_, true);
        // Must follow createDirectory, since markAsOpened does nothing while the folder is
        // missing. An existing folder keeps the marker state it has.
        markAsOpened();
    }
    std::string audio = audioFilePath("");
    if (!files().isDirectory(audio)) files().createDirectory(audio, true);
}

std::string Document::makePathRelative(const std::string& path) const {
    // Normalising works on the text alone and resolves no links. With path_ "/d/A.velmora", the
    // path "/d/x/../A.velmora/Audio/a.wav" gives "Audio/a.wav".
    std::string standard = std::filesystem::path(path).lexically_normal().string();
    // The closing slash keeps a sibling such as "A.velmora2" from matching. A path outside the
    // project comes back exactly as given.
    std::string prefix = path_ + "/";
    if (standard.compare(0, prefix.size(), prefix) == 0) return standard.substr(prefix.size());
    return path;
}

std::string Document::audioFilePath(const std::string& name) const {
    return name.empty() ? path_ + "/Audio" : path_ + "/Audio/" + name;
}

std::string Document::archivePath(const std::string& name) const { return path_ + "/" + name + kIndexExtension; }

// Saving and loading -------------------------------------------------------------------------

bool Document::saveTo(const std::string& name) {
    ensureDocumentExists();
    LookupTable<OrvelWave3> wavetable;
    fnd::Value tracks = fnd::Value::array({});
    // Runs before the wave list is built, because converting the tracks is what fills the
    // wavetable.
    for (const auto& track : tracks_) tracks.append(track->dictionaryRepresentationUsingWavetable(wavetable));
    fnd::Value waves = fnd::Value::array({});
    // The table iterates in number order, so a wave's position in "waves" equals the number
    // referenceItem gave it.
    for (const auto& wave : wavetable) {
        // Kept before the archive exists: a wave is never deleted while an archive may name it.
        wave->save();
        waves.append(wave->filename());
    }
    fnd::Value root = fnd::Value::dictionary({{"tracks", tracks}, {"waves", waves}});
    if (!fnd::KeyedArchiver::archiveRootObject(root, archivePath(name))) {
        fnd::Log("Could not write the project index %@", archivePath(name));
        collectable_ = false;
        return false;
    }
    // A good write does not cancel earlier damage: damagedSeen_ is never cleared in this object,
    // so after a damaged load each later save leaves collectable_ false.
    collectable_ = !damagedSeen_;
    return true;
}

bool Document::save() {
    ++version_;
    if (!saveTo(fnd::format("Version %ld", long(version_)))) return false;
    modified_ = false;
    return true;
}

// The name is fixed, so each autosave goes to the same archive. load() treats it like any other
// index and picks it when it is the newest.
bool Document::autosave() {
    if (!saveTo("autosave")) return false;
    modified_ = false;
    return true;
}

// Clears the back pointers before letting go, because other holders may keep a track alive after
// it leaves the list.
void Document::detachTracks() {
    for (const auto& track : tracks_) track->setDocument(nullptr);
    tracks_.clear();
}

std::optional<std::vector<Document::Wave>> Document::loadFrom(const std::string& name) {
    // Set before the archive is looked for, so a project with nothing saved yet counts as in
    // memory too.
    inMemory_ = true;
    std::string archive = archivePath(name);
    bool isDir = false;
    if (!files().fileExists(archive, &isDir) || isDir) return std::nullopt;
    auto root = fnd::KeyedUnarchiver::unarchiveObjectWithFile(archive, fnd::Value::Type::Dictionary);
    const fnd::Value::Array* trackList = root ? (*root)["tracks"].array() : nullptr;
    const fnd::Value& waveNames = root ? (*root)["waves"] : fnd::Value();
    // A missing "waves" list counts as empty, but a missing or mistyped "tracks" list rejects the
    // archive. The current tracks are still untouched here.
    if (!trackList || !(waveNames.isNull() || waveNames.array())) {
        fnd::Log("Unreadable project index %@", archive);
        return std::nullopt;
    }

    bool damaged = false;
    detachTracks();
    std::string audio = audioFilePath("");
    std::vector<Wave> wavetable;
    std::vector<Wave> opened;
    for (std::size_t i = 0; i < waveNames.count(); ++i) {
        const std::string* name = waveNames.at(i).string();
        auto safe = name ? fnd::safeComponent(*name) : std::nullopt;
        Wave wave;
        // Only a name that safeComponent returns unchanged is opened; otherwise the wave stays
        // null and the load counts as damaged.
        if (!safe || *safe != *name) fnd::Log("Refusing wave name %@ in %@", waveNames.at(i), archive);
        else wave = OrvelWave3::waveWithContentsOfFile(*name, audio);
        if (!wave) damaged = true;
        else opened.push_back(wave);
        // Null waves are stored too, so that positions still match the saved numbers. If the
        // second of three fails, the table holds the first, null and the third, and number 2 still
        // means the third; opened holds just the two that worked.
        wavetable.push_back(wave);
    }
    for (const auto& entry : *trackList) {
        // An entry that yields no track is left out while the rest still load. All entries share
        // one flag, so a problem in one marks the whole load as damaged.
        auto track = VelmoraTrack::trackWithOwner(this, entry, wavetable, &damaged);
        if (track) tracks_.push_back(track);
    }
    // The old actions hold indices and tracks of the list just replaced, and would change the
    // wrong tracks if they ran now.
    undoManager_->removeAllActions();
    modified_ = false;
    if (damaged) {
        fnd::Log("Project index %@ was damaged; leftover audio is kept", archive);
        damagedSeen_ = true;
    }
    collectable_ = !damagedSeen_;
    return opened;
}

std::optional<std::vector<Document::Wave>> Document::load(long number) {
    return loadFrom(fnd::format("Version %d", number));
}

std::optional<std::vector<Document::Wave>> Document::load() {
    std::vector<std::string> names = versionNamesByDate();
    // Names come oldest first, so this walks back from the newest. With "Version 1", "Version 2"
    // and then an unreadable "autosave", "Version 2" is loaded, and because damagedSeen_ was set
    // on the way, its success still leaves collectable_ false.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (auto waves = loadFrom(*it)) return waves;
        // A newer archive could not be read; the files it names must survive.
        damagedSeen_ = true;
        collectable_ = false;
    }
    return std::nullopt;
}

void Document::unload() {
    detachTracks();
    undoManager_->removeAllActions();
    modified_ = false;
    inMemory_ = false;
}

void Document::deletePermanently() { files().removeItem(path_); }

// Names --------------------------------------------------------------------------------------

bool Document::canRenameTo(const std::string& name) const {
    std::string legal = fixFilenameForLegality(name);
    auto safe = fnd::safeComponent(legal);
    // The test is made on the corrected name, which is the one renameTo goes on to use.
    if (!safe || *safe != legal) return false;
    std::string newPath = nameToPath(legal);
    // The present path is allowed although its folder exists, so renaming a project to its current
    // name succeeds.
    return newPath == path_ || !files().entryExists(newPath);
}

bool Document::renameTo(const std::string& name) {
    if (!canRenameTo(name)) return false;
    std::string newPath = nameToPath(fixFilenameForLegality(name));
    if (newPath == path_) return true;
    // A project not yet on disk has nothing to move; a new path_ is enough.
    if (files().entryExists(path_)) {
        if (!files().moveItem(path_, newPath)) return false;
        // Has to run while path_ is still the old one, because audioFilePath supplies the folder
        // to rebase from.
        OrvelWaveDatabase::sharedInstance().rebaseFolder(audioFilePath(""), newPath + "/Audio");
    }
    path_ = newPath;
    return true;
}

// Describing ---------------------------------------------------------------------------------

fnd::Value Document::getVersion(const std::string& name, bool withDetails) const {
    fnd::Value result = fnd::Value::dictionary({{"name", name}});
    std::string archive = archivePath(name);
    auto attributes = files().attributes(archive);
    if (attributes) {
        result.set("timestamp", fnd::Date{attributes->modificationDate()});
        result.set("index-size", attributes->size);
    }
    if (!withDetails) return result;
    // Reads the index afresh, so the tracks in memory play no part. If it cannot be read, the
    // caller gets the short description.
    auto root = fnd::KeyedUnarchiver::unarchiveObjectWithFile(archive, fnd::Value::Type::Dictionary);
    const fnd::Value::Array* trackList = root ? (*root)["tracks"].array() : nullptr;
    if (!trackList) return result;
    bool stereo = false;
    std::uint64_t longest = 0;
    for (const auto& track : *trackList) {
        if (track["type"].integer() == 1) stereo = true;
        std::uint64_t length = 0;
        const fnd::Value& list = track["sequence"]["list"];
        for (std::size_t i = 0; i < list.count(); ++i) {
            // The third element of a list entry is taken as its frame count. A missing or negative
            // one adds nothing, so 1000, -5 and 500 make 1500.
            std::int64_t frames = list.at(i).at(2).integer().value_or(0);
            if (frames > 0) length += std::uint64_t(frames);
        }
        longest = std::max(longest, length);
    }
    result.set("tracks", trackList->size());
    result.set("stereo", stereo);
    result.set("frames", longest);
    // The longest track decides the duration: 88200 frames give 2.0 seconds.
    result.set("duration", float(double(longest) / 44100.0));
    // Starts from the index size and adds each entry of "Audio" whose size can be read, whether or
    // not this version uses it.
    std::uint64_t fileSize = attributes ? attributes->size : 0;
    std::string audio = audioFilePath("");
    if (auto entries = files().contentsOfDirectory(audio))
        for (const auto& entry : *entries)
            if (auto size = files().fileSize(audio + "/" + entry)) fileSize += *size;
    result.set("file-size", fileSize);
    return result;
}

fnd::Value Document::details() const {
    if (!inMemory_) return fnd::Value();
    bool stereo = false;
    std::uint32_t longest = 0;
    for (const auto& track : tracks_) {
        if (track->type() == VelmoraTrackStereo) stereo = true;
        longest = std::max(longest, track->sampleCount());
    }
    // The timestamp is the moment of the call, not of the last save, as the figures describe the
    // tracks in memory.
    return fnd::Value::dictionary({{"timestamp", fnd::Date::now()},
                                   {"stereo", stereo},
                                   {"frames", longest},
                                   {"duration", float(double(longest) / 44100.0)},
                                   {"tracks", tracks_.size()}});
}

std::vector<std::string> Document::versionNamesByDate() const {
    struct Entry {
        std::string name;
        std::int64_t mtime;
        long number;
    };
    std::vector<Entry> entries;
    if (auto list = files().contentsOfDirectory(path_)) {
        for (const auto& file : *list) {
            if (!endsWith(file, kIndexExtension)) continue;
            std::string name = file.substr(0, file.size() - std::strlen(kIndexExtension));
            auto attributes = files().attributes(path_ + "/" + file);
            // A folder that carries the index extension is skipped, since loadFrom would refuse
            // it.
            if (!attributes || attributes->isDirectory) continue;
            entries.push_back({name, attributes->modificationNs, versionNumber(name)});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Equal times fall back to the number, which puts "Version 9" before "Version 10" where
        // comparing names would not. "autosave" has number -1, so in a tie a numbered version
        // sorts later and load() tries it first.
        if (a.mtime != b.mtime) return a.mtime < b.mtime;
        if (a.number != b.number) return a.number < b.number;
        return a.name < b.name;
    });
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(std::move(e.name));
    return names;
}

std::vector<fnd::Value> Document::versions() const {
    std::vector<fnd::Value> result;
    // Asks for no details, so listing the versions does not unarchive every index.
    for (const auto& name : versionNamesByDate()) result.push_back(getVersion(name, false));
    return result;
}

// Audio files --------------------------------------------------------------------------------

std::set<std::string> Document::wavesInUse() const {
    // Built from the current tracks alone; neither the undo history nor the archives on disk are
    // consulted. The names are bare filenames, the form in which locateLeftovers compares them.
    std::set<std::string> names;
    for (const auto& track : tracks_)
        if (auto sequence = track->storedSequence())
            for (const auto& wave : sequence->onDiskSourceList()) names.insert(wave->filename());
    return names;
}

std::vector<std::string> Document::locateLeftovers() const {
    std::set<std::string> inUse = wavesInUse();
    std::string joined;
    for (const auto& n : inUse) joined += (joined.empty() ? "" : ", ") + n;
    fnd::Log("In use: %@", "{" + joined + "}");
    std::vector<std::string> leftovers;
    std::string audio = audioFilePath("");
    // Case is ignored for the extension only: "A.WAV" is considered, but it must match a name in
    // use exactly to be kept. A folder that cannot be listed gives no leftovers.
    if (auto entries = files().contentsOfDirectory(audio))
        for (const auto& entry : *entries)
            if (endsWith(lower(entry), ".wav") && !inUse.count(entry)) leftovers.push_back(audio + "/" + entry);
    return leftovers;
}

void Document::garbageCollect() {
    // collectable_ starts false, so a document that was neither loaded nor saved deletes nothing.
    if (!collectable_) {
        fnd::Log("Keeping leftover audio of %@: its index was not read or written cleanly", path_);
        return;
    }
    // Whatever the current tracks do not use goes, so the project's tracks must be in memory when
    // this runs.
    for (const auto& path : locateLeftovers()) files().removeItem(path);
}

// The marker's presence alone is the answer; the date inside it is not read.
bool Document::isOpened() const { return files().entryExists(path_ + "/" + kMarker); }

void Document::markAsOpened() {
    // Keeps the opening of a project that has no folder yet from writing anything.
    if (!files().isDirectory(path_)) return;
    fnd::Value marker = fnd::Value::dictionary({{"last-opened-at", fnd::Date::now()}});
    fnd::PropertyList::writeToFile(marker, path_ + "/" + kMarker);
}

void Document::markAsClosed() {
    if (files().isDirectory(path_)) files().removeItem(path_ + "/" + kMarker);
}

// Track list ---------------------------------------------------------------------------------

std::uint32_t Document::length() const { return tracks_.empty() ? 0 : tracks_.back()->frameCountIncludingGutter(); }

void Document::addTrack(Track track) {
    if (!track) return;
    fnd::Log("Adding track %@", track);
    // Taken before the track is appended, when the count equals the slot it is about to fill.
    std::uint32_t index = trackCount();
    // removeTrackAtIndex registers insertTrack in its turn, so the undo can itself be reversed.
    undoManager_->registerUndo(this, [this, index] { removeTrackAtIndex(index); });
    track->setDocument(this);
    tracks_.push_back(track);
    if (owner_) owner_->documentInsertedTrack(this, track.get(), index);
    modified_ = true;
}

void Document::insertTrack(Track track, std::uint32_t index) {
    if (!track) return;
    // Clamped before the closure copies it: asked for 9 in a list of 3, the track lands at 3, and
    // undo must remove 3.
    index = std::min(index, trackCount());
    fnd::Log("Inserting track %@ at %d", track, index);
    undoManager_->registerUndo(this, [this, index] { removeTrackAtIndex(index); });
    track->setDocument(this);
    tracks_.insert(tracks_.begin() + index, track);
    if (owner_) owner_->documentInsertedTrack(this, track.get(), index);
    modified_ = true;
}

void Document::removeTrack(const VelmoraTrack* track) {
    std::uint32_t index = indexOfTrack(track);
    if (index != fnd::NSNotFound) removeTrackAtIndex(index);
}

void Document::removeTrackAtIndex(std::uint32_t index) {
    if (index >= trackCount()) {
        fnd::Log("No track %d to remove", index);
        return;
    }
    // This reference keeps the track alive past the erase, for the undo closure and for the
    // owner's callback.
    Track track = tracks_[index];
    fnd::Log("Removing track %d : %@", index, track);
    undoManager_->registerUndo(this, [this, track, index] { insertTrack(track, index); });
    tracks_.erase(tracks_.begin() + index);
    if (owner_) owner_->documentDeletedTrack(this, track.get(), index);
    modified_ = true;
}

void Document::replaceTrackAtIndex(std::uint32_t index, Track track) {
    if (index >= trackCount() || !track) return;
    Track old = tracks_[index];
    // Replacing is its own inverse: the closure puts the old track back through this method, which
    // registers the way forward again. The owner gets no call for it.
    undoManager_->registerUndo(this, [this, index, old] { replaceTrackAtIndex(index, old); });
    track->setDocument(this);
    tracks_[index] = track;
    modified_ = true;
}

void Document::undoWillNeedRefreshOf(VelmoraTrack* track) {
    if (!owner_ || !track) return;
    // The closure holds a shared reference so the track lives as long as the action does. It tests
    // owner_ again because the owner may have been cleared by the time it runs.
    undoManager_->registerUndo(this, [this, keep = track->shared_from_this()] {
        if (owner_) owner_->refreshViewsFor(keep.get());
    });
}

Document::Track Document::trackAtIndex(std::uint32_t index) const {
    return index < tracks_.size() ? tracks_[index] : nullptr;
}

// Compares addresses, so an equal-looking copy is not found.
std::uint32_t Document::indexOfTrack(const VelmoraTrack* track) const {
    for (std::size_t i = 0; i < tracks_.size(); ++i)
        if (tracks_[i].get() == track) return std::uint32_t(i);
    return fnd::NSNotFound;
}

// Only the last extension goes: "a.b.velmora" gives "a.b".
std::string Document::name() const { return std::filesystem::path(path_).stem().string(); }

// Class operations ---------------------------------------------------------------------------

std::string Document::fixFilenameForLegality(const std::string& name) {
    auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    // b and e bound the part to keep, with e exclusive. A name of nothing but white space ends
    // with b equal to e and gives an empty string.
    std::size_t b = 0, e = name.size();
    while (b < e && isSpace(name[b])) ++b;
    while (e > b && isSpace(name[e - 1])) --e;
    std::string s;
    for (std::size_t i = b; i < e; ++i)
        if (name[i] != '/') s.push_back(name[i]);
    // Done after the slashes are gone, because removing one can bring a dot to the front: "../Mix"
    // becomes "..Mix" and then "Mix".
    std::size_t lead = 0;
    while (lead < s.size() && (s[lead] == '.' || s[lead] == '~')) ++lead;
    return s.substr(lead);
}

// Removes each ".wav" entry of the caches folder without asking whether a wave is still in use, so
// the caller has to choose the moment. The extension must be lower case here.
void Document::removeTemporaryWaves() {
    std::string folder = temporaryFolder();
    if (auto entries = files().contentsOfDirectory(folder))
        for (const auto& entry : *entries)
            if (endsWith(entry, ".wav")) {
                std::string path = folder + "/" + entry;
                fnd::Log("Removing: %@", path);
                files().removeItem(path);
            }
}

std::string Document::documentFolder() { return fnd::Folders::documents(); }

std::string Document::temporaryFolder() { return fnd::Folders::caches(); }

std::vector<fnd::Value> Document::documentList() {
    std::vector<fnd::Value> list;
    std::string folder = documentFolder();
    if (auto entries = files().contentsOfDirectory(folder)) {
        for (const auto& entry : *entries) {
            if (std::filesystem::path(entry).extension() != ".velmora") continue;
            auto attributes = files().attributes(folder + "/" + entry);
            // An entry whose attributes cannot be read is left out of the list.
            if (!attributes) continue;
            list.push_back(fnd::Value::dictionary({{"name", std::filesystem::path(entry).stem().string()},
                                                   {"timestamp", fnd::Date{attributes->modificationDate()}}}));
        }
    }
    // Comparing with greater-than puts the newest first; the stable sort leaves projects with
    // equal dates in listing order.
    std::stable_sort(list.begin(), list.end(), [](const fnd::Value& a, const fnd::Value& b) {
        return a["timestamp"].date().value_or(fnd::Date{}) > b["timestamp"].date().value_or(fnd::Date{});
    });
    return list;
}

std::string Document::unusedDocumentNameBasedOn(const std::string& base) {
    std::string folder = documentFolder();
    // Gaps are filled: if 1 and 3 exist, 2 is returned. The name is not reserved, so a second call
    // before the folder is created returns the same one.
    for (int n = 1;; ++n) {
        std::string name = fnd::format("%@ %d", base, n);
        if (!files().entryExists(folder + "/" + name + ".velmora")) return name;
    }
}

std::string Document::unusedDocumentName() { return unusedDocumentNameBasedOn(fnd::L("New Project")); }
