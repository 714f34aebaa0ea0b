/*
 * Turns byte buffers into hex text and back so known answers can be written and compared as
 * strings. Decoding takes either letter case but encoding writes lower case, so expected text must
 * be lower case.
 */
#pragma once

// Hex text of the known-answer tables, for the crypto tests only.

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace tessavue::testing {

inline Bytes fromHex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The even-length check above keeps i + 1 in range. "4f" gives 4 * 16 + 15 = 79.
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  }
  return out;
}

inline std::string toHex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0f]);
  }
  return out;
}

}  // namespace tessavue::testing
