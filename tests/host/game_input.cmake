tessavue_test(game_input_test
  SOURCES game_input_test.cpp
  LIBS tessavue_game_input)
