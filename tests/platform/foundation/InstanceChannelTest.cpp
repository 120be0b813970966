/*
 * Exercises the local socket through which one launch of the program hands file paths to another.
 * listen() binds a socket path and takes a handler, forward() sends paths to it, and the tests
 * then run the main RunLoop until the handler has recorded them.
 */
#include "platform/foundation/InstanceChannel.h"
#include "platform/foundation/RunLoop.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using fnd::InstanceChannel;
using vtest::TempDir;

namespace {

// The handler captures this, so a Received must outlive the channel that holds it. The tests
// declare it before the channel, which is therefore destroyed first.
struct Received {
    std::vector<std::string> files;
    std::function<void(const std::string&)> handler() {
        return [this](const std::string& f) { files.push_back(f); };
    }
};

/** Sends raw bytes the way a foreign client could. */
void sendRaw(const std::string& path, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed, so the copied path ends in a null byte as long as it is shorter than
    // sun_path.
    std::memcpy(addr.sun_path, path.data(), path.size());
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The listener may close while an oversized message is still being sent. MSG_NOSIGNAL
        // turns the resulting SIGPIPE into an error return, which ends the loop.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    // After the half-close, reading to the end of the stream holds the caller until the listener
    // has closed its side, so successive messages do not overlap.
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
    ::close(fd);
}

} // namespace

TEST(InstanceChannelTest, ForwardedFilesArriveOnTheMainLoopInOrder) {
    TempDir dir;
    const std::string sock = dir.file("instance.sock");
    Received got;
    auto channel = InstanceChannel::listen(sock, got.handler());
    ASSERT_TRUE(channel);
    EXPECT_TRUE(InstanceChannel::forward(sock, {"/music/a b.wav", "/music/c;'d.mp3"}));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return got.files.size() == 2; }, 5.0));
    EXPECT_EQ(got.files, (std::vector<std::string>{"/music/a b.wav", "/music/c;'d.mp3"}));

    // A second launch later is heard as well.
    EXPECT_TRUE(InstanceChannel::forward(sock, {"/x.wav"}));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return got.files.size() == 3; }, 5.0));
}

TEST(InstanceChannelTest, HostileMessagesPassNothingButAbsolutePaths) {
    TempDir dir;
    const std::string sock = dir.file("instance.sock");
    Received got;
    auto channel = InstanceChannel::listen(sock, got.handler());
    ASSERT_TRUE(channel);
    sendRaw(sock, "relative.wav\n../up.wav\n\n/ok.wav\nhttp://x/y\n");
    // Made of slashes, this message would pass as an absolute path, so its length is what must get
    // it refused.
    sendRaw(sock, std::string(InstanceChannel::kMaxMessageBytes + 10, '/'));
    // A valid path sent last serves as a marker: once it arrives, the absence of the earlier ones
    // can be checked without sleeping.
    EXPECT_TRUE(InstanceChannel::forward(sock, {"/last.wav"}));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !got.files.empty() && got.files.back() == "/last.wav"; }, 5.0));
    EXPECT_EQ(got.files, (std::vector<std::string>{"/ok.wav", "/last.wav"}));
}

TEST(InstanceChannelTest, NobodyListeningFailsAndAGoneChannelLeavesNoSocket) {
    TempDir dir;
    const std::string sock = dir.file("instance.sock");
    EXPECT_FALSE(InstanceChannel::forward(sock, {"/a.wav"}, 0.2));
    {
        // The inner scope destroys the channel at its end, and that must remove the socket file.
        Received got;
        auto channel = InstanceChannel::listen(sock, got.handler());
        ASSERT_TRUE(channel);
        EXPECT_EQ(::access(sock.c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(sock.c_str(), F_OK), 0);
    EXPECT_FALSE(InstanceChannel::forward(sock, {"/a.wav"}, 0.2));
    // A path too long for a socket address is refused at once.
    EXPECT_FALSE(InstanceChannel::listen(std::string(200, 'x'), nullptr));
}
