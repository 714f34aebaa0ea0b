# The meeting page's bridge to the meeting coordinator and the microphone guide's file-manager
# and sound-server folders. Its sources join the window's library by the folder's glob.
target_link_libraries(tessavue_interface PUBLIC
  tessavue_meeting_coordinator tessavue_platform_desktop_files)
# A program run from the build tree also finds the microphone component at the tree's top.
target_compile_definitions(tessavue_interface PRIVATE
  TESSAVUE_BUILD_FOLDER="${PROJECT_BINARY_DIR}")
