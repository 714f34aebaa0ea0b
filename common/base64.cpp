/*
 * Converts between bytes and padded base64 text. The encoder packs three bytes into a 24-bit group
 * and emits four 6-bit indexes into the alphabet; the decoder goes the other way through a table
 * derived from that same alphabet at compile time, so the two directions cannot disagree. The
 * canonical decoder chains both: it decodes, checks the size, then encodes again and compares.
 */
#include "common/base64.hpp"

#include <array>

namespace tessavue {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  // -1 marks characters outside the alphabet; 0 would not do, as it is the value of 'A'.
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr auto decodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(ByteView data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(alphabet[(group >> 6) & 0x3F]);
    out.push_back(alphabet[group & 0x3F]);
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    const std::uint32_t group = data[i] << 16;
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(alphabet[(group >> 6) & 0x3F]);
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Padding is only ever the last one or two characters; any '=' elsewhere (including one
  // followed by another character) reaches the alphabet check below and is refused.
  if (!text.empty() && text.back() == '=') {
    padding = 1;
    if (text.size() >= 2 && text[text.size() - 2] == '=') padding = 2;
  }

  Bytes out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t dataLength = text.size() - padding;
  // Old bits shifted out of the top do no harm: at most 12 bits are pending at once, and the mask
  // below keeps just the next eight.
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataLength; ++i) {
    const int value = decodeTable[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;  // also rejects '=' before the end
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((group >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<Bytes> base64DecodeCanonical(std::string_view text,
                                           std::optional<std::size_t> expectedSize) {
  auto decoded = base64Decode(text);
  if (!decoded) return std::nullopt;
  if (expectedSize && decoded->size() != *expectedSize) return std::nullopt;
  // The decoder drops leftover low bits, so "QQ==" and "QR==" both give the byte 0x41; only the
  // first survives this comparison.
  if (base64Encode(*decoded) != text) return std::nullopt;
  return decoded;
}

}  // namespace tessavue
