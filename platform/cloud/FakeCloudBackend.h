#pragma once

// An in-memory store with scripted behaviour, for tests of everything that talks to the cloud:
// answers after a delay on the main loop's clock (0 answers inside the call, which the request
// client must still defer), scripted failures, stalls that never answer, and progress steps.
// Main thread only.

#include "platform/cloud/CloudClient.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace cloud {

class FakeCloudBackend final : public CloudBackend {
public:
    enum class Operation { Metadata, Download, Upload, AccountInfo };
    struct Script {
        /** Seconds until the answer (virtual time in tests). */
        double delay = 0;
        std::optional<CloudError> failure;
        /** Never answers (after the progress steps, if any). */
        bool stall = false;
        std::optional<std::vector<double>> progress;
    };
    struct RequestRecord {
        Operation operation;
        std::string path;
        std::string hash;  // the hash sent with a listing request, if any
    };

    FakeCloudBackend();
    ~FakeCloudBackend() override;

    // The store
    void addFolder(const std::string& path);
    /** Adds or replaces a file (parents are made); a revision of 0 takes the next one. */
    void addFile(const std::string& path, const std::string& bytes, std::uint64_t revision = 0);
    void removeItem(const std::string& path);
    std::optional<std::string> fileContents(const std::string& path) const;
    std::uint64_t revisionOf(const std::string& path) const;

    // Behaviour
    void setDelay(double seconds) { delay_ = seconds; }
    /** Progress reported by every transfer before its answer (default 0.5, then 1.0). */
    void setProgressSteps(std::vector<double> steps) { progress_ = std::move(steps); }
    /** Applies to the next request of that operation only; scripts queue. */
    void scriptNext(Operation operation, Script script);
    void setUserId(std::string id) { userId_ = std::move(id); }
    void setLinked(bool linked) { linked_ = linked; }
    const std::vector<RequestRecord>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

    bool isLinked() const override { return linked_; }
    bool link() override;
    void unlinkAll() override { linked_ = false; }
    /** Takes "velmora-cloud://signed-in" and links. */
    bool handleOpenURL(const std::string& url) override;

    void loadMetadata(const std::string& path, const std::string* hash, std::function<void(MetadataAnswer)> done) override;
    void loadFile(const std::string& path, const std::string& localPath, Progress progress, Cancelled cancelled,
                  std::function<void(TransferAnswer)> done) override;
    void uploadFile(const std::string& name, const std::string& folder, const std::string& localPath, Progress progress,
                    Cancelled cancelled, std::function<void(TransferAnswer)> done) override;
    void loadAccountInfo(std::function<void(AccountAnswer)> done) override;

    static std::string normalise(const std::string& path);

private:
    struct Entry {
        bool directory = false;
        std::string bytes;
        std::uint64_t revision = 0;
        double modified = 0;
    };
    Script take(Operation operation);
    /** Runs fn after the script's delay (at once for 0); never for a stall. */
    void later(const Script& script, std::function<void()> fn);
    CloudItemPtr itemFor(const std::string& path, bool withContents) const;

    std::map<std::string, Entry> entries_;
    std::map<Operation, std::deque<Script>> scripts_;
    std::vector<RequestRecord> requests_;
    std::vector<double> progress_{0.5, 1.0};
    double delay_ = 0;
    std::string userId_ = "12345";
    bool linked_ = true;
    std::uint64_t nextRevision_ = 1;
};

} // namespace cloud
