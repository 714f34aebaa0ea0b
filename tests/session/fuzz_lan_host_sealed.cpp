// libFuzzer harness: messages sealed by the phone under the connection's (fixed) keys, so arbitrary
// kinds and bodies reach the sealed dispatcher and its JSON handling. The first byte picks the
// state and the reads:
//   low 2 bits: 0 code shown, 1 approved with the screen allowed and a new screen picture handed
//     in after every message, 2 remembered-phone challenge, 3 raw sealed-phase bytes (frames that
//     do not open, lengths at the limits);
//   bit 2: deliver everything in one read instead of one read per message.
// For the sealed states the rest is a list of messages: a 2-byte big-endian length, then that many
// bytes, the first of which is the kind.

#include <cstddef>
#include <cstdint>

#include "tests/session/fuzz_lan_host_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessavue;
  if (size == 0) return 0;
  const int state = data[0] & 0x03;
  const bool oneRead = (data[0] & 0x04) != 0;
  ByteView rest(data + 1, size - 1);

  testing::fuzzing::FuzzSession fuzz(/*remembered=*/state == 2);
  auto& phone = *fuzz.phone;
  auto& host = *fuzz.rig.host;
  Uuid session;
  if (state == 1) {
    session = phone.pairAndApprove();
    host.sendStatus(session, true, true, "");
  } else if (!phone.handshake()) {
    std::abort();  // the fixed handshake always succeeds
  }
  const Bytes picture = {0xFF, 0xD8, 0xFF, 0xD9};

  if (state == 3) {
    phone.sendRaw(rest);
  } else {
    Bytes batch;
    while (rest.size() >= 2) {
      const std::size_t length =
          std::min<std::size_t>((std::size_t{rest[0]} << 8) | rest[1], rest.size() - 2);
      rest = rest.subspan(2);
      if (length == 0) break;
      const Bytes frame = phone::frame(phone.session().seal(rest[0], rest.subspan(1, length - 1)));
      rest = rest.subspan(length);
      if (oneRead) {
        batch.insert(batch.end(), frame.begin(), frame.end());
      } else {
        phone.sendRaw(frame);
      }
      if (state == 1) host.submitVideoFrame(picture, session);
    }
    if (!batch.empty()) phone.sendRaw(batch);
  }
  fuzz.finish();
  return 0;
}
