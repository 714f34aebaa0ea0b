# The virtual camera feed and the virtual microphone output: portable logic over the platform
# layer's interfaces.
tessavue_library(tessavue_virtual_meeting_devices
  SOURCES meeting_microphone_ring.cpp virtual_meeting_devices.cpp
  LIBS tessavue_common)

# The microphone component is carried beside the program in the build folder, as it is installed
# beside it; the installation guide and the component verifier find it there.
set(TESSAVUE_MICROPHONE_COMPONENT_DIR "${CMAKE_BINARY_DIR}/app/TessavueMicrophone.driver"
    CACHE INTERNAL "The microphone component in the build folder")
file(GLOB_RECURSE _microphone_component_files CONFIGURE_DEPENDS
     "${CMAKE_CURRENT_SOURCE_DIR}/microphone-component/TessavueMicrophone.driver/*")
add_custom_command(
  OUTPUT "${TESSAVUE_MICROPHONE_COMPONENT_DIR}/README"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${TESSAVUE_MICROPHONE_COMPONENT_DIR}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory
          "${CMAKE_CURRENT_SOURCE_DIR}/microphone-component/TessavueMicrophone.driver"
          "${TESSAVUE_MICROPHONE_COMPONENT_DIR}"
  DEPENDS ${_microphone_component_files}
  COMMENT "Copying the microphone component")
add_custom_target(tessavue_microphone_component ALL
                  DEPENDS "${TESSAVUE_MICROPHONE_COMPONENT_DIR}/README")
