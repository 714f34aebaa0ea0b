/*
 * Brings up a D-Bus daemon, pipewire and wireplumber inside a temporary folder, all sharing one
 * list of environment variables. The order matters: the bus comes first because its address goes
 * into the list, and wireplumber waits until pipewire's socket exists. When a step fails, start()
 * returns null and the destructor stops what was already running.
 */
#include "tests/camera/pipewire_session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tessavue::testing {

std::unique_ptr<PipeWireSession> PipeWireSession::start() {
  std::unique_ptr<PipeWireSession> session(new PipeWireSession());
  if (session->folder.path().empty()) return nullptr;
  const auto base = session->folder.path();
  session->runtime = base + "/run";
  std::filesystem::create_directories(base + "/home");
  if (::mkdir(session->runtime.c_str(), 0700) != 0) return nullptr;
  session->bus = DBusDaemon::start();
  if (!session->bus) return nullptr;
  session->variables = {"XDG_RUNTIME_DIR=" + session->runtime,
                        "PIPEWIRE_RUNTIME_DIR=" + session->runtime,
                        "HOME=" + base + "/home",
                        "XDG_CONFIG_HOME=" + base + "/home/.config",
                        "XDG_STATE_HOME=" + base + "/home/.local/state",
                        "XDG_DATA_HOME=" + base + "/home/.local/share",
                        "DBUS_SESSION_BUS_ADDRESS=" + session->bus->address(),
                        "PIPEWIRE_REMOTE=pipewire-0",
                        "DISPLAY="};
  session->pipewire = ServiceProcess::start({"pipewire"}, session->variables);
  if (!session->pipewire) return nullptr;
  const auto socket = session->runtime + "/pipewire-0";
  // Waits at most 200 x 25 ms, five seconds, for pipewire to create its socket.
  for (int attempt = 0; attempt < 200 && !std::filesystem::exists(socket); ++attempt) {
    ::usleep(25'000);
  }
  if (!std::filesystem::exists(socket)) return nullptr;
  session->wireplumber = ServiceProcess::start({"wireplumber"}, session->variables);
  if (!session->wireplumber) return nullptr;
  return session;
}

PipeWireSession::~PipeWireSession() {
  // Reverse order of starting, so a service ends before the one it depends on.
  if (wireplumber) wireplumber->stop();
  if (pipewire) pipewire->stop();
  if (bus) bus->process().stop();
}

void PipeWireSession::enterSession() const {
  for (const auto& variable : variables) {
    // Splits at the first '=', so a value that contains one, as D-Bus addresses do, stays whole.
    // "DISPLAY=" sets an empty value.
    const auto equals = variable.find('=');
    ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }
}

}  // namespace tessavue::testing
