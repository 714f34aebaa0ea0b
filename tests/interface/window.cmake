# The main window offscreen against the host model on fake services.
tessavue_test(window_test
  SOURCES window_test.cpp
  LIBS tessavue_window_harness
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# The shared components and window cards.
tessavue_test(window_cards_test
  SOURCES cards_test.cpp
  LIBS tessavue_window_harness
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# The preview's tiles at one and a half device pixels a point.
add_test(NAME HostCapturePreview.AfterAnySequenceOfChangesAtOneAndAHalfDevicePixelsAPoint
         COMMAND window_cards_test
                 --gtest_filter=HostCapturePreview.AfterAnySequenceOfChangesThePreviewIsTheNewestFrame)
set_tests_properties(HostCapturePreview.AfterAnySequenceOfChangesAtOneAndAHalfDevicePixelsAPoint
  PROPERTIES TIMEOUT 120 ENVIRONMENT
  "QT_SCALE_FACTOR=1.5;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
