# The texts of both programs in this desktop's words: a scan of every QML file and C++ source.
tessavue_test(desktop_words_test
  SOURCES desktop_words_test.cpp)
target_compile_definitions(desktop_words_test PRIVATE
  TESSAVUE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
