# The tray menu under a private Xvfb with trayer as the tray host.
tessavue_test(tray_test
  SOURCES tray_test.cpp
  LIBS tessavue_interface tessavue_host_model tessavue_test_support Qt6::Widgets
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
