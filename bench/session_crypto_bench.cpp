// What a phone user feels of the session cryptography: the time to set up a session (both sides'
// identities and key agreements) and the cost of sealing and opening a screen frame.

#include <benchmark/benchmark.h>

#include <optional>

#include "app/session/protocol_labels.hpp"
#include "app/session/session_crypto.hpp"
#include "bench/aes_gcm_floor.hpp"

namespace tessavue {
namespace {

void handshake(benchmark::State& state) {
  for (auto _ : state) {
    const EphemeralIdentity host = EphemeralIdentity::create();
    const EphemeralIdentity client = EphemeralIdentity::create();
    const Bytes hostCommitment = host.commitment(protocol_labels::hostCommitmentRole, std::nullopt);
    const Bytes clientCommitment =
        client.commitment(protocol_labels::clientCommitmentRole, std::nullopt);
    SessionCrypto hostSide(host, client.publicKeyData(), client.nonce(), true, std::nullopt);
    SessionCrypto clientSide(client, host.publicKeyData(), host.nonce(), false, std::nullopt);
    benchmark::DoNotOptimize(hostCommitment.data());
    benchmark::DoNotOptimize(clientCommitment.data());
    benchmark::DoNotOptimize(hostSide.pairingCode().data());
    benchmark::DoNotOptimize(clientSide.pairingCode().data());
  }
}
BENCHMARK(handshake)->Unit(benchmark::kMicrosecond);

// One frame sealed by the host and opened by the phone, per iteration; each side keeps its buffer
// from frame to frame, as the screen stream's sender and a receiver do. 28 bytes is the size of a
// frame acknowledgement's JSON, which the host opens once for every frame it sends.
void sealAndOpen(benchmark::State& state) {
  const EphemeralIdentity host = EphemeralIdentity::create();
  const EphemeralIdentity client = EphemeralIdentity::create();
  SessionCrypto hostSide(host, client.publicKeyData(), client.nonce(), true, std::nullopt);
  SessionCrypto clientSide(client, host.publicKeyData(), host.nonce(), false, std::nullopt);
  const Bytes body(static_cast<std::size_t>(state.range(0)), 0x5a);
  const ByteView parts[] = {body};
  Bytes frame;
  OpenedFrame opened;
  for (auto _ : state) {
    frame.clear();
    hostSide.seal(3, parts, frame);
    clientSide.open(frame, opened);
    benchmark::DoNotOptimize(opened.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(sealAndOpen)->Arg(28)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The floor in the same run: raw AES-256-GCM of the same size into buffers that stay mapped.
void rawAes256GcmSealAndOpen(benchmark::State& state) {
  const Bytes key(32, 4);
  const Bytes nonce(12, 0);
  const Bytes associatedData(19, 5);
  const auto size = static_cast<int>(state.range(0) + 1);
  const Bytes plaintext(static_cast<std::size_t>(size), 0x5a);
  Bytes sealed(plaintext.size());
  Bytes opened(plaintext.size());
  std::uint8_t tag[16];
  for (auto _ : state) {
    bool ok = bench::aesGcm(true, key.data(), nonce.data(), associatedData.data(), 19,
                            plaintext.data(), size, sealed.data(), tag);
    ok = ok && bench::aesGcm(false, key.data(), nonce.data(), associatedData.data(), 19,
                             sealed.data(), size, opened.data(), tag);
    if (!ok) state.SkipWithError("AES-256-GCM failed");
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(rawAes256GcmSealAndOpen)
    ->Arg(28)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavue
