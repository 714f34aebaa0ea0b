#pragma once

// The meeting coordinator's media session bound to the real media host, with the camera decoder
// it owns.

#include <memory>

#include "app/meeting/meeting_coordinator_ports.hpp"
#include "app/meeting/meeting_media_host.hpp"

namespace tessavue {

class MeetingMediaHostSession final : public MeetingMediaSession {
 public:
  explicit MeetingMediaHostSession(std::shared_ptr<MeetingMediaHost> host)
      : host(std::move(host)) {}
  // The host never outlives its session: a dropped session stops listening.
  ~MeetingMediaHostSession() override { host->stop(); }

  void setCallbacks(Callbacks callbacks) override;
  void start() override { host->start(); }
  void stop() override { host->stop(); }
  void updateStatus(MeetingMediaState granted, const std::string& message) override {
    host->updateStatus(granted, message);
  }
  void submitAudio(Bytes packet, std::uint64_t timestamp) override {
    host->submitAudio(std::move(packet), timestamp);
  }

 private:
  std::shared_ptr<MeetingMediaHost> host;
};

// Media sessions on a free TCP port of every address, each with an H.264 decoder of its own.
MeetingMediaSessionFactory makeMeetingMediaSessions();

}  // namespace tessavue
