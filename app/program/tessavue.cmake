# The desktop application `tessavue` (build/<preset>/app/tessavue) and what installing it puts
# beside it: the desktop entry and the brand mark as its icon.
tessavue_library(tessavue_command_line
  SOURCES command_line.cpp command_line.hpp
  LIBS tessavue_common)
tessavue_library(tessavue_single_instance
  SOURCES single_instance.cpp single_instance.hpp
  LIBS tessavue_common tessavue_qt_main_queue Qt6::Network)

add_executable(tessavue main.cpp tessavue_app.cpp tessavue_app.hpp)
target_include_directories(tessavue PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(tessavue PRIVATE
  tessavue_command_line tessavue_single_instance tessavue_host_services tessavue_qt_main_queue
  tessavue_interface tessavue_interfaceplugin tessavue_platform_sleep
  tessavue_platform_color_scheme tessavue_platform_termination_signals
  tessavue_microphone_component_verifier tessavue_platform_system_log)
target_compile_definitions(tessavue PRIVATE TESSAVUE_VERSION="${PROJECT_VERSION}")
set_target_properties(tessavue PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/app")
tessavue_warnings(tessavue)
# The camera component admits only the signed application as its feeder.
tessavue_sign(tessavue IDENTIFIER com.tessavue.mac)

include(GNUInstallDirs)
set(_tessavue_installed "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tessavue")
# A path with characters the desktop entry's Exec key reserves must be quoted there.
if(_tessavue_installed MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" _escaped "${_tessavue_installed}")
  string(REPLACE "\"" "\\\"" _escaped "${_escaped}")
  string(REPLACE "`" "\\`" _escaped "${_escaped}")
  string(REPLACE "$" "\\$" _escaped "${_escaped}")
  set(TESSAVUE_DESKTOP_EXEC "\"${_escaped}\"")
else()
  set(TESSAVUE_DESKTOP_EXEC "${_tessavue_installed}")
endif()
# "%" starts a field code there.
string(REPLACE "%" "%%" TESSAVUE_DESKTOP_EXEC "${TESSAVUE_DESKTOP_EXEC}")
configure_file(tessavue.desktop.in "${CMAKE_CURRENT_BINARY_DIR}/tessavue.desktop" @ONLY)

install(TARGETS tessavue RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "$<TARGET_FILE:tessavue>.signature" DESTINATION "${CMAKE_INSTALL_BINDIR}"
        PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tessavue.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/app/interface/icons/tessavue.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
