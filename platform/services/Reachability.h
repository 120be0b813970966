#pragma once

// Whether a server can be reached at all, for choosing between a server's own error text and
// "The server could not be reached.". A host counts as reachable when its name resolves within
// the time limit and the machine has a default route; anything that cannot be told counts as
// unreachable.

#include <string>

namespace services {

class Reachability {
public:
    static constexpr double kLookupLimit = 2.0;

    /** Resolves and checks the route; waits at most `limit` seconds for the name lookup, which
        goes on in the background when it takes longer. Any thread. */
    static bool isHostReachable(const std::string& host, double limit = kLookupLimit);
    /** Whether the name resolves to an address within `limit` seconds. Names with control
        characters, white space or more than 253 bytes are refused without a lookup. */
    static bool resolves(const std::string& host, double limit = kLookupLimit);
    /** Whether a routing table (the kernel's IPv4 and IPv6 tables by default) has a default route
        through an interface that is up. */
    static bool hasDefaultRoute();
    /** The same over these table files, in the kernel's /proc/net/route and ipv6_route formats. */
    static bool hasDefaultRoute(const std::string& ipv4Table, const std::string& ipv6Table);
};

} // namespace services
