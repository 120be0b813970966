#pragma once

// Running helper programs (xdg-email, xdg-open, xdg-mime). A program is found on PATH and
// started directly with an argument vector, never through a shell: every element reaches it as
// one argument, whatever quotes, semicolons or spaces a project name holds. Each run is limited
// in time; a program still running at the limit is killed, so no caller waits longer.

#include <functional>
#include <string>
#include <vector>

namespace services {

/** Seconds a helper may run before it is killed. */
inline constexpr double kSpawnTimeLimit = 5.0;
/** Bytes of a helper's standard output that are kept. */
inline constexpr std::size_t kSpawnOutputLimit = 1 << 20;

struct SpawnResult {
    bool started = false;   ///< the program was found and started
    bool timedOut = false;  ///< it was killed at the time limit
    int exitStatus = -1;    ///< its exit code, -1 when it did not exit normally
    int signal = 0;         ///< the signal that ended it, 0 when it exited
    std::string output;     ///< its standard output (up to kSpawnOutputLimit bytes)

    bool succeeded() const { return started && !timedOut && exitStatus == 0; }
    /** The first line of the output without surrounding white space. */
    std::string firstLine() const;
};

/** Runs argv[0] (searched on PATH) with the rest as its arguments; standard input is /dev/null,
    standard output is captured, standard error is inherited. Returns when the program has ended,
    at most `limit` seconds later (plus the time to reap it). A descendant that keeps the output
    open does not hold the caller up once the program itself has exited. Any thread. */
SpawnResult runProgram(const std::vector<std::string>& argv, double limit = kSpawnTimeLimit);

/** runProgram on a thread of its own; `completion` (may be empty) runs afterwards on the main
    run loop. Any thread. */
void spawn(std::vector<std::string> argv, std::function<void(const SpawnResult&)> completion,
           double limit = kSpawnTimeLimit);

} // namespace services
