#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace tessavue {
namespace {

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(viewOf(plain)), encoded);
    auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(stringOf(*decoded), plain);
  }
  const Bytes high = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64Encode(high), "+/+/");
}

TEST(Base64, RefusesAnythingButStrictText) {
  const char* invalid[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of four
      "Z===",      // too much padding
      "Zg==Zg==",  // padding in the middle
      "Zm9v\n",    // white space
      " Zm9v",     "Zm 9v", "Zm9-", "Zm9_",  // URL-safe alphabet
      "====",
      "AB=A", "AB= ", "AB=\x01", "Zm9vYg=A",  // a character after the padding
      "A===",
  };
  for (const char* text : invalid) EXPECT_FALSE(base64Decode(text)) << '"' << text << '"';
}

TEST(Base64, CanonicalInsistsOnOneEncodingAndSize) {
  // "Zh==" decodes to the same byte as "Zg==" but sets unused bits.
  EXPECT_TRUE(base64Decode("Zh=="));
  EXPECT_FALSE(base64DecodeCanonical("Zh=="));
  EXPECT_TRUE(base64DecodeCanonical("Zg=="));
  const std::string sixteen = base64Encode(Bytes(16, 0xAB));
  EXPECT_EQ(sixteen.size(), 24u);
  EXPECT_TRUE(base64DecodeCanonical(sixteen, 16));
  EXPECT_FALSE(base64DecodeCanonical(sixteen, 15));
  EXPECT_FALSE(base64DecodeCanonical(base64Encode(Bytes(17, 1)), 16));
}

}  // namespace
}  // namespace tessavue
