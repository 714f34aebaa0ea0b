# The program's services for the model: every adapter with its real service.
tessavue_library(tessavue_host_services
  SOURCES host_services_default.cpp
  LIBS tessavue_host_model tessavue_hosting_lifecycle_adapter tessavue_launch_at_login_adapter
       tessavue_remote_input_adapter tessavue_lan_host_adapter tessavue_screen_capture_adapter
       tessavue_keychain_store tessavue_platform_input tessavue_platform_capture
       tessavue_platform_permissions tessavue_platform_network tessavue_meeting_mode)
