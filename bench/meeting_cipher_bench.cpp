// What the media connection costs per frame: one largest media frame (1 MiB sealed) sealed by the
// desktop and opened by the phone's side, beside raw AES-256-GCM sealing and opening of the same
// plaintext size in the same run, so the framing's own overhead shows.

#include <benchmark/benchmark.h>

#include "app/meeting/meeting_cipher.hpp"
#include "app/meeting/meeting_wire.hpp"
#include "platform/crypto.hpp"

namespace tessavue {
namespace {

// Type byte and payload: the plaintext of a frame of exactly 1 MiB.
constexpr std::size_t plaintextSize = MeetingWire::maximumPayloadSize + 1;

void mediaFrameSealAndOpen(benchmark::State& state) {
  const Bytes secret(32, 1);
  const Bytes serverNonce(32, 2);
  const Bytes clientNonce(32, 3);
  MeetingCipher host(secret, serverNonce, clientNonce, true);
  MeetingCipher phone(secret, serverNonce, clientNonce, false);
  const Bytes payload(MeetingWire::maximumPayloadSize, 0x5a);
  for (auto _ : state) {
    const Bytes frame = host.seal(MeetingWire::cameraType, payload);
    const auto opened = phone.open(frame);
    benchmark::DoNotOptimize(opened.payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plaintextSize));
}
BENCHMARK(mediaFrameSealAndOpen)->Unit(benchmark::kMicrosecond);

void rawAes256GcmSealAndOpen(benchmark::State& state) {
  const Bytes key(32, 4);
  const Bytes nonce(crypto::aesGcmNonceSize, 0);
  const Bytes associatedData(25, 5);
  const Bytes plaintext(plaintextSize, 0x5a);
  for (auto _ : state) {
    const Bytes sealed = crypto::aes256GcmSeal(key, nonce, plaintext, associatedData);
    const Bytes opened = crypto::aes256GcmOpen(key, nonce, sealed, associatedData);
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plaintextSize));
}
BENCHMARK(rawAes256GcmSealAndOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavue
