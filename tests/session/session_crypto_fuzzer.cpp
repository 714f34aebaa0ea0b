// Feeds outside bytes to the two places the peer controls: the key agreement's inputs and the
// sealed frames. Any outcome but a WireError or a CryptoError is a fault.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/session/session_crypto.hpp"
#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"

namespace {

using namespace tessavue;

const EphemeralIdentity& hostIdentity() {
  static const EphemeralIdentity identity = EphemeralIdentity::fromParts(
      crypto::P256PrivateKey::fromScalar(Bytes(32, 0x11)), Bytes(32, 0x22));
  return identity;
}

void agree(ByteView data) {
  if (data.empty()) return;
  // First byte: the split of the rest into key, nonce and optional trusted identifier.
  const std::size_t keySize = data[0] & 0x7f;
  const bool trusted = (data[0] & 0x80) != 0;
  data = data.subspan(1);
  const ByteView key = data.first(std::min(keySize, data.size()));
  data = data.subspan(key.size());
  const ByteView nonce = data.first(std::min<std::size_t>(32, data.size()));
  data = data.subspan(nonce.size());
  std::optional<Bytes> trustedID;
  if (trusted) trustedID = Bytes(data.begin(), data.end());
  SessionCrypto session(hostIdentity(), key, nonce, true, trustedID);
  (void)session.pairingCode();
}

void open(ByteView frame) {
  static const EphemeralIdentity client = EphemeralIdentity::fromParts(
      crypto::P256PrivateKey::fromScalar(Bytes(32, 0x33)), Bytes(32, 0x44));
  static SessionCrypto session(hostIdentity(), client.publicKeyData(), client.nonce(), true,
                               std::nullopt);
  // Let the frame's own sequence pass now and then, so the cipher sees it too.
  const std::uint64_t sequence = frame.size() >= 8 ? decodeBigEndianUInt64(frame) : 0;
  session.setSequencesForTesting(0, (frame.size() & 1) ? sequence : 0);
  (void)session.open(frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const ByteView data(bytes, size);
  try {
    if (data[0] & 1) {
      agree(data.subspan(1));
    } else {
      open(data.subspan(1));
    }
  } catch (const WireError&) {
  } catch (const crypto::CryptoError&) {
  }
  return 0;
}
