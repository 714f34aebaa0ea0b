#pragma once

// The session protocol's fixed labels and role words. The phone must use exactly the same bytes;
// docs/protocol.md lists them.

#include <string_view>

namespace tessavue::protocol_labels {

constexpr std::string_view transcriptLabel = "Tessavue/transcript/v2";
constexpr std::string_view sessionKeyLabel = "Tessavue/session/v2";
constexpr std::string_view messageLabel = "Tessavue/v2";

// Commitment role words: the host is the "server", the phone the "client".
constexpr std::string_view hostCommitmentRole = "server";
constexpr std::string_view clientCommitmentRole = "client";
// Proof role words.
constexpr std::string_view hostProofRole = "host";
constexpr std::string_view clientProofRole = "client";

constexpr std::string_view hostCommitmentLabel = "Tessavue/server/v2";
constexpr std::string_view clientCommitmentLabel = "Tessavue/client/v2";
constexpr std::string_view hostProofLabel = "Tessavue/host-proof/v2";
constexpr std::string_view clientProofLabel = "Tessavue/client-proof/v2";

static_assert(transcriptLabel.size() == 22);
static_assert(sessionKeyLabel.size() == 19);
static_assert(messageLabel.size() == 11);
static_assert(hostCommitmentLabel.size() == 18 && clientCommitmentLabel.size() == 18);
static_assert(hostProofLabel.size() == 22);
static_assert(clientProofLabel.size() == 24);
static_assert(hostCommitmentRole.size() == 6 && clientCommitmentRole.size() == 6);
static_assert(hostProofRole.size() == 4);

}  // namespace tessavue::protocol_labels
