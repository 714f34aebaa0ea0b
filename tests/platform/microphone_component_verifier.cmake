# The microphone component verifier, with stand-in checks and with the real ones: this test
# program is signed as the application, and the microphone component (or, where the build has
# none, a stand-in folder) is signed by the build with the same key.
set(_microphone_component "${TESSAVUE_MICROPHONE_COMPONENT_DIR}")
if(NOT TARGET tessavue_microphone_component)
  set(_microphone_component "${CMAKE_CURRENT_BINARY_DIR}/stand-in/TessavueMicrophone.driver")
  tessavue_sign_folder(tessavue_microphone_component_stand_in
    SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/microphone_component_stand_in/TessavueMicrophone.driver"
    DESTINATION "${_microphone_component}"
    IDENTIFIER com.tessavue.mac.microphone)
endif()
tessavue_test(microphone_component_verifier_test
  SOURCES microphone_component_verifier_test.cpp
  LIBS tessavue_microphone_component_verifier tessavue_test_support OpenSSL::Crypto)
target_compile_definitions(microphone_component_verifier_test PRIVATE
  TESSAVUE_TRUSTED_KEYS_DIR="${TESSAVUE_TRUSTED_KEYS_DIR}"
  TESSAVUE_SIGNED_MICROPHONE_COMPONENT="${_microphone_component}")
if(TARGET tessavue_microphone_component)
  add_dependencies(microphone_component_verifier_test tessavue_microphone_component)
else()
  add_dependencies(microphone_component_verifier_test tessavue_microphone_component_stand_in)
endif()
tessavue_sign(microphone_component_verifier_test IDENTIFIER com.tessavue.mac)
