# session-harness: one session host driven through standard input and output, for tests that run
# it as a child process.
add_executable(session-harness session_harness.cpp)
target_link_libraries(session-harness PRIVATE tessavue_lan_host tessavue_keychain_store)
target_include_directories(session-harness PRIVATE "${PROJECT_SOURCE_DIR}")
tessavue_warnings(session-harness)

tessavue_test(session_harness_test
  SOURCES session_harness_test.cpp
  LIBS tessavue_test_phone tessavue_session_harness_driver)
