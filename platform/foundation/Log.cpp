/*
 * Lines reach stderr by two routes. Ordinary threads call logLine, which holds one global lock
 * while it hands the line to the live LogCaptures and then prints it. RtLog::post instead leaves a
 * format pointer and four numbers in a fixed ring, and drain later formats each record and passes
 * it to logLine. A sequence number in each slot says whether a producer or the drainer may touch
 * it, so the two sides share slots without a lock.
 */
#include "platform/foundation/Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace fnd {

struct LogCapture::State {
    // logLine takes this while holding logLock, and the readers take it alone, so the two locks
    // are only ever nested in one order.
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

namespace {

std::mutex& logLock() {
    static std::mutex m;
    return m;
}

std::vector<LogCapture*>& captures() {
    static std::vector<LogCapture*> c;
    return c;
}

} // namespace

void logLine(std::string_view line) {
    std::lock_guard<std::mutex> guard(logLock());
    bool quiet = false;
    for (LogCapture* c : captures()) {
        c->add(line);
        // Every capture is given the line before quiet is acted on, so one quiet capture silences
        // stderr without hiding the line from the others.
        quiet = quiet || c->quiet_;
    }
    if (quiet) return;
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    // The explicit length is needed because a string_view need not end in NUL.
    std::fprintf(stderr, "%s.%03d velmora[%d] %.*s\n", stamp, ms, int(getpid()), int(line.size()),
                 line.data());
}

bool checkStatus(std::int32_t status) {
    if (status == 0) return true;
    Log("AU Error %d / %x", status, status);
    return false;
}

LogCapture::LogCapture(bool quiet) : quiet_(quiet), state_(new State) {
    std::lock_guard<std::mutex> guard(logLock());
    captures().push_back(this);
}

LogCapture::~LogCapture() {
    {
        // Unregistering under logLock waits out a logLine that is still calling add; state_ can be
        // deleted only after that.
        std::lock_guard<std::mutex> guard(logLock());
        auto& c = captures();
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
    delete state_;
}

void LogCapture::add(std::string_view line) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->lines.emplace_back(line);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->lines;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return std::any_of(state_->lines.begin(), state_->lines.end(),
                       [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->lines.clear();
}

// A bounded multi-producer ring (one sequence number per slot): producers claim a slot with a
// compare-and-swap on the head, the single drainer releases slots in order.
namespace {

constexpr std::size_t kRtLogCapacity = 1024;

struct RtRecord {
    // For position p, the value p means free to write, p + 1 means filled, and p + 1024 means free
    // for the next lap. Slot 5 goes 5, 6, 1029.
    std::atomic<std::uint64_t> sequence{0};
    const char* format = nullptr;
    double args[4] = {0, 0, 0, 0};
};

struct RtRing {
    RtRing() {
        for (std::size_t i = 0; i < kRtLogCapacity; ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    std::array<RtRecord, kRtLogCapacity> slots;
    // head and tail start separate cache lines, so producers claiming slots do not keep
    // invalidating the drainer's line.
    alignas(64) std::atomic<std::uint64_t> head{0};
    alignas(64) std::uint64_t tail = 0;
    std::atomic<std::uint64_t> dropped{0};
    std::uint64_t droppedReported = 0;
};

RtRing& ring() {
    static RtRing r;
    return r;
}

// Built before main so the first post on a render thread finds it ready.
[[maybe_unused]] const bool kRingReady = (ring(), true);

} // namespace

void RtLog::post(const char* staticFormat, double a, double b, double c, double d) noexcept {
    RtRing& r = ring();
    std::uint64_t pos = r.head.load(std::memory_order_relaxed);
    for (;;) {
        RtRecord& slot = r.slots[pos % kRtLogCapacity];
        std::uint64_t seq = slot.sequence.load(std::memory_order_acquire);
        auto diff = std::int64_t(seq) - std::int64_t(pos);
        if (diff == 0) {
            // A failed exchange loads the current head into pos, so the loop retries from there.
            if (r.head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                slot.format = staticFormat;
                slot.args[0] = a;
                slot.args[1] = b;
                slot.args[2] = c;
                slot.args[3] = d;
                // The release store publishes the fields above: once drain's acquire load sees pos
                // + 1, it sees them too.
                slot.sequence.store(pos + 1, std::memory_order_release);
                return;
            }
        } else if (diff < 0) {
            // The slot still holds last lap's record, so the ring is full. At pos 1024 an
            // undrained slot 0 reads 1, and 1 - 1024 is negative.
            r.dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        } else {
            // Another producer claimed pos after head was read.
            pos = r.head.load(std::memory_order_relaxed);
        }
    }
}

std::size_t RtLog::drain() {
    static std::mutex drainLock;
    std::lock_guard<std::mutex> guard(drainLock);
    RtRing& r = ring();
    std::size_t n = 0;
    for (;;) {
        RtRecord& slot = r.slots[r.tail % kRtLogCapacity];
        // Stops at the first unpublished slot even if later ones are filled, which keeps records
        // in the order they were claimed.
        if (slot.sequence.load(std::memory_order_acquire) != r.tail + 1) break;
        const char* fmt = slot.format;
        FormatArg args[4] = {slot.args[0], slot.args[1], slot.args[2], slot.args[3]};
        // The fields are copied out first, because a producer may overwrite the slot as soon as
        // this store is seen.
        slot.sequence.store(r.tail + kRtLogCapacity, std::memory_order_release);
        ++r.tail;
        logLine(formatv(fmt ? fmt : "", args));
        ++n;
    }
    std::uint64_t dropped = r.dropped.load(std::memory_order_relaxed);
    if (dropped != r.droppedReported) {
        Log("Render log dropped %llu records", (unsigned long long)(dropped - r.droppedReported));
        r.droppedReported = dropped;
    }
    return n;
}

std::uint64_t RtLog::dropped() noexcept { return ring().dropped.load(std::memory_order_relaxed); }

} // namespace fnd
