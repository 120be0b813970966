/*
 * Passes file paths from one process to another over a Unix stream socket. On the listening side a
 * thread polls the socket together with an eventfd, reads one client at a time and posts the paths
 * to the main run loop. On the sending side forward connects, writes, half-closes and waits for
 * one byte of reply. The end of the stream marks the end of a message, so the receiver depends on
 * that half-close.
 */
#include "platform/foundation/InstanceChannel.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fnd {

namespace {

// The path must leave room for a terminating zero, which the memset supplies; an empty or longer
// path is refused rather than cut.
bool makeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/** Waits for `events` on `fd` until `deadline`; false on time-out or error. */
bool waitFor(int fd, short events, double deadline) {
    for (;;) {
        const double left = deadline - now();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        // The extra millisecond rounds up, so 0.4 ms left waits 1 ms instead of polling with a
        // zero time-out in a tight loop.
        const int rc = ::poll(&p, 1, int(left * 1000) + 1);
        // A hang-up counts as ready, so that the caller's read can see the end of the stream.
        if (rc > 0) return (p.revents & (events | POLLHUP)) != 0 && (p.revents & POLLERR) == 0;
        if (rc < 0 && errno != EINTR) return false;
    }
}

} // namespace

std::unique_ptr<InstanceChannel> InstanceChannel::listen(const std::string& socketPath,
                                                         std::function<void(const std::string&)> onFile) {
    sockaddr_un addr;
    if (!makeAddress(socketPath, addr)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    ::unlink(socketPath.c_str());
    // The runtime folder is private (0700); the socket itself is narrowed as well.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::chmod(socketPath.c_str(), 0600) == 0;
    // Clients cannot connect before listen, so the mode is already narrowed when the first one
    // arrives.
    if (!bound || ::listen(fd, 8) != 0) {
        Log("Instance channel: cannot listen at %s (%s)", socketPath.c_str(), std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        ::unlink(socketPath.c_str());
        return nullptr;
    }
    return std::unique_ptr<InstanceChannel>(new InstanceChannel(fd, wake, socketPath, std::move(onFile)));
}

InstanceChannel::InstanceChannel(int listenFd, int wakeFd, std::string path,
                                 std::function<void(const std::string&)> onFile)
    : listenFd_(listenFd), wakeFd_(wakeFd), path_(std::move(path)),
      onFile_(std::make_shared<std::function<void(const std::string&)>>(std::move(onFile))) {
    thread_ = std::thread([this] { serve(); });
}

// The thread is joined before the descriptors close and the handler is cleared, since it uses them
// all; the join can wait about two seconds for a client being read. Destroy the channel on the
// main loop's thread, because posted closures read the handler there without a lock.
InstanceChannel::~InstanceChannel() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
    ::unlink(path_.c_str());
    // Paths already posted find an empty handler once the channel is gone.
    *onFile_ = nullptr;
}

void InstanceChannel::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // The listening socket does not block, so a client that left between poll and accept just
        // sends the loop round again.
        int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) continue;
        receive(c);
        ::close(c);
    }
}

void InstanceChannel::receive(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
        Log("Instance channel: refused a peer of another user");
        return;
    }
    std::string message;
    // One deadline covers the whole message, not each read, so a slow client holds up the others
    // for about two seconds at most.
    const double deadline = now() + 2.0;
    char buf[4096];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline)) return;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return;
        if (n == 0) break;
        message.append(buf, std::size_t(n));
        // Checked after each read, so the buffer holds at most 65536 + 4096 bytes.
        if (message.size() > kMaxMessageBytes) {
            Log("Instance channel: dropped an oversized message");
            return;
        }
    }
    std::vector<std::string> files;
    std::size_t start = 0;
    // A last line without a newline still counts, and blank lines are skipped before line[0] is
    // read. Lines after the 256th accepted path are dropped, though the message is still
    // acknowledged.
    while (start < message.size() && files.size() < kMaxFiles) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (line[0] != '/' || line.find('\0') != std::string::npos) {
            Log("Instance channel: ignored a path that is not absolute");
            continue;
        }
        files.push_back(std::move(line));
    }
    const char ack = 'k';
    [[maybe_unused]] ssize_t w = ::send(fd, &ack, 1, MSG_NOSIGNAL);
    // The closures share ownership of the handler slot, so they can test it after the channel is
    // destroyed.
    auto handler = onFile_;
    for (auto& f : files)
        RunLoop::main().post([handler, f] {
            if (*handler) (*handler)(f);
        });
}

bool InstanceChannel::forward(const std::string& socketPath, const std::vector<std::string>& files,
                              double timeoutSeconds) {
    sockaddr_un addr;
    if (!makeAddress(socketPath, addr)) return false;
    std::string message;
    for (const auto& f : files) {
        // A newline separates paths, so a path that contains one cannot be sent and is left out.
        if (f.find('\n') != std::string::npos) continue;
        message += f;
        message += '\n';
    }
    if (message.size() > kMaxMessageBytes) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const double deadline = now() + timeoutSeconds;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
        (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline))) {
        std::size_t sent = 0;
        ok = true;
        // send may take only part of the message, so the loop goes on from sent and waits when the
        // socket buffer is full.
        while (sent < message.size()) {
            const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += std::size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(fd, POLLOUT, deadline)) continue;
            ok = false;
            break;
        }
        // Closing the write side ends the receiver's read loop while leaving this side open for
        // the reply. A receiver that drops the message closes without replying, so no byte arrives
        // and the result is false. An empty list is acknowledged too.
        if (ok) {
            ::shutdown(fd, SHUT_WR);
            char ack = 0;
            ok = false;
            while (waitFor(fd, POLLIN, deadline)) {
                const ssize_t n = ::read(fd, &ack, 1);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                ok = n == 1 && ack == 'k';
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

} // namespace fnd
