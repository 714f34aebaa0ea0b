find_package(Qt6 REQUIRED COMPONENTS Test)

# The offscreen window harness shared by the window's tests and the screenshot program.
add_library(tessavue_window_harness STATIC window_harness.cpp window_harness.hpp)
target_include_directories(tessavue_window_harness PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tessavue_window_harness PUBLIC
  tessavue_interface tessavue_interfaceplugin tessavue_host_model Qt6::Test GTest::gtest)
tessavue_warnings(tessavue_window_harness)
