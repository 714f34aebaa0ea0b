// libFuzzer harness for the media frame parser: the first byte picks what the rest is offered to,
// a sealed frame under fixed keys or one of the payload parsers, as the media host would.

#include <cstddef>
#include <cstdint>

#include "app/meeting/meeting_cipher.hpp"
#include "app/meeting/meeting_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessavue;
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  try {
    switch (data[0] % 5) {
      case 0: {
        // Under fixed keys: the frame is opened, and what opens is dispatched by type.
        static const Bytes secret(32, 1);
        static const Bytes serverNonce(32, 2);
        static const Bytes clientNonce(32, 3);
        MeetingCipher cipher(secret, serverNonce, clientNonce, /*isServer=*/true);
        const auto opened = cipher.open(rest);
        if (opened.type == MeetingWire::controlType) MeetingWire::parseControl(opened.payload);
        break;
      }
      case 1: {
        const auto message = MeetingWire::parseControl(rest);
        MeetingMediaState::parse(message);
        break;
      }
      case 2:
        MeetingWire::parseAudio(rest, 1);
        break;
      case 3:
        MeetingWire::parseCamera(rest);
        break;
      case 4:
        // Whatever text the status sentence holds, the message always serialises.
        (void)MeetingWire::statusMessage(
            std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()), {})
            .dump();
        break;
    }
  } catch (const std::exception&) {
    // Refusals are the expected outcome for most inputs.
  }
  return 0;
}
