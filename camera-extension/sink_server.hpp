#pragma once

// The sink stream's transport: the Unix socket through which the application feeds frames (the
// protocol is described in platform/linux/camera_sink_protocol.hpp). Runs on the component's
// serial queue, like the device it serves.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "camera-extension/camera_device.hpp"
#include "camera-extension/sink_authorization.hpp"
#include "platform/code_signature.hpp"
#include "platform/linux/camera_sink_protocol.hpp"

namespace tessavue::camera {

class SinkServer final : public CameraSinkInput, public std::enable_shared_from_this<SinkServer> {
 public:
  struct Identity {
    std::uint32_t device = 0;
    std::uint32_t stream = 0;
  };

  // Makes the private folder and binds the socket at `socketPath`; nothing and `error` set when
  // that fails.
  static std::shared_ptr<SinkServer> create(asio::io_context& context,
                                            const std::string& socketPath, std::string& error);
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

  SinkServer(asio::io_context& context, std::string socketPath, int listener);
  void acceptNext();
  void readNext(const std::shared_ptr<Connection>& connection);
  // false when the connection must end
  bool handle(const std::shared_ptr<Connection>& connection,
              const platform::camera_sink::SinkMessage& message, int receivedFd);
  void enqueue(const std::shared_ptr<Connection>& connection,
               const platform::camera_sink::SinkMessage& message);
  void deliver(const std::shared_ptr<Connection>& connection);
  void close(const std::shared_ptr<Connection>& connection);

  asio::io_context& context;
  std::string socketPath;
  asio::posix::stream_descriptor listener;
  std::shared_ptr<TessavueCameraDevice> device;
  const SinkAuthorization* authorization = nullptr;
  const platform::CodeSignature* signatures = nullptr;
  Identity identity;
  std::uint64_t nextClientID = 1;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
};

}  // namespace tessavue::camera
