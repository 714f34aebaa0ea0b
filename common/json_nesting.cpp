#include "common/json_nesting.hpp"

namespace tessavue {

bool jsonNestingWithin(ByteView text, std::size_t maximumDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const std::uint8_t byte : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        inString = false;
      }
      continue;
    }
    switch (byte) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maximumDepth) return false;
        break;
      case ']':
      case '}':
        // A stray closer makes the text invalid; the parser says so.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace tessavue
