#include "core/tasks/ImportAssetTask.h"

#include "core/model/Document.h"
#include "core/tasks/TaskPresenter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SafeComponent.h"
#include "platform/foundation/Threading.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

fnd::FileManager &files() { return fnd::FileManager::defaultManager(); }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

std::shared_ptr<ImportAssetTask> ImportAssetTask::initWithURL(const std::string &url, const std::string &hint,
                                                              TaskPresenter *presenter) {
    return std::make_shared<ImportAssetTask>(Key{}, url, hint, presenter);
}

ImportAssetTask::ImportAssetTask(Key, const std::string &url, const std::string &hint,
                                 TaskPresenter *presenter)
    : hint_(hint), songAsset_(url), presenter_(presenter) {
    std::string legal = Document::fixFilenameForLegality(hint);
    // Room for " nn" and the extension within one name.
    auto safe = fnd::safeComponent(legal, 240);
    const std::string name = safe ? *safe : std::string("Untitled");
    const std::string extension = fnd::pathExtension(songAsset_.path().empty() ? url : songAsset_.path());
    exportPath_ = uniqueNameBasedOn(name, extension);
    const std::string type = lower(extension);
    if (type == "wav" || type == "wave") {
        fileType_ = media::FileTypeWAVE;
    } else if (type == "aif" || type == "aiff") {
        fileType_ = media::FileTypeAIFF;
    } else if (type == "caf" || type == "caff") {
        fileType_ = media::FileTypeCoreAudioFormat;
    } else if (type == "mp3") {
        // The final name takes "mp3" in lower case, the form the import browser offers.
        trueExportPath_ = uniqueNameBasedOn(name, "mp3");
        exportPath_ = uniqueNameBasedOn(name, "mov");
        fileType_ = media::FileTypeQuickTimeMovie;
    } else {
        fileType_ = media::FileTypeMPEG4Audio;
    }
}

std::shared_ptr<ImportAssetTask> ImportAssetTask::importAssetWithURL(const std::string &url,
                                                                     const std::string &hint,
                                                                     TaskPresenter *presenter) {
    return initWithURL(url, hint, presenter);
}

std::shared_ptr<ImportAssetTask> ImportAssetTask::importAssetWithMediaItem(const media::MediaItem &item,
                                                                           TaskPresenter *presenter) {
    if (item.assetURL.empty()) return nullptr;
    return initWithURL(item.assetURL, item.title, presenter);
}

std::string ImportAssetTask::uniqueNameBasedOn(const std::string &name, const std::string &extension) {
    const std::string folder = Document::documentFolder();
    auto pathFor = [&](const std::string &base) {
        std::string path = fnd::appendingPathComponent(folder, base);
        return extension.empty() ? path : fnd::appendingPathExtension(path, extension);
    };
    std::string path = pathFor(name);
    for (int n = 2; files().entryExists(path); ++n)
        path = pathFor(fnd::format("%@ %d", name, n));
    return path;
}

std::string ImportAssetTask::exportPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return exportPath_;
}

std::string ImportAssetTask::trueExportPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return trueExportPath_;
}

media::AssetExportSessionStatus ImportAssetTask::status() const {
    std::shared_ptr<media::AssetExportSession> session;
    {
        std::lock_guard<std::mutex> guard(lock_);
        session = exporter_;
    }
    return session ? session->status() : media::AssetExportSessionStatusUnknown;
}

void ImportAssetTask::start(bool async) {
    auto session = media::AssetExportSession::exportSession(songAsset_, media::AssetExportPresetPassthrough);
    if (session) {
        session->setOutputFileType(fileType_);
        session->setOutputURL(exportPath());
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        exporter_ = session;
        exportDone_ = false;
    }
    started_.store(true);
    if (!session) {
        fnd::Log("Import: no export session for %@", songAsset_.url());
        ensureRenamed();
        return;
    }
    if (!async) {
        performExport();
        return;
    }
    auto self = shared_from_this();
    if (!fnd::Thread::detachNewThread([self] { self->performExport(); })) session->cancel();
}

