#include <gtest/gtest.h>

#include "tests/interface/window_harness.hpp"

namespace tessavue::testing {
namespace {

TEST(Window, LoadsWithoutWarnings) {
  WindowHarness w;
  EXPECT_EQ(w.window().title(), "Quenby Arc");
  EXPECT_EQ(w.text("navigationTitle"), "Overview");
}

}  // namespace
}  // namespace tessavue::testing
