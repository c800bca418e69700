#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/cancellation.h"

namespace quillet {

// One address of a host, ready for connect().
struct HostAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

// Resolves `host` (a name, or an IPv4 or IPv6 address, the latter also in
// brackets) to its IPv6 and IPv4 addresses in the system's order of
// preference, without blocking past a cancellation:
// the lookup runs on a helper thread that is left to finish on its own when
// the run is cancelled. Empty when the host is unknown.
std::vector<HostAddress> ResolveHost(const std::string& host, const CancelToken* token);

// The address with `port` (host byte order) set.
HostAddress WithPort(HostAddress address, uint16_t port);

}  // namespace quillet
