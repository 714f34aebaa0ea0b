// What a phone user feels of the session cryptography: the time to set up a session (both sides'
// identities and key agreements) and the cost of sealing and opening a screen frame.

#include <benchmark/benchmark.h>

#include <optional>

#include "app/session/protocol_labels.hpp"
#include "app/session/session_crypto.hpp"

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

// One frame sealed by the host and opened by the phone, per iteration.
void sealAndOpen(benchmark::State& state) {
  const EphemeralIdentity host = EphemeralIdentity::create();
  const EphemeralIdentity client = EphemeralIdentity::create();
  SessionCrypto hostSide(host, client.publicKeyData(), client.nonce(), true, std::nullopt);
  SessionCrypto clientSide(client, host.publicKeyData(), host.nonce(), false, std::nullopt);
  const Bytes body(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    const Bytes frame = hostSide.seal(3, body);
    const OpenedFrame opened = clientSide.open(frame);
    benchmark::DoNotOptimize(opened.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(sealAndOpen)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavue
