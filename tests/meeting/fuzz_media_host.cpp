// libFuzzer harness for the media host's framing and dispatcher: one in-memory connection, with
// the phone's nonce and "mediaHello" already through and everything granted. The input is a list
// of steps, each a selector byte, a 2-byte big-endian length and that many bytes:
//   selector % 4 == 0: a frame sealed by the phone under the connection's keys; its first byte is
//     the type, the rest the payload;
//   1: raw bytes into the stream (lengths at the limits, frames that do not open);
//   2: the clock moves by the first byte in tenths of a second;
//   3: the desktop's status (the first byte's low 3 bits) and a sound packet of the bytes.

#include <cstddef>
#include <cstdint>

#include "tests/meeting/media_host_rig.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessavue;
  using namespace tessavue::testing;
  MediaHostRig rig;
  MemoryMediaPhone phone(rig, Bytes(32, 9));
  if (!phone.accept()) return 0;
  phone.request(true, true, true);

  std::size_t offset = 0;
  while (offset + 3 <= size && !phone.closed()) {
    const std::uint8_t selector = data[offset];
    const std::size_t length = (std::size_t{data[offset + 1]} << 8) | data[offset + 2];
    offset += 3;
    const std::size_t taken = std::min(length, size - offset);
    const ByteView step(data + offset, taken);
    offset += taken;
    switch (selector % 4) {
      case 0:
        if (!step.empty()) phone.send(phone.stream.frame(step[0], step.subspan(1)));
        break;
      case 1:
        phone.send(step);
        break;
      case 2:
        rig.advance(step.empty() ? 1.0 : step[0] / 10.0);
        break;
      case 3: {
        const std::uint8_t flags = step.empty() ? 7 : step[0];
        rig.host->updateStatus({(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0}, "fuzz");
        rig.host->submitAudio(Bytes(step.begin(), step.end()), offset);
        rig.run();
        break;
      }
    }
    // Whatever the host sent must be frames the phone can open.
    try {
      phone.received();
    } catch (const std::exception&) {
      __builtin_trap();
    }
  }
  return 0;
}
