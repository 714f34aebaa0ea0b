// What the media connection costs per frame: one largest media frame (1 MiB sealed) sealed by the
// desktop and opened by the phone's side, each side keeping its buffer from frame to frame as a
// stream does, beside raw AES-256-GCM sealing and opening of the same plaintext size in the same
// run (into buffers that stay mapped), so the framing's own overhead shows. The one-shot form,
// which maps a fresh buffer per frame, is measured too.

#include <benchmark/benchmark.h>

#include "app/meeting/meeting_cipher.hpp"
#include "app/meeting/meeting_wire.hpp"
#include "bench/aes_gcm_floor.hpp"
#include "platform/crypto.hpp"

namespace tessavue {
namespace {

// Type byte and payload: the plaintext of a frame of exactly 1 MiB.
constexpr std::size_t plaintextSize = MeetingWire::maximumPayloadSize + 1;

struct Ciphers {
  Bytes secret = Bytes(32, 1);
  Bytes serverNonce = Bytes(32, 2);
  Bytes clientNonce = Bytes(32, 3);
  MeetingCipher host{secret, serverNonce, clientNonce, true};
  MeetingCipher phone{secret, serverNonce, clientNonce, false};
};

void mediaFrameSealAndOpen(benchmark::State& state) {
  Ciphers ciphers;
  const Bytes payload(MeetingWire::maximumPayloadSize, 0x5a);
  const ByteView parts[] = {payload};
  Bytes frame;
  MeetingCipher::Opened opened;
  for (auto _ : state) {
    frame.clear();
    ciphers.host.seal(MeetingWire::cameraType, parts, frame);
    ciphers.phone.open(frame, opened);
    benchmark::DoNotOptimize(opened.payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plaintextSize));
}
BENCHMARK(mediaFrameSealAndOpen)->Unit(benchmark::kMicrosecond);

void mediaFrameSealAndOpenFreshBuffers(benchmark::State& state) {
  Ciphers ciphers;
  const Bytes payload(MeetingWire::maximumPayloadSize, 0x5a);
  for (auto _ : state) {
    const Bytes frame = ciphers.host.seal(MeetingWire::cameraType, payload);
    const auto opened = ciphers.phone.open(frame);
    benchmark::DoNotOptimize(opened.payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plaintextSize));
}
BENCHMARK(mediaFrameSealAndOpenFreshBuffers)->Unit(benchmark::kMicrosecond);

void rawAes256GcmSealAndOpen(benchmark::State& state) {
  const Bytes key(32, 4);
  const Bytes nonce(crypto::aesGcmNonceSize, 0);
  const Bytes associatedData(25, 5);
  const Bytes plaintext(plaintextSize, 0x5a);
  Bytes sealed(plaintextSize);
  Bytes opened(plaintextSize);
  std::uint8_t tag[16];
  const auto size = static_cast<int>(plaintextSize);
  for (auto _ : state) {
    bool ok = bench::aesGcm(true, key.data(), nonce.data(), associatedData.data(), 25,
                            plaintext.data(), size, sealed.data(), tag);
    ok = ok && bench::aesGcm(false, key.data(), nonce.data(), associatedData.data(), 25,
                             sealed.data(), size, opened.data(), tag);
    if (!ok) state.SkipWithError("AES-256-GCM failed");
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plaintextSize));
}
BENCHMARK(rawAes256GcmSealAndOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavue
