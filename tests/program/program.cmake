# The program's command line and its one-instance socket.
tessavue_test(command_line_test
  SOURCES command_line_test.cpp
  LIBS tessavue_command_line)
tessavue_test(single_instance_test
  SOURCES single_instance_test.cpp
  LIBS tessavue_single_instance tessavue_test_support Qt6::Core Qt6::Network)

# The built program on a private Xvfb and private buses.
tessavue_test(program_test
  SOURCES program_test.cpp
  LIBS tessavue_test_support
  LABELS x11
  TIMEOUT 180)
target_compile_definitions(program_test PRIVATE TESSAVUE_PROGRAM="$<TARGET_FILE:tessavue>")
add_dependencies(program_test tessavue)
