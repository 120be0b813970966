#pragma once

#include "core/model/NotifyingUndoManager.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class DocumentOwner;
class OrvelWave3;
class VelmoraTrack;

/** One project: a folder "<name>.velmora" in the documents folder holding "Audio" (the wave
    files), index archives "Version <n>.velmora-index" and, while open, "open.marker".

    The document owns its tracks and its undo history and saves the tracks as index archives
    naming the waves they use. Nothing is written until the first save, import, recording or
    generation (ensureDocumentExists). Main thread, except getVersion, versions and documentList,
    which only read and also run on the browser's background queue on documents made for it.

    Leftover audio is deleted (garbageCollect) only after this object's last load or save
    succeeded and no damaged archive was seen, so a failed write or a bad archive never turns
    into deleted audio. */
class Document {
public:
    using Track = std::shared_ptr<VelmoraTrack>;
    using Wave = std::shared_ptr<OrvelWave3>;

    /** A new project under the first unused "New Project %d" name. */
    Document();
    /** The project of that name (in the documents folder) or folder path. Reads nothing. */
    explicit Document(const std::string& nameOrPath);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Folder

    /** A one-component name goes into the documents folder; ".velmora" is added unless the
        last extension already is "velmora". */
    static std::string nameToPath(const std::string& nameOrPath);
    bool existsOnDisk() const;
    /** Creates the folder (and "open.marker") when missing, then "Audio". */
    void ensureDocumentExists();
    std::string makePathRelative(const std::string& path) const;
    /** path/Audio/name; the "Audio" folder itself for "". */
    std::string audioFilePath(const std::string& name) const;

    // Saving and loading

    /** Writes the archive `name`.velmora-index atomically; marks the waves it names as kept.
        Answers whether the archive was written. */
    bool saveTo(const std::string& name);
    /** The next "Version %ld"; clears modified only when written. */
    bool save();
    bool autosave();
    /** Reads the archive and replaces the tracks, with no undo and no owner calls. Null, leaving
        the tracks alone, when the archive is missing, a folder, or unreadable. */
    std::optional<std::vector<Wave>> loadFrom(const std::string& name);
    std::optional<std::vector<Wave>> load(long number);
    /** The newest readable archive by modification date (ties to the higher number). */
    std::optional<std::vector<Wave>> load();
    /** Removes every track and all undo actions, telling no one. */
    void unload();
    void deletePermanently();

    // Names

    bool canRenameTo(const std::string& name) const;
    /** Moves the folder to the legal form of `name` in the documents folder; live waves of the
        project follow. False, keeping the old path, when not allowed or the move fails. */
    bool renameTo(const std::string& name);

    // Describing

    /** {"name", "timestamp", "index-size"} of an archive, and with details {"tracks", "stereo",
        "frames", "duration", "file-size"} read from the archive alone. */
    fnd::Value getVersion(const std::string& name, bool details) const;
    /** The loaded project's details; null when not in memory. */
    fnd::Value details() const;
    /** Every archive's short description, oldest first. */
    std::vector<fnd::Value> versions() const;

    // Audio files

    std::set<std::string> wavesInUse() const;
    /** Full paths of the "Audio" entries ending in ".wav" (any case) that no track uses. */
    std::vector<std::string> locateLeftovers() const;
    /** Removes the leftovers, when the last load or save succeeded and nothing was damaged. */
    void garbageCollect();
    /** Whether garbageCollect would remove anything now. */
    bool canCollectGarbage() const { return collectable_; }

    bool isOpened() const;
    void markAsOpened();
    void markAsClosed();

    // Track list

    const std::vector<Track>& tracks() const { return tracks_; }
    std::uint32_t trackCount() const { return std::uint32_t(tracks_.size()); }
    std::uint32_t length() const;
    void addTrack(Track track);
    void insertTrack(Track track, std::uint32_t index);
    void removeTrack(const VelmoraTrack* track);
    void removeTrackAtIndex(std::uint32_t index);
    void replaceTrackAtIndex(std::uint32_t index, Track track);
    void undoWillNeedRefreshOf(VelmoraTrack* track);
    Track trackAtIndex(std::uint32_t index) const;
    /** NSNotFound when absent. */
    std::uint32_t indexOfTrack(const VelmoraTrack* track) const;
    auto begin() const { return tracks_.begin(); }
    auto end() const { return tracks_.end(); }

    // Properties

    NotifyingUndoManager& undoManager() { return *undoManager_; }
    DocumentOwner* owner() const { return owner_; }
    void setOwner(DocumentOwner* owner) { owner_ = owner; }
    const std::string& path() const { return path_; }
    std::string name() const;
    bool modified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }
    bool inMemory() const { return inMemory_; }

    // Class operations

    /** Trims white space, removes every "/", then leading "." and "~". */
    static std::string fixFilenameForLegality(const std::string& name);
    static void removeTemporaryWaves();
    static std::string documentFolder();
    static std::string temporaryFolder();
    /** {"name", "timestamp"} of every project, newest first. */
    static std::vector<fnd::Value> documentList();
    static std::string unusedDocumentNameBasedOn(const std::string& base);
    static std::string unusedDocumentName();

private:
    std::string archivePath(const std::string& name) const;
    /** Archive names without extension, oldest first (ties: lower number first). */
    std::vector<std::string> versionNamesByDate() const;
    void detachTracks();

    std::vector<Track> tracks_;
    std::unique_ptr<NotifyingUndoManager> undoManager_;
    DocumentOwner* owner_ = nullptr;
    std::string path_;
    std::uint32_t version_ = 0;
    bool modified_ = false;
    bool inMemory_ = false;
    bool collectable_ = false;
    bool damagedSeen_ = false;
};
