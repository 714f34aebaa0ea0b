/*
 * Defines owned and borrowed byte types and converts between them and text without checking any
 * encoding.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessavue {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string stringOf(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Copies nothing: the view is valid only while the characters behind `text` stay in place.
inline ByteView viewOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appends every part in order: concatenate(a, b, c) == a ‖ b ‖ c.
template <typename... Parts>
Bytes concatenate(const Parts&... parts) {
  Bytes out;
  // The trailing 0 lets an empty argument list compile.
  out.reserve((std::size(parts) + ... + 0));
  (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
  return out;
}

}  // namespace tessavue
