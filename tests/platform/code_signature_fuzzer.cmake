# Arbitrary bytes as a program's manifest.
tessavue_fuzzer(code_signature_fuzzer
  SOURCES code_signature_fuzzer.cpp
  LIBS tessavue_code_signature
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/code_signature_seeds")
