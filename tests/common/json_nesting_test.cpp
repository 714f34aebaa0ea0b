#include "common/json_nesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessavue {
namespace {

// `depth` arrays inside each other around a number.
std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// An object whose "x" holds `depth - 1` arrays inside each other.
std::string command(std::size_t depth) {
  return "{\"type\":\"text\",\"x\":" + arrays(depth - 1) + "}";
}

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  const struct {
    const char* name;
    std::string text;
    bool within;
  } cases[] = {
      {"flat object", R"({"type":"ping"})", true},
      {"scalar", "42", true},
      {"empty", "", true},
      {"32 arrays", arrays(32), true},
      {"33 arrays", arrays(33), false},
      {"command 32 deep", command(32), true},
      {"command 33 deep", command(33), false},
      {"siblings do not add up", "[" + std::string(40, ' ') + "[[],[],[]],[[]],{}]", true},
      {"brackets in a string", "{\"text\":\"" + std::string(100, '[') + "\"}", true},
      {"brackets in a key", "{\"" + std::string(100, '{') + "\":1}", true},
      {"escaped quote keeps the string open", "{\"text\":\"\\\"" + std::string(100, '[') + "\"}",
       true},
      {"escaped backslash ends before the quote",
       "{\"text\":\"\\\\\"," + std::string(40, '[') + "}", false},
      {"stray closers do not hide depth", "]]]]" + arrays(33), false},
      {"4,000 deep", command(4000), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(jsonNestingWithin(viewOf(test.text)), test.within);
  }
}

TEST(JsonNesting, TheBoundIsTheCallersToChoose) {
  EXPECT_TRUE(jsonNestingWithin(viewOf(arrays(2)), 2));
  EXPECT_FALSE(jsonNestingWithin(viewOf(arrays(3)), 2));
  EXPECT_TRUE(jsonNestingWithin(viewOf("7"), 0));
  EXPECT_FALSE(jsonNestingWithin(viewOf("{}"), 0));
}

}  // namespace
}  // namespace tessavue
