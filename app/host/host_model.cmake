# The host model: owns the desktop's services, follows the phone session and publishes state.
tessavue_library(tessavue_host_model
  SOURCES host_model.hpp host_model.cpp host_model_address.cpp
  LIBS tessavue_common tessavue_trust tessavue_platform_network nlohmann_json::nlohmann_json
       Qt6::Core)
