#pragma once

// The media protocol's fixed labels. They differ from the session protocol's, so a sealed frame of
// one protocol can never be opened as one of the other. The phone must use exactly the same bytes;
// docs/protocol.md lists them.

#include <string_view>

namespace tessavue::media_labels {

// Starts the associated data of every sealed media frame.
constexpr std::string_view messageLabel = "Tessavue/media/v1";
// Starts the HKDF info of both direction keys; the direction word follows.
constexpr std::string_view keyLabelPrefix = "Tessavue/media/v1/";
constexpr std::string_view macToPhone = "mac-to-phone";
constexpr std::string_view phoneToMac = "phone-to-mac";

static_assert(messageLabel.size() == 17);
static_assert(keyLabelPrefix.size() == 18);
static_assert(macToPhone.size() == 12 && phoneToMac.size() == 12);

}  // namespace tessavue::media_labels
