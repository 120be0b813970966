#pragma once
// Hands files from a second launch over to the program that already runs for the same documents
// folder. The running program listens on a Unix socket in its private runtime folder; a later
// launch connects, sends its absolute paths one per line and exits. Only a peer of the same user
// is heard, only absolute paths are passed on, and a message is capped in size and count.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fnd {

class InstanceChannel {
public:
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;
    static constexpr std::size_t kMaxFiles = 256;

    /** Listens at `socketPath` (a stale socket there is replaced: the caller holds the instance
        lock). Each received path reaches `onFile` on the main run loop. Null when the socket
        cannot be made. */
    static std::unique_ptr<InstanceChannel> listen(const std::string& socketPath,
                                                   std::function<void(const std::string&)> onFile);
    /** Sends `files` to the program listening at `socketPath`; false when none answers within
        `timeoutSeconds` or the message could not be delivered whole. */
    static bool forward(const std::string& socketPath, const std::vector<std::string>& files,
                        double timeoutSeconds = 2.0);

    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

private:
    InstanceChannel(int listenFd, int wakeFd, std::string path, std::function<void(const std::string&)> onFile);
    void serve();
    void receive(int fd);

    int listenFd_, wakeFd_;
    std::string path_;
    std::shared_ptr<std::function<void(const std::string&)>> onFile_;
    std::thread thread_;
};

} // namespace fnd
