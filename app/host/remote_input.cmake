# Remote input: the phone's commands as pointer, keyboard, text and game-control input. Portable;
# the desktop is reached through an InputInjector (tessavue_platform_input on X).
tessavue_library(tessavue_remote_input
  SOURCES remote_input.cpp direct_touch_command.cpp
  LIBS tessavue_game_input tessavue_common nlohmann_json::nlohmann_json)
