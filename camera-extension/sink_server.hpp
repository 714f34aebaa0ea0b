#pragma once

// The sink stream's transport: the Unix socket through which the application feeds frames (the
// protocol is described in platform/linux/camera_sink_protocol.hpp). Runs on the component's
// serial queue, like the device it serves.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include "camera-extension/camera_device.hpp"
#include "camera-extension/sink_authorization.hpp"
#include "platform/code_signature.hpp"
#include "platform/linux/camera_sink_protocol.hpp"

namespace tessavue::camera {

// Any program of the user can connect, so a connection is held only briefly until it proves
// itself by being admitted to the sink: a few such connections at a time, the oldest closed first
// when another arrives, each closed when it has not been admitted within a short time.
struct SinkServerLimits {
  // The application holds one connection to find the device and one queue; 16 leaves room for
  // a restart overlapping the old instance and for the tests' probes.
  std::size_t unprovenConnections = 16;
  // Long enough for the application to open its queue and start it (its own wait for an answer
  // is 5 s), short enough that idle connections do not pile up.
  std::chrono::milliseconds proofTimeout{5000};
  // When the process runs out of descriptors, accepting again at once would only fail again.
  std::chrono::milliseconds acceptBackoff{100};
};

class SinkServer final : public CameraSinkInput, public std::enable_shared_from_this<SinkServer> {
 public:
  struct Identity {
    std::uint32_t device = 0;
    std::uint32_t stream = 0;
  };

  // Makes the private folder and binds the socket at `socketPath`; nothing and `error` set when
  // that fails.
  static std::shared_ptr<SinkServer> create(asio::io_context& context,
                                            const std::string& socketPath, std::string& error,
                                            SinkServerLimits limits = {});
  ~SinkServer() override;

  // Starts accepting clients for `device`, admitting sink owners through `authorization`.
  void start(std::shared_ptr<TessavueCameraDevice> device, const SinkAuthorization& authorization,
             const platform::CodeSignature& signatures, Identity identity);

  void consume(std::uint64_t clientID, Completion completion) override;
  void scheduledOutputChanged(std::uint64_t clientID, std::uint64_t sequenceNumber,
                              std::uint64_t hostTimeNanoseconds) override;

  const std::string& path() const { return socketPath; }

 private:
  struct Mapping;
  struct Connection;

  SinkServer(asio::io_context& context, std::string socketPath, int listener,
             SinkServerLimits limits);
  void acceptNext();
  void acceptLater();
  void admit(int fd, pid_t pid);
  // Closes the oldest connection that has not been admitted to the sink; false when none is.
  bool closeOldestUnproven();
  void readNext(const std::shared_ptr<Connection>& connection);
  // false when the connection must end; `senderPID` is the process that sent the packet, as the
  // kernel attests it.
  bool handle(const std::shared_ptr<Connection>& connection,
              const platform::camera_sink::SinkMessage& message, int receivedFd, pid_t senderPID);
  void enqueue(const std::shared_ptr<Connection>& connection,
               const platform::camera_sink::SinkMessage& message);
  void deliver(const std::shared_ptr<Connection>& connection);
  void close(const std::shared_ptr<Connection>& connection);

  asio::io_context& context;
  std::string socketPath;
  asio::posix::stream_descriptor listener;
  SinkServerLimits limits;
  asio::steady_timer acceptPause;
  std::shared_ptr<TessavueCameraDevice> device;
  const SinkAuthorization* authorization = nullptr;
  const platform::CodeSignature* signatures = nullptr;
  Identity identity;
  std::uint64_t nextClientID = 1;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
};

}  // namespace tessavue::camera
