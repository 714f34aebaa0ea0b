/*
 * Turns one snapshot of meeting flags and messages into the texts, symbols and switches of the
 * meeting page. meetingPageContent picks the status panel first, then fills the rows through
 * deviceRow and the cards through componentCard. hasVisibleText decides whether the two free-text
 * messages appear, decoding them one code point at a time with nextCodePoint and testing each with
 * isWhiteSpace. Nothing is kept between calls, and the returned views point at string literals, so
 * the result does not depend on the input staying alive.
 */
#include "app/interface/meeting_page_logic.hpp"

#include <cstdint>

namespace tessavue {
namespace {

// Zero-width characters such as U+200B lie outside these ranges, so they count as visible.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The next code point of UTF-8 `text` at `at`, moving `at` past it; a malformed sequence counts
// as one visible character, so broken text is never mistaken for empty.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  // Requires `at` < text.size(). The cast matters where char is signed: a byte from 0x80 up would
  // be negative and match the wrong length below.
  const auto lead = static_cast<std::uint8_t>(text[at]);
  // The high bits of the lead byte give the sequence length: 0xE3 >> 4 is 0xE, so three bytes. A
  // continuation byte or 0xF8 and above gives 0.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  // Tests the length before any later byte is read, so a sequence cut off by the end of the text
  // is never read past it. Moving a single byte lets decoding resume at the very next one.
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte. For E3 80 80 it is 0x7F >> 3 = 0x0F, leaving
  // 3; two shifts by six then give 0x3000, the ideographic space.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    value = (value << 6) | (next & 0x3F);
  }
  at += length;
  return value;
}

MeetingDeviceRow deviceRow(std::string_view symbol, std::string_view title, std::string_view detail,
                           bool connected, bool enabled) {
  // A device left enabled while the phone is away reads "Not connected", not "On from phone".
  const bool on = connected && enabled;
  return {symbol, title, detail, on,
          on          ? "On from phone"
          : connected ? "Off on phone"
                      : "Not connected"};
}

MeetingComponentCard componentCard(std::string_view symbol, std::string_view title, bool available,
                                   std::string_view readyDetail, std::string_view setupDetail) {
  return {symbol,
          title,
          available,
          available ? "Installed and ready" : "Setup needed",
          available ? "checkmark.circle" : "exclamationmark.circle",
          available ? readyDetail : setupDetail};
}

}  // namespace

bool hasVisibleText(std::string_view text) {
  // The loop has no step of its own: nextCodePoint moves `at` by at least one byte on every path,
  // which is what ends it. Empty text never enters it and gives false.
  for (std::size_t at = 0; at < text.size();) {
    if (!isWhiteSpace(nextCodePoint(text, at))) return true;
  }
  return false;
}

MeetingPageContent meetingPageContent(const MeetingPageInput& input) {
  MeetingPageContent content;
  const bool anythingOn = input.cameraEnabled || input.microphoneEnabled || input.soundEnabled;
  // The connection is tested before the device flags, so flags still set without a phone cannot
  // produce the "Enabled" badge.
  if (!input.connected) {
    content.statusTitle = "Connect your phone to begin.";
    content.statusDetail =
        "Open Quenby Arc on your phone and connect to this computer. Then choose Controls → "
        "Meeting on your phone.";
    content.badge = "Not connected";
  } else if (anythingOn) {
    content.statusTitle = "Meeting controls are enabled.";
    content.statusDetail =
        "Manage camera, microphone, and computer sound from your phone’s Meeting controls.";
    content.badge = "Enabled";
    content.badgeActive = true;
  } else {
    content.statusTitle = "Start from your phone.";
    content.statusDetail =
        "Open Quenby Arc → Controls → Meeting on your phone.\nTurn on the camera, microphone, "
        "or computer sound there.";
    content.badge = "Phone controls";
  }

  content.rows = {
      deviceRow("video", "Phone camera", "Choose Quenby Arc Camera in your meeting app.",
                input.connected, input.cameraEnabled),
      deviceRow("mic", "Phone microphone", "Choose Quenby Arc Microphone in your meeting app.",
                input.connected, input.microphoneEnabled),
      deviceRow("speaker.wave.2", "Computer sound on phone",
                "Listen to the computer through your phone’s speaker or headphones.",
                input.connected, input.soundEnabled),
  };
  // Only the decision is stored; the message text itself stays in the input.
  content.showsMessage = hasVisibleText(input.message);
  content.showsDeviceStatus = hasVisibleText(input.deviceStatus);

  content.camera = componentCard(
      "video", "Quenby Arc Camera", input.cameraAvailable,
      "Ready means installed. The camera only streams after you turn it on from your phone.",
      "Enable the camera component on this computer before using your phone’s camera in a "
      "meeting app.");
  content.microphone = componentCard(
      "mic", "Quenby Arc Microphone", input.microphoneAvailable,
      "Select this microphone in Zoom or another meeting app to use audio from your phone.",
      "Install the signed component included with this desktop app. The setup guide opens the "
      "right folders for you.");
  content.microphoneButton =
      input.microphoneAvailable ? "Installation & removal…" : "Set up microphone…";
  return content;
}

}  // namespace tessavue
