# The user's defaults (a settings file) and the login item (an XDG autostart entry), both under
# the user's configuration folder.
tessavue_library(tessavue_platform_login_item
  SOURCES linux/xdg_paths.cpp linux/xdg_defaults.cpp linux/xdg_login_item_service.cpp
  LIBS tessavue_common nlohmann_json::nlohmann_json)
# Only the copy under the install prefix counts as the installed application, and it is what the
# autostart entry starts.
target_compile_definitions(tessavue_platform_login_item PRIVATE
  TESSAVUE_INSTALLED_EXECUTABLE="${CMAKE_INSTALL_PREFIX}/bin/tessavue")
