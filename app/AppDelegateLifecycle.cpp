/*
 * Turns reports of window state, memory pressure and termination signals into calls on one target.
 * stateChanged tracks hiding apart from the last state, so a foreground call comes only after a
 * background one. A run-loop timer feeds readings of the pressure file to memoryPressure, while a
 * signal travels from its handler through a pipe to a reader thread, which posts terminate() to
 * the main run loop. After termination the target gets no further calls.
 */
#include "app/AppDelegateLifecycle.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Timer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {
// The write end of the signal pipe; the handler writes one byte, which is async-signal-safe.
volatile std::sig_atomic_t gSignalFd = -1;

extern "C" void onTerminationSignal(int) {
    int fd = gSignalFd;
    if (fd >= 0) {
        char b = 1;
        ssize_t r = ::write(fd, &b, 1);
        (void)r;
    }
}
} // namespace

struct ApplicationLifecycle::SignalWatch {
    int fds[2] = {-1, -1};
    std::thread reader;
    ~SignalWatch() {
        // The order matters: the handler must lose the descriptor before it is closed, and the
        // read end stays open until the thread that reads it has been joined.
        gSignalFd = -1;
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        if (fds[1] >= 0) ::close(fds[1]);  // ends the reader's read
        if (reader.joinable()) reader.join();
        if (fds[0] >= 0) ::close(fds[0]);
    }
};

ApplicationLifecycle::ApplicationLifecycle(ApplicationEvents* target)
    : target_(target), alive_(std::make_shared<bool>(true)) {}

ApplicationLifecycle::~ApplicationLifecycle() {
    stopPressurePolling();
    // Resetting this joins the reader thread, so nothing more is posted. Calls already queued find
    // their weak pointer expired once the members are gone.
    signals_.reset();
    *alive_ = false;
}

void ApplicationLifecycle::stateChanged(ApplicationState state) {
    if (terminated_ || !target_) {
        state_ = state;
        return;
    }
    switch (state) {
    case ApplicationState::Active:
        if (state_ == ApplicationState::Active) return;
        if (hidden_) {
            hidden_ = false;
            target_->applicationWillEnterForeground();
        }
        state_ = state;
        target_->applicationDidBecomeActive();
        break;
    case ApplicationState::Inactive:
        if (state_ == ApplicationState::Active) target_->applicationWillResignActive();
        // Leaving the hidden state without focus brings the program to the foreground but not to
        // active, so become-active waits for a later report.
        if (hidden_) {
            hidden_ = false;
            target_->applicationWillEnterForeground();
        }
        state_ = state;
        break;
    case ApplicationState::Hidden:
        if (state_ == ApplicationState::Active) target_->applicationWillResignActive();
        state_ = state;
        if (!hidden_) {
            hidden_ = true;
            target_->applicationDidEnterBackground();
        }
        break;
    }
}

void ApplicationLifecycle::terminate() {
    if (terminated_) return;
    // Set before the calls, so that a terminate() made from inside them returns at once.
    terminated_ = true;
    if (target_) target_->applicationWillTerminate();
    if (onTerminated_) onTerminated_();
}

void ApplicationLifecycle::memoryPressure(double someAvg10, fnd::TimeInterval now) {
    if (terminated_ || someAvg10 < kPressureThreshold) return;
    // With readings of 12 at 100 s, 130 s and 160 s, the first and third warn: 30 s is under the
    // gap, 60 s is not.
    if (lastWarning_ && now - *lastWarning_ < kPressureMinimumGap) return;
    lastWarning_ = now;
    if (target_) target_->applicationDidReceiveMemoryWarning();
}

// Leaves lastWarning_ alone, so it does not delay the next warning from measured pressure.
void ApplicationLifecycle::simulateMemoryWarning() {
    if (!terminated_ && target_) target_->applicationDidReceiveMemoryWarning();
}

std::optional<double> ApplicationLifecycle::readPressure(const std::string& path) {
    // "some avg10=1.23 avg60=0.50 avg300=0.10 total=12345"
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::nullopt;
    char line[256];
    std::optional<double> result;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "some ", 5) != 0) continue;
        const char* p = std::strstr(line, "avg10=");
        if (!p) break;
        char* end = nullptr;
        double v = std::strtod(p + 6, &end);
        // strtod leaves end at its start when no number follows the six characters of avg10=, and
        // the result then stays empty instead of becoming 0.
        if (end != p + 6) result = v;
        break;
    }
    std::fclose(f);
    return result;
}

void ApplicationLifecycle::startPressurePolling(std::string path) {
    stopPressurePolling();
    std::weak_ptr<bool> alive = alive_;
    auto timer = fnd::Timer::timerWithTimeInterval(kPressurePollInterval, this, "pollPressure", true,
                                                   [this, alive, path] {
                                                       if (alive.expired()) return;
                                                       if (auto v = readPressure(path))
                                                           memoryPressure(*v, fnd::RunLoop::main().now());
                                                   });
    fnd::RunLoop::main().addTimer(timer, fnd::RunLoopMode::Common);
    pollTimer_ = timer;
}

void ApplicationLifecycle::stopPressurePolling() {
    if (auto t = std::static_pointer_cast<fnd::Timer>(pollTimer_)) t->invalidate();
    pollTimer_.reset();
}

void ApplicationLifecycle::installSignalHandlers() {
    if (signals_) return;
    auto watch = std::make_unique<SignalWatch>();
    if (::pipe2(watch->fds, O_CLOEXEC) != 0) {
        fnd::Log("Cannot watch termination signals: %s", std::strerror(errno));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    int readFd = watch->fds[0];
    watch->reader = std::thread([this, readFd, alive] {
        char b;
        // Repeated signals each post a call, and terminate() ignores those after the first.
        while (::read(readFd, &b, 1) == 1) {
            fnd::RunLoop::main().post([this, alive] {
                if (!alive.expired()) terminate();
            });
        }
    });
    gSignalFd = watch->fds[1];
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    // Without restarting, a signal delivered to the reader thread could break off its read and end
    // the loop.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signals_ = std::move(watch);
}
