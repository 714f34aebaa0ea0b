#pragma once

// What the host model needs of meeting mode: start a meeting session when the approved phone is
// ready for media, end it with the phone session, and re-read the meeting components with the
// permission poll. Main thread only.

#include <cstdint>
#include <functional>

#include "platform/crypto.hpp"

namespace tessavue {

class MeetingCoordinator {
 public:
  // Receives the media port and the session's 32-byte secret once the media listener is ready;
  // called on the main thread.
  using OfferHandler = std::function<void(std::uint16_t port, const crypto::SecretBytes& secret)>;

  virtual ~MeetingCoordinator() = default;
  // Ends any previous meeting session and opens a new one.
  virtual void start(OfferHandler offer) = 0;
  // Ends the meeting session, if any.
  virtual void reset() = 0;
  // Looks the meeting components up again.
  virtual void refreshDevices() = 0;
};

// Meeting mode without a media host: a phone's readiness for media starts nothing, so no offer is
// ever made and the phone carries on without a meeting.
class NullMeetingCoordinator final : public MeetingCoordinator {
 public:
  void start(OfferHandler) override {}
  void reset() override {}
  void refreshDevices() override {}
};

}  // namespace tessavue
