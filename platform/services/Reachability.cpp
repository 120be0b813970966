#include "platform/services/Reachability.h"

#include "platform/foundation/Threading.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace services {

namespace {

struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
};

} // namespace

bool Reachability::resolves(const std::string& host, double limit) {
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F || c == '/') return false;
    // getaddrinfo cannot be interrupted: it runs on a thread of its own, which finishes on its
    // own time while the caller stops waiting at the limit.
    auto lookup = std::make_shared<Lookup>();
    const bool started = fnd::Thread::detachNewThread([lookup, host] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const bool ok = ::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0 && list;
        if (list) ::freeaddrinfo(list);
        std::lock_guard<std::mutex> guard(lookup->lock);
        lookup->finished = true;
        lookup->found = ok;
        lookup->done.notify_all();
    });
    if (!started) return false;
    std::unique_lock<std::mutex> guard(lookup->lock);
    lookup->done.wait_for(guard, std::chrono::duration<double>(limit > 0 ? limit : 0),
                          [&] { return lookup->finished; });
    return lookup->finished && lookup->found;
}

bool Reachability::hasDefaultRoute(const std::string& ipv4Table, const std::string& ipv6Table) {
    {
        // Iface Destination Gateway Flags ...: a destination of 00000000 with the up flag (1).
        std::ifstream in(ipv4Table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string iface, destination, gateway, flags;
            if (!(fields >> iface >> destination >> gateway >> flags)) continue;
            if (destination != "00000000" || iface == "lo") continue;
            if (std::strtoul(flags.c_str(), nullptr, 16) & 1u) return true;
        }
    }
    {
        // dest plen src plen next-hop metric refcnt use flags iface: ::/0 with the up flag.
        std::ifstream in(ipv6Table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string dest, plen, src, srcPlen, hop, metric, ref, use, flags, iface;
            if (!(fields >> dest >> plen >> src >> srcPlen >> hop >> metric >> ref >> use >> flags >> iface)) continue;
            if (dest != std::string(32, '0') || plen != "00" || iface == "lo") continue;
            const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
            // Up, and not a reject route (RTF_REJECT 0x0200), which the kernel lists for "no route".
            if ((f & 1u) && !(f & 0x0200u)) return true;
        }
    }
    return false;
}

bool Reachability::hasDefaultRoute() { return hasDefaultRoute("/proc/net/route", "/proc/net/ipv6_route"); }

bool Reachability::isHostReachable(const std::string& host, double limit) {
    return hasDefaultRoute() && resolves(host, limit);
}

} // namespace services
