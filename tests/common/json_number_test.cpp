#include "common/json_number.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tessavue {
namespace {

TEST(JsonNumber, CountsOnlyFiniteNonBooleanNumbers) {
  using nlohmann::json;
  EXPECT_EQ(jsonNumber(json(3)), 3.0);
  EXPECT_EQ(jsonNumber(json(-0.25)), -0.25);
  EXPECT_EQ(jsonNumber(json(18446744073709551615ull)), 18446744073709551615.0);
  EXPECT_FALSE(jsonNumber(json(true)));
  EXPECT_FALSE(jsonNumber(json(false)));
  EXPECT_FALSE(jsonNumber(json("1")));
  EXPECT_FALSE(jsonNumber(json(nullptr)));
  EXPECT_FALSE(jsonNumber(json(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(jsonNumber(json(std::numeric_limits<double>::quiet_NaN())));
  // A literal too large for a double is not a JSON value we can hold: the parser refuses it.
  EXPECT_THROW({ [[maybe_unused]] const json parsed = json::parse("1e400"); }, json::out_of_range);
}

TEST(JsonNumber, ReadsObjectFields) {
  const auto object = nlohmann::json::parse(R"({"dx": 2.5, "flag": true})");
  EXPECT_EQ(jsonNumber(object, "dx"), 2.5);
  EXPECT_FALSE(jsonNumber(object, "flag"));
  EXPECT_FALSE(jsonNumber(object, "missing"));
  EXPECT_FALSE(jsonNumber(nlohmann::json::array({1}), "dx"));
}

}  // namespace
}  // namespace tessavue