void ImportAssetTask::performExport() {
    std::shared_ptr<media::AssetExportSession> session;
    {
        std::lock_guard<std::mutex> guard(lock_);
        session = exporter_;
    }
    if (!session) return;
    std::weak_ptr<ImportAssetTask> weak = weak_from_this();
    std::weak_ptr<media::AssetExportSession> weakSession = session;
    session->exportAsynchronously([weak, weakSession] {
        auto session = weakSession.lock();
        if (session && session->status() == media::AssetExportSessionStatusFailed)
            fnd::Log("Error: %@", session->errorDescription());
        if (auto self = weak.lock()) self->exportFinished();
    });
    // Woken by the end of the export; the timeout only bounds how late a cancel is noticed.
    std::unique_lock<std::mutex> guard(lock_);
    while (!exportDone_ && !cancelled_.load())
        done_.wait_for(guard, std::chrono::seconds(1));
    guard.unlock();
    if (!cancelled_.load()) ensureRenamed();
}

void ImportAssetTask::exportFinished() {
    std::lock_guard<std::mutex> guard(lock_);
    exportDone_ = true;
    done_.notify_all();
}

void ImportAssetTask::cancel() {
    cancelled_.store(true);
    std::shared_ptr<media::AssetExportSession> session;
    {
        std::lock_guard<std::mutex> guard(lock_);
        session = exporter_;
        done_.notify_all();
    }
    if (session) session->cancel();
}

void ImportAssetTask::ensureRenamed() {
    const media::AssetExportSessionStatus now = status();
    const bool noSession = started_.load() && now == media::AssetExportSessionStatusUnknown;
    if (!noSession && now != media::AssetExportSessionStatusCompleted &&
        now != media::AssetExportSessionStatusFailed)
        return;
    std::string error;
    {
        // Under the lock, so whoever finds the work done also sees the final path.
        std::lock_guard<std::mutex> guard(lock_);
        if (renamed_) return;
        renamed_ = true;
        if (now == media::AssetExportSessionStatusCompleted) {
            if (!trueExportPath_.empty()) {
                // Keep the exported file under its first name when the final one cannot be had.
                if (files().moveItem(exportPath_, trueExportPath_))
                    exportPath_ = trueExportPath_;
                else
                    fnd::Log("Import: keeping %@", exportPath_);
                trueExportPath_.clear();
            }
            if (files().fileExists(exportPath_)) return;
            error = fnd::L("The exported file is missing.");
        } else if (noSession) {
            error = fnd::L("The Music Library cannot be read on this system.");
        } else {
            error = exporter_ ? exporter_->errorDescription() : std::string();
        }
    }
    const std::string message =
        fnd::L("The track could not be imported from the Music Library:\r\n\r\n") + error;
    fnd::Log("Import Failed: %@", message);
    if (!presenter_.load()) return;
    // The presenter is read on the main thread, where it clears itself before it goes.
    fnd::performOnMainThread(
        [self = shared_from_this(), message] {
            if (TaskPresenter *presenter = self->presenter_.load())
                presenter->showAlert(fnd::L("Import Failed"), message, fnd::L("OK"));
        },
        false);
}

float ImportAssetTask::progress() const {
    if (!started_.load()) return 0.0f;
    std::shared_ptr<media::AssetExportSession> session;
    {
        std::lock_guard<std::mutex> guard(lock_);
        session = exporter_;
    }
    if (!session) return -1.0f;
    switch (session->status()) {
    case media::AssetExportSessionStatusCancelled:
        return -1.0f;
    case media::AssetExportSessionStatusCompleted:
    case media::AssetExportSessionStatusFailed:
        // The end either way; a failure has been shown, and the caller finds no file to import.
        const_cast<ImportAssetTask *>(this)->ensureRenamed();
        return 1.0f;
    default:
        return std::min(session->progress(), 0.99f);
    }
}
