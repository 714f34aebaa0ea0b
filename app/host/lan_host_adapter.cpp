#include "app/host/lan_host_adapter.hpp"

#include <utility>

namespace tessavue {

void LANHostAdapter::setCallbacks(SessionHostCallbacks callbacks) {
  host->onListening = std::move(callbacks.onListening);
  host->onPairing = std::move(callbacks.onPairing);
  host->onApproved = std::move(callbacks.onApproved);
  host->onResuming = std::move(callbacks.onResuming);
  host->onTrustedDevicesChanged = std::move(callbacks.onTrustedDevicesChanged);
  host->onTrustError = std::move(callbacks.onTrustError);
  host->onTrustStoreRead = std::move(callbacks.onTrustStoreRead);
  host->onCommand = std::move(callbacks.onCommand);
  host->onMediaReady = std::move(callbacks.onMediaReady);
  host->onClosed = std::move(callbacks.onClosed);
}

}  // namespace tessavue
