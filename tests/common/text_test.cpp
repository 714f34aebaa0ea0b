/*
 * Checks text helpers that work on whole user-perceived characters rather than bytes or code
 * points, along with the clean-up and validation of UTF-8. Inputs are spelled as byte escapes so
 * that the exact sequences are visible.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace tessavue {
namespace {

TEST(Text, CountsUserPerceivedCharacters) {
  EXPECT_EQ(characterCount(""), 0u);
  EXPECT_EQ(characterCount("abc"), 3u);
  EXPECT_EQ(characterCount("e\xCC\x81"), 1u);                      // e + combining acute
  EXPECT_EQ(characterCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up + skin tone
  EXPECT_EQ(characterCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"), 1u);  // flag: two indicators
}

TEST(Text, CutsAtCharacterBoundaries) {
  const std::string accented = "e\xCC\x81";  // 3 bytes, one character
  EXPECT_EQ(prefixCharacters(accented + "x" + accented, 2), accented + "x");
  EXPECT_EQ(prefixCharacters("ab", 5), "ab");
  // Four bytes would cut through the accent, so the whole character goes, including the plain e
  // that would have fit.
  EXPECT_EQ(prefixFittingBytes("ab" + accented, 4), "ab");
  EXPECT_EQ(prefixFittingBytes("ab" + accented, 5), "ab" + accented);
  EXPECT_EQ(prefixFittingBytes("abc", 2), "ab");
}

TEST(Text, RemovesControlAndFormatCharacters) {
  // Tab, newline, DEL, zero-width joiner (Cf), right-to-left override (Cf).
  EXPECT_EQ(removeControlAndFormatCharacters("a\tb\nc\x7F" "d\xE2\x80\x8D" "e\xE2\x80\xAE" "f"),
            "abcdef");
  // The bytes C2 A0 are a no-break space, which is trimmed as well; the space inside the text
  // stays.
  EXPECT_EQ(trimWhitespaceAndNewlines("  \n\xC2\xA0Pixel 9\r\n "), "Pixel 9");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t "), "");
}

TEST(Text, ValidatesAndSanitizesUtf8) {
  EXPECT_TRUE(isValidUtf8("caf\xC3\xA9"));
  EXPECT_FALSE(isValidUtf8("caf\xC3"));
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // an encoded surrogate
  // The stray byte becomes U+FFFD, three bytes long, so sanitized text can be longer than its
  // input.
  EXPECT_EQ(sanitizeUtf8("ok\xFFok"), "ok\xEF\xBF\xBDok");
  EXPECT_TRUE(isValidUtf8(sanitizeUtf8("\xC3\x28\xA0\xA1")));
  // One unit each for the first three characters and a surrogate pair for the emoji: 1 + 1 + 1 + 2
  // = 5.
  EXPECT_EQ(utf16Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);  // a é € 😀
}

}  // namespace
}  // namespace tessavue
