#pragma once

// The desktop's own IPv4 address for the connection hint, chosen from the interface list.

#include <optional>
#include <string>
#include <vector>

#include "platform/network_interfaces.hpp"

namespace tessavue {

// Shown instead of an address when no interface qualifies.
inline constexpr const char* noLocalAddressHint = "Connect your computer to Wi-Fi or Ethernet";

// The first IPv4 address, in the system's order, of an interface that is up, not loopback and
// named like a wired, wireless or bridge interface; the hint when the list is missing, empty or
// has no such entry.
std::string localAddressFrom(const std::optional<std::vector<InterfaceAddress>>& interfaces);

}  // namespace tessavue
