# Game-control snapshots and the held state they drive; also used by the session host to refuse
# invalid "gameInput" messages.
tessavue_library(tessavue_game_input
  SOURCES game_input.cpp
  LIBS tessavue_common nlohmann_json::nlohmann_json)
