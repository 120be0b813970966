/*
 * Runs a list of operations in turn on one thread and reports them as one. An index and a pointer
 * to the running member, both under a lock, link the run to the threads that poll progress and
 * message. The index is −1 before the run and −2 after it.
 */
#include "core/tasks/ProgressMonitorOperation.h"

#include <thread>

ProgressMonitorSeveral::ProgressMonitorSeveral(std::vector<std::shared_ptr<ProgressMonitorOperation>> operations)
    : operations_(std::move(operations)) {
    if (!operations_.empty()) currentOperation_ = operations_.front().get();
}

std::shared_ptr<ProgressMonitorSeveral> ProgressMonitorSeveral::monitorOperations(
    std::vector<std::shared_ptr<ProgressMonitorOperation>> operations) {
    return std::make_shared<ProgressMonitorSeveral>(std::move(operations));
}

void ProgressMonitorSeveral::start(bool async) {
    if (!async) {
        performOperations();
        return;
    }
    // The thread keeps the object alive until its run has ended.
    std::shared_ptr<ProgressMonitorSeveral> self = weak_from_this().lock();
    std::thread([this, self] { performOperations(); }).detach();
}

void ProgressMonitorSeveral::performOperations() {
    for (const auto& op : operations_) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            currentOperation_ = op.get();
            ++operationIndex_;
        }
        // Started synchronously, so the next member waits for this one, and outside the lock, so
        // polling is not held up meanwhile.
        op->start(false);
    }
    std::lock_guard<std::mutex> guard(lock_);
    operationIndex_ = -2;
}

float ProgressMonitorSeveral::progress() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (operationIndex_ == -1) return 0.0f;
    if (operationIndex_ == -2) return 1.0f;
    float member = currentOperation_ ? currentOperation_->progress() : 0.0f;
    // With four members, the second one half done gives (1 + 0.5) / 4 = 0.375. An empty list never
    // gets here, as its index goes straight from −1 to −2.
    return (float(operationIndex_) + member) / float(std::uint32_t(operations_.size()));
}

std::optional<std::string> ProgressMonitorSeveral::message() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!currentOperation_) return std::string();
    return currentOperation_->message().value_or(std::string());
}
