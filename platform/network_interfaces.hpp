#pragma once

// The system's list of network interface addresses, as the connection hint needs it: which
// interface, whether it is up or loopback, the address family and the address as numeric text.

#include <optional>
#include <string>
#include <vector>

namespace tessavue {

enum class AddressFamily { none, ipv4, ipv6, other };

struct InterfaceAddress {
  std::string name;  // "eth0", "wlp2s0", …
  bool up = false;
  bool loopback = false;
  AddressFamily family = AddressFamily::none;  // none: the entry carries no address
  // The address as numeric text ("192.168.1.20"); nothing when the conversion failed.
  std::optional<std::string> numericHost;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// Every entry in the system's order; nothing when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> listInterfaceAddresses();

}  // namespace tessavue
