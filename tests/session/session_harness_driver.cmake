# Runs session-harness as a child process and speaks to it over its standard input and output, for
# the tests that drive it from outside.
tessavue_library(tessavue_session_harness_driver
  SOURCES session_harness_driver.cpp
  LIBS GTest::gtest nlohmann_json::nlohmann_json)
target_compile_definitions(tessavue_session_harness_driver PRIVATE
  SESSION_HARNESS_PATH="$<TARGET_FILE:session-harness>")
add_dependencies(tessavue_session_harness_driver session-harness)
