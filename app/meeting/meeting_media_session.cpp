/*
 * Binds the coordinator's media session interface to a media host: the factory makes one decoder
 * and one host per session, and setCallbacks must run before start, since the host reads those
 * handlers on its own queue.
 */
#include "app/meeting/meeting_media_session.hpp"

#include "app/meeting/meeting_camera_decoder.hpp"

namespace tessavue {

void MeetingMediaHostSession::setCallbacks(Callbacks callbacks) {
  host->onListening = std::move(callbacks.onListening);
  host->onRequestedState = std::move(callbacks.onRequestedState);
  host->onCamera = std::move(callbacks.onCamera);
  host->onMicrophone = std::move(callbacks.onMicrophone);
  host->onClosed = std::move(callbacks.onClosed);
}

MeetingMediaSessionFactory makeMeetingMediaSessions() {
  return [](const crypto::SecretBytes& secret) -> std::unique_ptr<MeetingMediaSession> {
    auto decoder = makeOwnedMeetingCameraDecoder();
    // The host takes its own copy of the secret.
    return std::make_unique<MeetingMediaHostSession>(MeetingMediaHost::create(
        Bytes(secret.view().begin(), secret.view().end()), std::move(decoder)));
  };
}

}  // namespace tessavue
