/*
 * Takes a snapshot of the host's network interfaces and turns each node of the system's list into
 * one entry. An interface with several addresses gives several entries with the same name. The
 * family found for a node decides whether its address is formatted at all, so a missing or non-IP
 * address leaves an entry without host text. A failed system call gives nullopt, which keeps it
 * apart from an empty list.
 */
#include "platform/network_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>

namespace tessavue {

namespace {

struct InterfaceListDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// NI_MAXHOST: large enough for any numeric host text getnameinfo writes.
constexpr std::size_t numericHostBufferSize = 1025;

AddressFamily familyOf(const sockaddr* address) {
  if (!address) return AddressFamily::none;
  switch (address->sa_family) {
    case AF_INET:
      return AddressFamily::ipv4;
    case AF_INET6:
      return AddressFamily::ipv6;
    default:
      return AddressFamily::other;
  }
}

std::optional<std::string> numericHostOf(const sockaddr* address, AddressFamily family) {
  socklen_t length = 0;
  if (family == AddressFamily::ipv4) {
    length = sizeof(sockaddr_in);
  } else if (family == AddressFamily::ipv6) {
    length = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  std::array<char, numericHostBufferSize> host{};
  // NI_NUMERICHOST formats the address itself, so no DNS lookup happens here.
  if (getnameinfo(address, length, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  return std::string(host.data());
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> listInterfaceAddresses() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  // Frees the list on each way out, including an exception from push_back.
  const std::unique_ptr<ifaddrs, InterfaceListDeleter> list(raw);

  std::vector<InterfaceAddress> entries;
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    InterfaceAddress item;
    item.name = entry->ifa_name ? entry->ifa_name : "";
    item.up = (entry->ifa_flags & IFF_UP) != 0;
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    item.family = familyOf(entry->ifa_addr);
    item.numericHost = numericHostOf(entry->ifa_addr, item.family);
    entries.push_back(std::move(item));
  }
  return entries;
}

}  // namespace tessavue
