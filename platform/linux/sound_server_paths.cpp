/*
 * Finds the sound server in use by connecting to its socket under the runtime folder, and names
 * the user's folder for that server's configuration fragments. The two functions without
 * parameters read the environment and pass the paths on to the other two. Nothing is remembered,
 * so each call probes again.
 */
#include "platform/sound_server_paths.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/xdg_paths.hpp"

namespace tessavue {
namespace {

// Whether a server accepts a connection on the Unix socket at `path`; a socket file left over by
// a server that has gone does not count.
bool answers(const std::filesystem::path& path) {
  sockaddr_un address{};
  const std::string name = path.string();
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 bytes is the longest
  // path accepted.
  if (name.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return false;
  const bool connected =
      ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(descriptor);
  return connected;
}

}  // namespace

SoundServer runningSoundServer(const std::filesystem::path& runtimeFolder) {
  if (runtimeFolder.empty()) return SoundServer::none;
  // PipeWire goes first because its PulseAudio replacement also answers on pulse/native and would
  // otherwise be taken for PulseAudio.
  if (answers(runtimeFolder / "pipewire-0")) return SoundServer::pipewire;
  if (answers(runtimeFolder / "pulse" / "native")) return SoundServer::pulseaudio;
  return SoundServer::none;
}

std::filesystem::path soundServerConfigurationFolder(SoundServer server,
                                                     const std::filesystem::path& configHome) {
  // Both pipewire and none lead to the PipeWire folder.
  if (server == SoundServer::pulseaudio) return configHome / "pulse" / "default.pa.d";
  return configHome / "pipewire" / "pipewire.conf.d";
}

SoundServer currentSoundServer() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value gives an empty path, which yields none without probing.
  const std::filesystem::path runtimeFolder = runtime != nullptr && runtime[0] == '/'
                                                  ? std::filesystem::path(runtime)
                                                  : std::filesystem::path();
  return runningSoundServer(runtimeFolder);
}

std::filesystem::path currentSoundServerConfigurationFolder() {
  return soundServerConfigurationFolder(currentSoundServer(), xdg::configHome());
}

}  // namespace tessavue
