# Checks that the microphone component carries the running application's signing team.
tessavue_library(tessavue_microphone_component_verifier
  SOURCES microphone_component_verifier.cpp
  LIBS tessavue_code_signature)

