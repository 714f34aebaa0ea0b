/*
 * Checks that random identifiers differ, carry version 4 and survive a trip through text, and that
 * parsing insists on hyphens and hex digits but accepts lower case.
 */
#include "common/uuid.hpp"

#include <gtest/gtest.h>

namespace tessavue {
namespace {

TEST(Uuid, RandomIsVersionFourAndRoundTrips) {
  const Uuid a = Uuid::random();
  const Uuid b = Uuid::random();
  EXPECT_NE(a, b);
  const std::string text = a.string();
  ASSERT_EQ(text.size(), 36u);
  // Index 14 opens the third group: 8 digits, a hyphen, 4 digits and a hyphen come before it.
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(Uuid::parse(text), a);
  EXPECT_EQ(text, Uuid::parse(text)->string());
}

TEST(Uuid, ParseRefusesMalformedText) {
  EXPECT_FALSE(Uuid::parse(""));
  EXPECT_FALSE(Uuid::parse("E621E1F8C36C495A93FC0C247A3E6E5F"));
  EXPECT_FALSE(Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5G"));
  EXPECT_TRUE(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
}

}  // namespace
}  // namespace tessavue
