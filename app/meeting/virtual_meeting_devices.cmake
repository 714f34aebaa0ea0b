# The virtual camera feed and the virtual microphone output: portable logic over the platform
# layer's interfaces.
tessavue_library(tessavue_virtual_meeting_devices
  SOURCES meeting_microphone_ring.cpp virtual_meeting_devices.cpp
  LIBS tessavue_common)

# The microphone component is carried beside the program in the build folder, as it is installed
# beside it; the installation guide and the component verifier find it there.
set(TESSAVUE_MICROPHONE_COMPONENT_DIR "${CMAKE_BINARY_DIR}/app/TessavueMicrophone.driver"
    CACHE INTERNAL "The microphone component in the build folder")
# It is signed on the way, as the application's own component.
tessavue_sign_folder(tessavue_microphone_component
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/microphone-component/TessavueMicrophone.driver"
  DESTINATION "${TESSAVUE_MICROPHONE_COMPONENT_DIR}"
  IDENTIFIER com.tessavue.mac.microphone)
# Installed beside the program, where the application and its guide look for it.
install(DIRECTORY "${TESSAVUE_MICROPHONE_COMPONENT_DIR}" DESTINATION bin
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
