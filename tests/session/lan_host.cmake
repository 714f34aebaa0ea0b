# Stand-ins for the session host's transport and advertiser, and a host rig on them.
tessavue_library(tessavue_lan_host_fakes
  SOURCES lan_host_fakes.cpp lan_host_rig.cpp
  LIBS tessavue_lan_host tessavue_test_phone)

tessavue_test(lan_host_test
  SOURCES lan_host_test.cpp
  LIBS tessavue_lan_host_fakes)

tessavue_test(lan_host_lifecycle_test
  SOURCES lan_host_lifecycle_test.cpp
  LIBS tessavue_lan_host_fakes)

tessavue_test(lan_host_units_test
  SOURCES lan_host_units_test.cpp
  LIBS tessavue_lan_host tessavue_test_support)

tessavue_test(lan_host_loopback_test
  SOURCES lan_host_loopback_test.cpp
  LIBS tessavue_lan_host_fakes tessavue_test_phone)

tessavue_test(lan_host_avahi_test
  SOURCES lan_host_avahi_test.cpp
  LIBS tessavue_service_advertiser)

# The framing and the dispatcher of one connection: plaintext from a fresh phone, and sealed
# messages under fixed session keys.
tessavue_fuzzer(fuzz_lan_host_plaintext
  SOURCES fuzz_lan_host_plaintext.cpp
  LIBS tessavue_lan_host_fakes
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/lan_host_plaintext"
  SECONDS 30)
tessavue_fuzzer(fuzz_lan_host_sealed
  SOURCES fuzz_lan_host_sealed.cpp
  LIBS tessavue_lan_host_fakes
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/lan_host_sealed"
  SECONDS 30)

tessavue_test(lan_host_video_test
  SOURCES lan_host_video_test.cpp
  LIBS tessavue_lan_host_fakes)
