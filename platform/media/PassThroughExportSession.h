#pragma once

#include "platform/media/AssetExportSession.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace media {

/** The export session of the music library: the asset's file copied unchanged, in chunks, into
    a file created exclusively at the output URL. A cancelled or failed copy removes what it
    wrote. The session keeps itself alive while its thread runs. */
class PassThroughExportSession : public AssetExportSession,
                                 public std::enable_shared_from_this<PassThroughExportSession> {
    struct Key {};

public:
    static constexpr std::size_t kChunkBytes = 1 << 20;

    /** Null for a preset other than the pass-through one. */
    static std::shared_ptr<AssetExportSession> make(const URLAsset &asset, const std::string &preset);
    /** Makes these the sessions of AssetExportSession::exportSession. */
    static void install();

    PassThroughExportSession(Key, URLAsset asset);

    void setOutputFileType(std::string type) override;
    std::string outputFileType() const override;
    void setOutputURL(std::string url) override;
    std::string outputURL() const override;
    void exportAsynchronously(std::function<void()> completion) override;
    AssetExportSessionStatus status() const override { return status_.load(); }
    float progress() const override { return progress_.load(std::memory_order_relaxed); }
    std::string errorDescription() const override;
    void cancel() override;

private:
    void run(const std::function<void()> &completion);
    /** Copies the file; answers the final status, with error_ set on failure. */
    AssetExportSessionStatus copy(const std::string &from, const std::string &to);
    void fail(std::string message);

    const URLAsset asset_;
    mutable std::mutex lock_;
    std::string outputFileType_;
    std::string outputURL_;
    std::string error_;
    std::atomic<AssetExportSessionStatus> status_{AssetExportSessionStatusUnknown};
    std::atomic<float> progress_{0.0f};
    std::atomic<bool> cancelRequested_{false};
};

} // namespace media
