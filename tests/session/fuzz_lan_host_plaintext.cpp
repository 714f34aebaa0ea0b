// libFuzzer harness: arbitrary bytes from a freshly admitted phone, through the plaintext framing
// and the handshake's JSON handling. The first byte sets the size of the reads the host sees
// (0: everything in one read).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tests/session/fuzz_lan_host_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessavue;
  if (size == 0) return 0;
  testing::fuzzing::FuzzSession session(/*remembered=*/false);
  const ByteView rest(data + 1, size - 1);
  const std::size_t chunk = data[0] == 0 ? std::max<std::size_t>(rest.size(), 1) : data[0];
  for (std::size_t offset = 0; offset < rest.size(); offset += chunk) {
    session.phone->sendRaw(rest.subspan(offset, std::min(chunk, rest.size() - offset)));
  }
  session.finish();
  return 0;
}
