# The camera component: the device logic (portable, tested on a fake clock), its Linux backends
# (the sink socket, the PipeWire node, a v4l2loopback writer) and the program.
tessavue_library(tessavue_camera_device
  SOURCES camera_device.cpp sink_authorization.cpp asio_timer.cpp
  LIBS tessavue_common tessavue_code_signature asio nlohmann_json::nlohmann_json)

tessavue_library(tessavue_camera_backends
  SOURCES sink_server.cpp linux/frame_converter.cpp linux/pipewire_source.cpp
          linux/v4l2_loopback.cpp
  LIBS tessavue_camera_device tessavue_virtual_camera_socket PkgConfig::PIPEWIRE
       PkgConfig::SWSCALE)
# PipeWire's headers build their parameters with C compound literals and statement expressions.
set_source_files_properties(linux/pipewire_source.cpp PROPERTIES COMPILE_OPTIONS -Wno-pedantic)

add_executable(tessavue-camera main.cpp)
target_link_libraries(tessavue-camera PRIVATE tessavue_camera_backends tessavue_platform_system_log)
tessavue_warnings(tessavue-camera)
# Beside the application in the build folder too, where the application looks for it.
set(_camera_folder "${CMAKE_BINARY_DIR}/app")
set_target_properties(tessavue-camera PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_camera_folder}")

# Stands for the component's Info.plist: the signing team the sink's client must carry. It sits
# beside the program and its signature covers it.
file(CONFIGURE OUTPUT "${_camera_folder}/tessavue-camera.info.json"
     CONTENT "{\n  \"TessavueTeamID\": \"${TESSAVUE_SIGNING_TEAM}\"\n}\n")
tessavue_sign(tessavue-camera IDENTIFIER com.tessavue.mac.camera FILES tessavue-camera.info.json)
install(TARGETS tessavue-camera DESTINATION bin)
install(FILES "${_camera_folder}/tessavue-camera.info.json"
              "${_camera_folder}/tessavue-camera.signature"
        DESTINATION bin PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
