/*
 * Makes, reads and prints 16-byte UUIDs. Random ones come from the kernel's generator with the
 * version and variant bits set afterwards. Parsing accepts either letter case but printing writes
 * upper case, so lower-case text does not come back unchanged.
 */
#include "common/uuid.hpp"

#include <sys/random.h>

#include <cstdio>
#include <stdexcept>

namespace tessavue {

Uuid Uuid::random() {
  Uuid uuid;
  std::size_t filled = 0;
  while (filled < uuid.value.size()) {
    // getrandom may return fewer bytes than asked, so each pass requests only the rest.
    const ssize_t got = getrandom(uuid.value.data() + filled, uuid.value.size() - filled, 0);
    if (got < 0) throw std::runtime_error("no random bytes for a UUID");
    filled += static_cast<std::size_t>(got);
  }
  // The high four bits become 4, the version: 0xAB turns into 0x4B. Below, the top two bits become
  // 10, the variant: 0xFF turns into 0xBF.
  uuid.value[6] = static_cast<std::uint8_t>((uuid.value[6] & 0x0F) | 0x40);
  uuid.value[8] = static_cast<std::uint8_t>((uuid.value[8] & 0x3F) | 0x80);
  return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Every group between hyphens has an even number of digits, so a pair never straddles one, and
    // the 32 digits fill exactly 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = nibble(text[i]);
    const int low = i + 1 < text.size() ? nibble(text[i + 1]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    uuid.value[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

std::string Uuid::string() const {
  // 36 characters and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", value[0],
                value[1], value[2], value[3], value[4], value[5], value[6], value[7], value[8],
                value[9], value[10], value[11], value[12], value[13], value[14], value[15]);
  return text;
}

}  // namespace tessavue
