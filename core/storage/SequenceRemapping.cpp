// Rebasing a sequence on waves inside one project folder: pasting between projects and
// duplicating a project.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <cerrno>
#include <unordered_map>

namespace {

constexpr int kMaxNameTries = 100000;

/** Whether a new file may be made under `path`: nothing is there, and no live wave claims it
    (a wave whose file was deleted keeps its registry entry and its samples). */
bool isFree(const fnd::FileManager& files, const std::string& path) {
    return !files.entryExists(path) && !OrvelWaveDatabase::sharedInstance().lookupWaveForPath(path);
}

/** name, else "base n.ext" for n = 2, 3, ...: the first that is free in the folder. */
std::string candidateName(const std::string& name, int n) {
    if (n < 2)
        return name;
    const std::string base = fnd::deletingPathExtension(name);
    const std::string ext = fnd::pathExtension(name);
    const std::string numbered = fnd::format("%@ %d", base, n);
    return ext.empty() ? numbered : fnd::appendingPathExtension(numbered, ext);
}

/** Links (or copies) `from` into `folder` under the first free name; answers the name, or
    empty when neither a link nor a copy could be made. */
std::string placeInto(const fnd::FileManager& files, const std::string& from, const std::string& name,
                      const std::string& folder, int* n) {
    for (; *n < kMaxNameTries; ++*n) {
        const std::string target = candidateName(name, *n);
        const std::string path = fnd::appendingPathComponent(folder, target);
        if (!isFree(files, path))
            continue;
        if (files.linkItem(from, path))
            return target;
        if (files.entryExists(path)) // taken meanwhile: try the next name
            continue;
        // Linking failed for another reason than a refusal: a plain copy may still do.
        if (files.copyItem(from, path))
            return target;
        if (files.entryExists(path))
            files.removeItem(path);
        return {};
    }
    fnd::Log("No free name for %@ in %@", name, folder);
    return {};
}

} // namespace

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::remapIntoDocumentFolder(const std::string& folder) const {
    return remapIntoDocumentFolder(folder, fnd::FileManager::defaultManager());
}

std::shared_ptr<const OrvelWaveSequence> OrvelWaveSequence::remapIntoDocumentFolder(const std::string& folder,
                                                                                    const fnd::FileManager& files) const {
    std::vector<std::shared_ptr<OrvelWave3>> outside;
    for (auto& wave : onDiskSourceList()) {
        // Whole path components, after resolving links: "/a/Audio2" does not lie in "/a/Audio".
        if (!files.isPathInside(wave->fullPath(), folder))
            outside.push_back(std::move(wave));
    }
    if (outside.empty())
        return shared_from_this();

    // A missing source is found before anything is linked, so no stray link is left behind.
    for (const auto& wave : outside) {
        if (!files.fileExists(wave->fullPath())) {
            fnd::Log("Flattening due to missing file entries");
            const std::uint32_t channels = copyChannels() ? copyChannels() : 2;
            auto flat = flattenInto(folder, channels);
            return flat ? sequenceWithWave(std::move(flat)) : nullptr;
        }
    }

    std::vector<std::string> made;
    std::unordered_map<const OrvelWave3*, std::shared_ptr<OrvelWave3>> remapped;
    auto undo = [&] {
        remapped.clear();
        for (const std::string& path : made)
            files.removeItem(path);
    };
    for (const auto& wave : outside) {
        int n = 1;
        const std::string name = placeInto(files, wave->fullPath(), wave->filename(), folder, &n);
        if (name.empty()) {
            fnd::Log("Cannot bring %@ into %@", wave->fullPath(), folder);
            undo();
            return nullptr;
        }
        made.push_back(fnd::appendingPathComponent(folder, name));
        auto opened = OrvelWave3::waveWithContentsOfFile(name, folder);
        if (!opened) {
            fnd::Log("Cannot open %@ in %@", name, folder);
            undo();
            return nullptr;
        }
        remapped.emplace(wave.get(), std::move(opened));
    }

    BlockList list;
    list.reserve(blocks_.size());
    for (const Block& b : blocks_) {
        const auto wave = b->waveOrNil();
        const auto it = wave ? remapped.find(wave.get()) : remapped.end();
        list.push_back(it == remapped.end() ? b : OrvelWaveBlock::blockWithWave(it->second, b->startIndex(), b->frameCount()));
    }
    return sequenceWithBlocks(std::move(list), &myAudioDescription_, extractType_);
}
