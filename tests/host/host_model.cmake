# The host model on fake services, and the platform pieces it reads.
tessavue_test(host_model_test
  SOURCES host_model_test.cpp host_model_fakes.hpp
  LIBS tessavue_host_model)

tessavue_test(host_model_platform_test
  SOURCES host_model_platform_test.cpp
  LIBS tessavue_host_model tessavue_platform_permissions tessavue_test_support)

tessavue_test(host_model_wiring_test
  SOURCES host_model_wiring_test.cpp host_model_fakes.hpp
  LIBS tessavue_hosting_lifecycle_adapter)

tessavue_test(host_model_session_test
  SOURCES host_model_session_test.cpp host_model_fakes.hpp
  LIBS tessavue_lan_host_adapter tessavue_lan_host_fakes)

# The same on a real GNOME Keyring on a private D-Bus bus that the test starts.
tessavue_test(host_model_keyring_test
  SOURCES host_model_keyring_test.cpp host_model_fakes.hpp
  LIBS tessavue_lan_host_adapter tessavue_lan_host_fakes tessavue_keychain_store
       tessavue_keyring_test_services PkgConfig::LIBSECRET
  LABELS keyring
  TIMEOUT 60)
