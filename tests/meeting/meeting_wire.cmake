tessavue_test(meeting_wire_test
  SOURCES meeting_wire_test.cpp
  LIBS tessavue_meeting_wire tessavue_test_phone tessavue_test_support)
# Known answers made by scripts/crypto_vectors.py --media, read when the test runs.
target_compile_definitions(meeting_wire_test PRIVATE
  TESSAVUE_MEDIA_VECTORS="${CMAKE_CURRENT_SOURCE_DIR}/data/media_vectors.json")
