tessavue_test(session_crypto_test
  SOURCES session_crypto_test.cpp
  LIBS tessavue_session_crypto nlohmann_json::nlohmann_json tessavue_test_support)
# Known answers made by scripts/crypto_vectors.py, read when the test runs.
target_compile_definitions(session_crypto_test PRIVATE
  TESSAVUE_CRYPTO_VECTORS="${CMAKE_CURRENT_SOURCE_DIR}/data/crypto_vectors.json")
tessavue_fuzzer(session_crypto_fuzzer
  SOURCES session_crypto_fuzzer.cpp
  LIBS tessavue_session_crypto
  SECONDS 20)
