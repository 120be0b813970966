#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/** A long operation run under a progress overlay. The overlay polls progress() and message()
    on the main thread every 0.1 s while the work runs elsewhere, so both must answer at once
    without waiting. */
class ProgressMonitorOperation {
public:
    virtual ~ProgressMonitorOperation() = default;
    /** async: begin and return at once (the work goes on on another thread or on the main run
        loop). Otherwise do the whole work on the calling thread. */
    virtual void start(bool async) = 0;
    /** 0..1 while running; 1 or more once finished; negative once failed or cancelled. */
    virtual float progress() const = 0;
    /** Whether cancel() means anything; the overlay shows Cancel only when it does. */
    virtual bool canCancel() const { return false; }
    /** Asks the work to stop; it must then report an end (negative, or 1 or more). */
    virtual void cancel() {}
    /** The current status text, when the operation has one. */
    virtual std::optional<std::string> message() const { return std::nullopt; }
};

class ProgressMonitorView;

class ProgressMonitorDelegate {
public:
    virtual ~ProgressMonitorDelegate() = default;
    /** Once per overlay, on the main thread: completed when progress reached 1 or more, not
        completed when it went below 0. */
    virtual void progressMonitorOperation(ProgressMonitorView* monitor, ProgressMonitorOperation* operation,
                                          bool completed) = 0;
};

using ProgressMonitorStyle = std::uint32_t;
constexpr ProgressMonitorStyle ProgressMonitorBlocking = 1;
constexpr ProgressMonitorStyle ProgressMonitorCancellable = 2;

/** Runs a list of operations one after another on one thread, as a single operation, so a batch
    shows under one overlay. Members that fail or are cancelled do not stop the run. */
class ProgressMonitorSeveral : public ProgressMonitorOperation,
                               public std::enable_shared_from_this<ProgressMonitorSeveral> {
public:
    explicit ProgressMonitorSeveral(std::vector<std::shared_ptr<ProgressMonitorOperation>> operations);
    static std::shared_ptr<ProgressMonitorSeveral> monitorOperations(
        std::vector<std::shared_ptr<ProgressMonitorOperation>> operations);

    void start(bool async) override;
    /** 0 before the run, (index + member's progress) / n during it, 1 after the last member. */
    float progress() const override;
    /** The running member's message; "" for an empty list. */
    std::optional<std::string> message() const override;

    std::uint32_t tag() const { return tag_; }
    void setTag(std::uint32_t tag) { tag_ = tag; }

    /** The run itself: the body of its thread. */
    void performOperations();

private:
    std::vector<std::shared_ptr<ProgressMonitorOperation>> operations_;
    ProgressMonitorOperation* currentOperation_ = nullptr;
    std::int32_t operationIndex_ = -1;
    mutable std::mutex lock_;
    std::uint32_t tag_ = 0;
};
