/*
 * Runs a helper program with its output captured and its running time bounded. The blocking call
 * starts the program with a pipe as standard output, then alternates between checking for its exit
 * and short polls of the pipe until it ends or the deadline passes; either way the child is reaped
 * before the call returns. The asynchronous form makes that call on a detached thread and posts
 * the result to the main run loop.
 */
#include "platform/services/Spawn.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Threading.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

extern char** environ;

namespace services {

namespace {

using Clock = std::chrono::steady_clock;

// Decodes a waitpid status. Only one of the two fields is set; the other keeps its default, so a
// killed program still shows exitStatus -1.
void recordExit(SpawnResult& r, int status) {
    if (WIFEXITED(status)) {
        r.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
}

/** Reads what is available without blocking; answers false at the end of the stream. */
bool drain(int fd, std::string& out) {
    // The descriptor must be non-blocking, or the loop would wait for more output instead of
    // returning.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Past the limit room is 0, yet reading goes on and the bytes are dropped; otherwise
            // the pipe would fill up and the program would block on its own output.
            const std::size_t room = kSpawnOutputLimit - std::min(out.size(), kSpawnOutputLimit);
            out.append(buffer, std::min<std::size_t>(std::size_t(n), room));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // An empty pipe means more may come; any other error is treated like the end of the
        // stream.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

} // namespace

std::string SpawnResult::firstLine() const {
    std::string line = output.substr(0, output.find('\n'));
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && space(line.back())) line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && space(line[start])) ++start;
    return line.substr(start);
}

SpawnResult runProgram(const std::vector<std::string>& argv, double limit) {
    SpawnResult result;
    if (argv.empty() || argv.front().empty()) return result;

    int pipeFds[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile. The copy
    // made on descriptor 1 below does not carry the flag, so the child keeps its standard output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        fnd::Log("Could not run %@: no pipe (errno %d)", argv.front(), errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals are inherited through exec. The child therefore starts with an
    // empty mask and the default SIGPIPE action, whatever this process has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from argv's strings, which must stay unchanged until the spawn call has
    // returned.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        fnd::Log("Could not run %@ (error %d)", argv.front(), error);
        return result;
    }
    // The parent's write end is closed by now; while it stayed open, the pipe would never report
    // its end.
    result.started = true;
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);

    // A limit of zero or less puts the deadline at the present: the program gets one exit check
    // and is then killed.
    const auto deadline = Clock::now() + std::chrono::duration<double>(limit > 0 ? limit : 0);
    bool open = true, exited = false;
    int status = 0;
    while (!exited) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            exited = true;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        // Short polls, so a program that exits is noticed even when a descendant holds the pipe.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The cast to milliseconds rounds down, so 1 is added: with 0.4 ms left the wait is 1 ms
        // rather than a busy loop of zero waits.
        const int wait = int(std::min<long long>(left + 1, 20));
        if (open) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (::poll(&p, 1, wait) > 0) open = drain(pipeFds[0], result.output);
        } else {
            ::poll(nullptr, 0, wait);
        }
    }
    if (exited) {
        recordExit(result, status);
    } else {
        fnd::Log("%@ did not finish within %.1f s; stopped", argv.front(), limit);
        result.timedOut = true;
        ::kill(pid, SIGKILL);
        // Waits without WNOHANG so that no zombie is left. If the program exited just before the
        // kill, its real exit code is recorded, but timedOut still makes succeeded() false.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        recordExit(result, status);
    }
    // Fetches what was written between the last poll and the exit. If a descendant still holds the
    // pipe, the read stops as soon as nothing is waiting.
    if (open) drain(pipeFds[0], result.output);
    ::close(pipeFds[0]);
    return result;
}

void spawn(std::vector<std::string> argv, std::function<void(const SpawnResult&)> completion, double limit) {
    auto done = std::make_shared<std::function<void(const SpawnResult&)>>(std::move(completion));
    auto finish = [done](SpawnResult r) {
        if (!*done) return;
        auto result = std::make_shared<SpawnResult>(std::move(r));
        fnd::RunLoop::main().post([done, result] { (*done)(*result); });
    };
    // Shared rather than moved into the thread's closure, because the failure branch below still
    // needs the program name.
    auto args = std::make_shared<std::vector<std::string>>(std::move(argv));
    if (!fnd::Thread::detachNewThread([args, finish, limit] { finish(runProgram(*args, limit)); })) {
        fnd::Log("Could not start a thread for %@", args->empty() ? std::string() : args->front());
        // The completion still arrives, with started false, so a caller waiting for it is not left
        // hanging.
        finish(SpawnResult{});
    }
}

} // namespace services
