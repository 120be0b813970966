#pragma once

#include "platform/foundation/Format.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

/** Writes one line to the system log (stderr, and any live LogCapture). Any thread but the
    render thread: it allocates and locks. */
void logLine(std::string_view line);

/** The system's log call: fnd::Log("Delete %d from %d", n, count). */
template <class... Args>
void Log(std::string_view fmt, const Args&... args) {
    logLine(format(fmt, args...));
}

/** Logs a non-zero platform status as "AU Error %d / %x"; answers whether it was zero. */
bool checkStatus(std::int32_t status);

/** Records every log line while alive, for tests. Captures nest; each sees every line. */
class LogCapture {
public:
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    friend void logLine(std::string_view);
    void add(std::string_view line);
    bool quiet_;
    struct State;
    State* state_;
};

/** The render-thread log. A preallocated lock-free ring of 1,024 records of a static format and
    up to four numbers: post() never allocates, locks, formats or waits; a full ring drops the
    record and counts it. The main run loop drains it every turn (and every 0.1 s), formatting
    each record into the system log.

    The format must be a string literal (it is kept by address and formatted later). */
class RtLog {
public:
    static void post(const char* staticFormat, double a = 0, double b = 0, double c = 0,
                     double d = 0) noexcept;
    /** Formats and logs every waiting record, then a line for records dropped since the last
        drain. Answers the records logged. Any one thread at a time (the main thread). */
    static std::size_t drain();
    /** Records dropped since the process started. */
    static std::uint64_t dropped() noexcept;
};

} // namespace fnd
