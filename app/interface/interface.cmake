# The window: a QML module (Tessavue.Interface) of every page and component under qml/, and the
# C++ types it binds to (the bridge over the host model, the theme, the symbols, the preview and
# the tray menu). New QML files and sources join by being added to the folder.
set(TESSAVUE_SUPPORT_EMAIL "support@quenbyarc.example" CACHE STRING
    "The maker's support address shown on the privacy and support pages")
set(TESSAVUE_PRIVACY_URL "https://quenbyarc.example/privacy/" CACHE STRING
    "The maker's privacy policy page")
set(TESSAVUE_SUPPORT_URL "https://quenbyarc.example/support/" CACHE STRING
    "The maker's support page")

file(GLOB _interface_qml CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
     "${CMAKE_CURRENT_SOURCE_DIR}/qml/*.qml")
list(SORT _interface_qml)
file(GLOB _interface_sources CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
     "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.hpp")
list(SORT _interface_sources)

qt_add_library(tessavue_interface STATIC)
qt_add_qml_module(tessavue_interface
  URI Tessavue.Interface
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/Tessavue/Interface"
  QML_FILES ${_interface_qml}
  SOURCES ${_interface_sources}
  RESOURCES icons/tessavue.svg)
target_include_directories(tessavue_interface PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tessavue_interface PUBLIC
  tessavue_host_model tessavue_launch_at_login tessavue_screen_capture
  tessavue_platform_color_scheme tessavue_platform_preview Qt6::Quick Qt6::Qml Qt6::Widgets Qt6::Svg)
target_compile_definitions(tessavue_interface PRIVATE
  TESSAVUE_SUPPORT_EMAIL="${TESSAVUE_SUPPORT_EMAIL}"
  TESSAVUE_PRIVACY_URL="${TESSAVUE_PRIVACY_URL}"
  TESSAVUE_SUPPORT_URL="${TESSAVUE_SUPPORT_URL}"
  TESSAVUE_VERSION="${PROJECT_VERSION}")
tessavue_warnings(tessavue_interface)
