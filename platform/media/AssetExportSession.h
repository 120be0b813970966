#pragma once

#include "platform/media/MediaItem.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace media {

enum AssetExportSessionStatus : int {
    AssetExportSessionStatusUnknown = 0,
    AssetExportSessionStatusWaiting = 1,
    AssetExportSessionStatusExporting = 2,
    AssetExportSessionStatusCompleted = 3,
    AssetExportSessionStatusFailed = 4,
    AssetExportSessionStatusCancelled = 5,
};

/** Writes the asset's data unchanged. */
inline constexpr const char *AssetExportPresetPassthrough = "passthrough";

/** Output file types. The container follows the type; readers probe content, never names. */
inline constexpr const char *FileTypeWAVE = "audio/wav";
inline constexpr const char *FileTypeAIFF = "audio/aiff";
inline constexpr const char *FileTypeCoreAudioFormat = "audio/x-caf";
inline constexpr const char *FileTypeQuickTimeMovie = "com.apple.quicktime-movie";
inline constexpr const char *FileTypeMPEG4Audio = "audio/mp4";

/** Exports one asset into a file on a thread of its own.

    Set the output type and URL, then exportAsynchronously; status and progress may be read
    from any thread meanwhile, and cancel called from any thread. The completion runs once, on
    the session's thread, after the status has reached completed, failed or cancelled. A failed
    or cancelled export leaves no file at the output URL, and an export never replaces a file
    that is already there.

    This header only describes the session, so that code which must not link the media library
    can still run exports: sessions are made through the factory the application installs at
    start-up (the pass-through session of PassThroughExportSession.h). */
class AssetExportSession {
public:
    virtual ~AssetExportSession() = default;

    virtual void setOutputFileType(std::string type) = 0;
    virtual std::string outputFileType() const = 0;
    virtual void setOutputURL(std::string url) = 0;
    virtual std::string outputURL() const = 0;
    virtual void exportAsynchronously(std::function<void()> completion) = 0;
    virtual AssetExportSessionStatus status() const = 0;
    /** 0 to 1. */
    virtual float progress() const = 0;
    /** The failure, as a sentence for the user; empty unless failed. */
    virtual std::string errorDescription() const = 0;
    virtual void cancel() = 0;

    using Factory =
        std::function<std::shared_ptr<AssetExportSession>(const URLAsset &asset, const std::string &preset)>;

    /** Installs the maker of sessions (null removes it). Any thread. */
    static void setFactory(Factory factory) {
        std::lock_guard<std::mutex> guard(registry().lock);
        registry().factory = std::move(factory);
    }
    /** A session for the asset and preset; null when no factory is installed or the preset is
        not supported. */
    static std::shared_ptr<AssetExportSession> exportSession(const URLAsset &asset,
                                                             const std::string &preset) {
        Factory factory;
        {
            std::lock_guard<std::mutex> guard(registry().lock);
            factory = registry().factory;
        }
        return factory ? factory(asset, preset) : nullptr;
    }

private:
    struct Registry {
        std::mutex lock;
        Factory factory;
    };
    static Registry &registry() {
        static Registry *shared = new Registry; // never destroyed: export threads may outlive main
        return *shared;
    }
};

} // namespace media
