# The screenshot program: every scene of every scenes_*.cpp here, light and dark, to PNG files.
file(GLOB _scene_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/scenes_*.cpp")
list(SORT _scene_files)
add_executable(tessavue_screenshots screenshots_main.cpp screenshot_scenes.hpp ${_scene_files})
target_link_libraries(tessavue_screenshots PRIVATE tessavue_window_harness GTest::gtest)
target_include_directories(tessavue_screenshots PRIVATE "${PROJECT_SOURCE_DIR}")
tessavue_warnings(tessavue_screenshots)
