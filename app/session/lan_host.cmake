# The session host: listener and admission, framing, handshake, sealed messages, command intake.
tessavue_library(tessavue_lan_host
  SOURCES lan_host.cpp framing.cpp host_name.cpp network_queue.cpp tcp_transport.cpp
  LIBS tessavue_common tessavue_trust tessavue_session_crypto tessavue_video_frame_window
       tessavue_service_advertiser asio nlohmann_json::nlohmann_json)
