// DNS-SD advertising through the Avahi daemon, reached by the Avahi client library on its own
// event thread.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <string>

#include "common/log.hpp"
#include "platform/service_advertiser.hpp"

namespace tessavue {
namespace {

class AvahiServiceAdvertiser final : public ServiceAdvertiser {
 public:
  AvahiServiceAdvertiser() = default;
  ~AvahiServiceAdvertiser() override {
    if (!poll) return;
    // The event thread must be stopped before anything it uses is freed.
    avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);  // frees the entry group with it
    avahi_threaded_poll_free(poll);
  }
  AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
  AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

  void publish(const std::string& serviceName, const std::string& serviceType,
               std::uint16_t servicePort) override {
    if (!poll && !startClient()) return;
    avahi_threaded_poll_lock(poll);
    wanted = true;
    name = serviceName;
    type = serviceType;
    port = servicePort;
    if (group) avahi_entry_group_reset(group);
    if (client && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING) registerService(client);
    avahi_threaded_poll_unlock(poll);
  }

  void withdraw() override {
    if (!poll) return;
    avahi_threaded_poll_lock(poll);
    wanted = false;
    if (group) avahi_entry_group_reset(group);
    avahi_threaded_poll_unlock(poll);
  }

 private:
  bool startClient() {
    poll = avahi_threaded_poll_new();
    if (!poll) {
      reportUnavailable("out of memory");
      return false;
    }
    int error = 0;
    // NO_FAIL: when the daemon is not running yet the client waits for it and publishes once it
    // appears, instead of failing for good.
    AvahiClient* created = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                            &AvahiServiceAdvertiser::clientChanged, this, &error);
    if (!created) {
      reportUnavailable(avahi_strerror(error));
      avahi_threaded_poll_free(poll);
      poll = nullptr;
      return false;
    }
    client = created;
    if (avahi_threaded_poll_start(poll) < 0) {
      reportUnavailable("its event thread did not start");
      avahi_client_free(client);
      client = nullptr;
      avahi_threaded_poll_free(poll);
      poll = nullptr;
      return false;
    }
    return true;
  }

  // Hosting goes on without advertising; say so once rather than at every start.
  void reportUnavailable(const char* why) {
    if (reported) return;
    reported = true;
    logInfo(std::string("DNS-SD advertising is unavailable (") + why +
            "); phones can still connect by address");
  }

  // Runs on the event thread, or with its lock held. `owner` is the client as the callback sees it:
  // during avahi_client_new the member is not set yet.
  void registerService(AvahiClient* owner) {
    if (!wanted) return;
    if (!group) {
      group = avahi_entry_group_new(owner, &AvahiServiceAdvertiser::groupChanged, this);
      if (!group) {
        logError(std::string("DNS-SD advertising failed: ") +
                 avahi_strerror(avahi_client_errno(owner)));
        return;
      }
    }
    if (!avahi_entry_group_is_empty(group)) return;
    while (true) {
      const int result = avahi_entry_group_add_service(
          group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
          name.c_str(), type.c_str(), nullptr, nullptr, port, nullptr);
      if (result == AVAHI_ERR_COLLISION) {
        takeAlternativeName();
        continue;
      }
      if (result < 0) {
        logError(std::string("DNS-SD advertising failed: ") + avahi_strerror(result));
        return;
      }
      break;
    }
    const int committed = avahi_entry_group_commit(group);
    if (committed < 0) {
      logError(std::string("DNS-SD advertising failed: ") + avahi_strerror(committed));
    }
  }

  // Another host on the network uses the name: take Avahi's next one ("Name #2", …).
  void takeAlternativeName() {
    char* alternative = avahi_alternative_service_name(name.c_str());
    if (alternative) {
      name = alternative;
      avahi_free(alternative);
    }
  }

  static void clientChanged(AvahiClient* changed, AvahiClientState state, void* context) {
    auto& self = *static_cast<AvahiServiceAdvertiser*>(context);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self.registerService(changed);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's own host name is changing; publish again once it runs.
        if (self.group) avahi_entry_group_reset(self.group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        self.reportUnavailable("no Avahi daemon is reachable");
        break;
      case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(changed) == AVAHI_ERR_DISCONNECTED) {
          // The daemon went away: wait for it to come back, as at start.
          self.group = nullptr;
          avahi_client_free(changed);
          int error = 0;
          self.client = avahi_client_new(avahi_threaded_poll_get(self.poll), AVAHI_CLIENT_NO_FAIL,
                                         &AvahiServiceAdvertiser::clientChanged, &self, &error);
          if (!self.client) self.reportUnavailable(avahi_strerror(error));
        } else {
          self.reportUnavailable(avahi_strerror(avahi_client_errno(changed)));
        }
        break;
    }
  }

  static void groupChanged(AvahiEntryGroup* changed, AvahiEntryGroupState state, void* context) {
    auto& self = *static_cast<AvahiServiceAdvertiser*>(context);
    switch (state) {
      case AVAHI_ENTRY_GROUP_COLLISION:
        self.group = changed;
        self.takeAlternativeName();
        avahi_entry_group_reset(changed);
        self.registerService(avahi_entry_group_get_client(changed));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        logError(std::string("DNS-SD advertising failed: ") +
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(changed))));
        break;
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        logInfo("Advertising " + self.name + " on the local network");
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  bool reported = false;
  // What to publish; guarded by the event thread's lock once it runs.
  bool wanted = false;
  std::string name;
  std::string type;
  std::uint16_t port = 0;
};

}  // namespace

std::unique_ptr<ServiceAdvertiser> makeSystemServiceAdvertiser() {
  return std::make_unique<AvahiServiceAdvertiser>();
}

}  // namespace tessavue
