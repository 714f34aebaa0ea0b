#include "app/host/host_model_address.hpp"

#include <array>
#include <string_view>

namespace tessavue {

namespace {

// Interfaces a phone on the same network can reach us through: wired ("en…" in the systemd
// names, "eth…" in the classic ones), wireless ("wl…") and bridges a wired link is enslaved to
// ("br…", "bridge…").
constexpr std::array<std::string_view, 5> reachablePrefixes{"en", "eth", "wl", "br", "bridge"};

// Container and virtual-machine bridges are host-only networks no phone is on. Of the usual ones
// (docker0, virbr0, vethXXXX, Docker's per-network "br-<id>") only "br-" passes the prefixes
// above, but each is named here so a widened prefix list cannot let one through.
constexpr std::array<std::string_view, 4> containerPrefixes{"docker", "virbr", "veth", "br-"};

bool startsWithAny(std::string_view name, const auto& prefixes) {
  for (const auto prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string localAddressFrom(const std::optional<std::vector<InterfaceAddress>>& interfaces) {
  if (!interfaces || interfaces->empty()) return noLocalAddressHint;
  for (const auto& entry : *interfaces) {
    if (!entry.up || entry.loopback) continue;
    if (entry.family != AddressFamily::ipv4) continue;
    if (!startsWithAny(entry.name, reachablePrefixes)) continue;
    if (startsWithAny(entry.name, containerPrefixes)) continue;
    if (!entry.numericHost) continue;
    return *entry.numericHost;
  }
  return noLocalAddressHint;
}

}  // namespace tessavue
