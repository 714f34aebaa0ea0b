# The held game-control state that validated snapshots (common/game_input_command) drive.
tessavue_library(tessavue_game_input
  SOURCES game_input.cpp
  LIBS tessavue_common nlohmann_json::nlohmann_json)
