tessavue_test(remote_input_test
  SOURCES remote_input_test.cpp
  LIBS tessavue_remote_input)
