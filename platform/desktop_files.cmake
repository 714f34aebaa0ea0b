# The desktop's file manager over freedesktop D-Bus (or its opener), and the sound server's
# per-user configuration folder.
tessavue_library(tessavue_platform_desktop_files
  SOURCES linux/freedesktop_desktop_files.cpp linux/freedesktop_desktop_files.hpp
          linux/sound_server_paths.cpp
  LIBS tessavue_platform_login_item Qt6::Core Qt6::DBus)
