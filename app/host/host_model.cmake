# The host model: owns the desktop's services, follows the phone session and publishes state.
tessavue_library(tessavue_host_model
  SOURCES host_model.hpp host_model.cpp host_model_address.cpp
  LIBS tessavue_common tessavue_trust tessavue_platform_network nlohmann_json::nlohmann_json
       Qt6::Core)

# Adapters binding the model's ports to the real services.
tessavue_library(tessavue_hosting_lifecycle_adapter
  SOURCES hosting_lifecycle_adapter.cpp
  LIBS tessavue_host_model tessavue_hosting_lifecycle)
add_library(tessavue_launch_at_login_adapter INTERFACE)
target_link_libraries(tessavue_launch_at_login_adapter INTERFACE tessavue_host_model
                      tessavue_launch_at_login)
add_library(tessavue_remote_input_adapter INTERFACE)
target_link_libraries(tessavue_remote_input_adapter INTERFACE tessavue_host_model
                      tessavue_remote_input)
tessavue_library(tessavue_screen_capture_adapter
  SOURCES screen_capture_adapter.cpp
  LIBS tessavue_host_model tessavue_screen_capture)
tessavue_library(tessavue_lan_host_adapter
  SOURCES lan_host_adapter.cpp
  LIBS tessavue_host_model tessavue_lan_host)
