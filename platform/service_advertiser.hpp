#pragma once

// DNS-SD advertising of one service instance, so phones on the local network find the host.

#include <cstdint>
#include <memory>
#include <string>

namespace tessavue {

class ServiceAdvertiser {
 public:
  virtual ~ServiceAdvertiser() = default;

  // Publishes `name` (at most 63 bytes of UTF-8, one DNS label) of `type` ("_tessavue._tcp") on
  // `port` in the default domain, without a TXT record, replacing any earlier publication. When
  // the name is taken on the network the backend picks the next alternative itself. Hosting never
  // depends on advertising: failures are logged, not reported.
  virtual void publish(const std::string& name, const std::string& type, std::uint16_t port) = 0;
  // Removes the publication, if any.
  virtual void withdraw() = 0;
};

// The desktop's DNS-SD responder (Avahi on Linux).
std::unique_ptr<ServiceAdvertiser> makeSystemServiceAdvertiser();

}  // namespace tessavue
