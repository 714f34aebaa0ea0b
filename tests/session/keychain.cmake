# The remembered-phone store on an in-memory secret store.
tessavue_test(keychain_trust_store_test
  SOURCES keychain_trust_store_test.cpp keychain_memory_secret_store.cpp
  LIBS tessavue_keychain_store)

# A private session bus and a GNOME Keyring daemon on it, for tests that use a real secret store.
add_library(tessavue_keyring_test_services STATIC keychain_keyring_services.cpp)
target_include_directories(tessavue_keyring_test_services PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tessavue_keyring_test_services PUBLIC tessavue_test_support PkgConfig::LIBSECRET)
tessavue_warnings(tessavue_keyring_test_services)

# The same store against a real GNOME Keyring on a private D-Bus bus that the test starts.
tessavue_test(keychain_keyring_test
  SOURCES keychain_keyring_test.cpp
  LIBS tessavue_keychain_store tessavue_keyring_test_services PkgConfig::LIBSECRET
  LABELS keyring
  TIMEOUT 60)

tessavue_fuzzer(keychain_store_fuzzer
  SOURCES keychain_store_fuzzer.cpp keychain_memory_secret_store.cpp
  LIBS tessavue_keychain_store
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/data/keychain_store_fuzzer_seeds
  SECONDS 20)
