#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessavue {

// Text helpers over UTF-8 strings. "Characters" are user-perceived characters (extended grapheme
// clusters), as names are measured.

bool isValidUtf8(std::string_view text);

// Replaces every ill-formed sequence with U+FFFD, so the result is valid UTF-8.
std::string sanitizeUtf8(std::string_view text);

// Number of user-perceived characters; the text must be valid UTF-8.
std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters.
std::string prefixCharacters(std::string_view text, std::size_t count);

// The longest prefix of at most `maxBytes` bytes that ends on a user-perceived character boundary.
std::string prefixFittingBytes(std::string_view text, std::size_t maxBytes);

// Removes every code point of the general categories Cc (control) and Cf (format).
std::string removeControlAndFormatCharacters(std::string_view text);

// Trims white space and line breaks (Unicode White_Space) at both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Length in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

}  // namespace tessavue
