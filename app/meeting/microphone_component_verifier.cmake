# Checks that the microphone component carries the running application's signing team.
tessavue_library(tessavue_microphone_component_verifier
  SOURCES microphone_component_verifier.cpp
  LIBS tessavue_code_signature)

# The component folder, where present, is signed as part of the build.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/TessavueMicrophone.driver")
  tessavue_sign_folder(tessavue_microphone_component
    SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/TessavueMicrophone.driver"
    DESTINATION "${CMAKE_CURRENT_BINARY_DIR}/TessavueMicrophone.driver"
    IDENTIFIER com.tessavue.mac.microphone)
endif()
