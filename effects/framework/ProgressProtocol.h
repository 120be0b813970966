#pragma once

/** What a filter reports its progress to and polls for a cancel. Both members are called on
    the thread that runs the filter; an adopter forwards progress to the main thread itself. */
class ProgressProtocol {
public:
    virtual ~ProgressProtocol() = default;
    /** The fraction of the run done, 0 to 1. */
    virtual void setProgress(float progress) = 0;
    /** True asks the filter to stop. Cheap: polled between chunks. */
    virtual bool cancelled() const = 0;
};
