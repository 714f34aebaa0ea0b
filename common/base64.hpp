#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace tessavue {

// Standard base64 (RFC 4648 alphabet) with padding.
std::string base64Encode(ByteView data);

// Strict decoding: the length is a multiple of four, padding is required and only at the end, and
// any other character (white space included) makes the text invalid.
std::optional<Bytes> base64Decode(std::string_view text);

// Strict decoding that also insists the text is the one encoding of its bytes (re-encoding gives
// the same text) and, when given, that it decodes to exactly `expectedSize` bytes.
std::optional<Bytes> base64DecodeCanonical(std::string_view text,
                                           std::optional<std::size_t> expectedSize = std::nullopt);

}  // namespace tessavue
