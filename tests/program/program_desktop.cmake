# The tessavue program as a child process on a private desktop (Xvfb, session bus, unlocked
# keyring, trayer), for the program's end-to-end test and its stream benchmark.
tessavue_library(tessavue_program_desktop
  SOURCES program_desktop.cpp
  LIBS tessavue_keychain_store tessavue_keyring_test_services tessavue_test_phone
       tessavue_platform_x11 PkgConfig::X11LIBS PkgConfig::LIBSECRET)
target_compile_definitions(tessavue_program_desktop PRIVATE
  TESSAVUE_PROGRAM_PATH="$<TARGET_FILE:tessavue>")
add_dependencies(tessavue_program_desktop tessavue)
