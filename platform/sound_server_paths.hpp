#pragma once

// Which sound server serves this session and where its per-user configuration fragments live:
// the folder a user drops an added audio device's configuration into.

#include <filesystem>

namespace tessavue {

enum class SoundServer { pipewire, pulseaudio, none };

// The server that accepts a connection on its socket under `runtimeFolder` (XDG_RUNTIME_DIR);
// PipeWire first, as pipewire-pulse also answers on the PulseAudio socket.
SoundServer runningSoundServer(const std::filesystem::path& runtimeFolder);

// PipeWire: <config>/pipewire/pipewire.conf.d; PulseAudio: <config>/pulse/default.pa.d. Without an
// answering server, the PipeWire folder, the desktop's default server.
std::filesystem::path soundServerConfigurationFolder(SoundServer server,
                                                     const std::filesystem::path& configHome);

// The session's own server (from XDG_RUNTIME_DIR) and its folder (under XDG_CONFIG_HOME or
// ~/.config).
SoundServer currentSoundServer();
std::filesystem::path currentSoundServerConfigurationFolder();

}  // namespace tessavue
